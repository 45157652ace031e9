// Mangled and generated documents: decoding must finish, and a document that is
// refused as a whole must leave the record exactly as it was.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "yaml/binding.h"
#include "yaml/test_record.h"

namespace vigilon::yaml {
namespace {

// The seeds cover block and flow style, anchors with aliases, an explicit tag, a literal block, a
// second document, and a mapping followed by a sequence at the same level.
const std::vector<std::string> kSeeds = {
    "log:\n  level: info\n  max_age: 1h\naddress: 0.0.0.0\nport: 9100\ninsecure: yes\n",
    "{log: {level: debug, max_age: 5000}, port: 0x1F, address: '::1'}\n",
    "base: &b {level: warn}\nlog: *b\nport: &p 1\nother: [*p, *b]\n",
    "port: !!int \"80\"\naddress: |\n  multi\n  line\n--- \nport: 2\n",
    "? complex\n: key\n- seq\n",
};

// Bytes that steer the parser: indicators, quotes, escapes, whitespace, and a few
// bytes of multi-byte and invalid UTF-8.
constexpr std::string_view kAlphabet = ":-?[]{},&*!|>'\"%@`#\\ \t\n\r~0aZ\xc3\xa9\xff\xfe";

// Applies one to four random edits. The generator is passed by reference so that its state moves
// on between calls; with the fixed seeds in the tests, a run repeats exactly on the same standard
// library.
std::string Mutate(std::string text, std::mt19937& rng) {
  const int edits = std::uniform_int_distribution<int>(1, 4)(rng);
  for (int i = 0; i < edits; ++i) {
    // The position may equal text.size(), which is valid for inserting at the end and keeps the
    // range valid for empty text. Only erasing needs the extra check below.
    const std::size_t at = std::uniform_int_distribution<std::size_t>(0, text.size())(rng);
    switch (std::uniform_int_distribution<int>(0, 3)(rng)) {
      case 0:
        text.insert(
            at, 1,
            kAlphabet[std::uniform_int_distribution<std::size_t>(0, kAlphabet.size() - 1)(rng)]);
        break;
      case 1:
        if (at < text.size()) text.erase(at, 1);
        break;
      case 2: {  // repeat a piece
        const std::size_t len = std::uniform_int_distribution<std::size_t>(0, 16)(rng);
        // substr returns a copy, so inserting into the same string is well defined, and it cuts
        // len short at the end of the text.
        text.insert(at, text.substr(at, len));
        break;
      }
      default: {  // splice in a piece of another seed
        const std::string& other =
            kSeeds[std::uniform_int_distribution<std::size_t>(0, kSeeds.size() - 1)(rng)];
        const std::size_t from = std::uniform_int_distribution<std::size_t>(0, other.size())(rng);
        text.insert(at, other.substr(from, 24));
        break;
      }
    }
  }
  return text;
}

// Decoding may succeed, report unmarshal errors, or refuse the document. Only the last case is
// checked, because with unmarshal errors some fields may already have been set. Otherwise it is
// enough that Decode returns.
void ExpectWholeOrTypeErrors(const std::string& text) {
  Record record = Defaults();
  const Status status = Decode(text, Bind(record));
  if (status && !status->message().starts_with("yaml: unmarshal errors:")) {
    EXPECT_EQ(record, Defaults()) << "refused but changed: " << status->message() << "\n" << text;
  }
}

TEST(HostileInput, MutatedDocuments) {
  std::mt19937 rng(20240611);
  for (int i = 0; i < 20000; ++i) {
    std::string text = kSeeds[static_cast<std::size_t>(i) % kSeeds.size()];
    // One to three rounds give up to 12 edits. Five seeds and three round counts share no factor,
    // so every pairing comes up once in 15 iterations.
    for (int round = 0; round < 1 + i % 3; ++round) text = Mutate(std::move(text), rng);
    ExpectWholeOrTypeErrors(text);
  }
}

TEST(HostileInput, RandomBytes) {
  std::mt19937 rng(7);
  for (int i = 0; i < 5000; ++i) {
    std::string text(std::uniform_int_distribution<std::size_t>(0, 64)(rng), '\0');
    for (char& c : text)
      c = kAlphabet[std::uniform_int_distribution<std::size_t>(0, kAlphabet.size() - 1)(rng)];
    ExpectWholeOrTypeErrors(text);
  }
}

TEST(HostileInput, GeneratedNestingAndAliases) {
  // Deep block nesting, long alias chains and repeated large keys.
  std::string deep;
  // Line i is indented by i spaces, which nests each key in the one before: 3000 levels in about
  // 4.5 MB.
  for (int i = 0; i < 3000; ++i) deep += std::string(static_cast<std::size_t>(i), ' ') + "log:\n";
  ExpectWholeOrTypeErrors(deep);

  std::string chain = "a0: &a0 [x]\n";
  for (int i = 1; i < 2000; ++i) {
    // Each list names the previous one twice, so a1 stands for 2 scalars, a2 for 4 and a1999 for
    // 2^1999. A decoder that expands aliases without a bound would never finish.
    chain += "a" + std::to_string(i) + ": &a" + std::to_string(i) + " [*a" + std::to_string(i - 1) +
             ", *a" + std::to_string(i - 1) + "]\n";
  }
  chain += "log: *a1999\nport: *a1999\n";
  ExpectWholeOrTypeErrors(chain);

  ExpectWholeOrTypeErrors(std::string(100000, '-') + "\n");
  // Far more digits than any 64-bit integer holds.
  ExpectWholeOrTypeErrors("port: " + std::string(200000, '9') + "\n");
  ExpectWholeOrTypeErrors(std::string(5000, 'k') + ": v\n");
}

}  // namespace
}  // namespace vigilon::yaml
