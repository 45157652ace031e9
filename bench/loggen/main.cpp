// loggen: writes generated authentication-log lines to a file or to standard output.
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <string_view>

#include "loggen/loggen.h"

namespace {

// Turns the command line into generator options, then pulls lines one at a time from a single
// Generator and writes each before making the next, so finished lines are not kept. Usage errors
// go through Fail and exit with status 2 before the output is opened; a failure to open or write
// returns 1. The summary is counted in the same loop but printed to standard error, and only once
// the output has been flushed or closed without error.
constexpr std::string_view kUsage =
    "usage: loggen [--lines N] [--seed N] [--users N] [--addresses N]\n"
    "              [--matching-share F] [--sequential-pairs] [--summary] [--output PATH]\n"
    "  --lines N            number of lines to write (default 100000)\n"
    "  --seed N             seed of the generator (default 1)\n"
    "  --users N            distinct user names (default 200)\n"
    "  --addresses N        distinct client addresses (default 1000)\n"
    "  --matching-share F   share of lines that a classification rule matches (default 0.3)\n"
    "  --sequential-pairs   SSH events walk through every user x address pair in turn:\n"
    "                       the first users*addresses of them carry distinct pairs\n"
    "  --summary            print the number of lines of each rule to standard error\n"
    "  --output PATH        file to write (default: standard output)\n";

[[noreturn]] void Fail(std::string_view message) {
  std::fprintf(stderr, "loggen: %.*s\n%.*s", static_cast<int>(message.size()), message.data(),
               static_cast<int>(kUsage.size()), kUsage.data());
  std::exit(2);
}

// The whole text must be digits: from_chars accepts no blank or sign for an unsigned type, and the
// end check refuses "10k", where parsing stops at the k. Empty text and values above 2^64 - 1 come
// back as an error.
std::uint64_t ParseCount(std::string_view option, std::string_view text) {
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) {
    Fail(std::string(option) + ": not a count: " + std::string(text));
  }
  return value;
}

double ParseShare(std::string_view option, const char* text) {
  char* end = nullptr;
  const double value = std::strtod(text, &end);
  // The range test is negated as a whole so that NaN, for which both comparisons are false, is
  // refused too; end == text catches text without a number.
  if (end == text || *end != '\0' || !(value >= 0.0 && value <= 1.0)) {
    Fail(std::string(option) + ": not a share between 0 and 1: " + text);
  }
  return value;
}

}  // namespace

int main(int argc, char** argv) {
  vigilon::loggen::Options options;
  std::uint64_t lines = 100000;
  const char* output = nullptr;
  bool summary = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view option = argv[i];
    if (option == "--help" || option == "-h") {
      std::fwrite(kUsage.data(), 1, kUsage.size(), stdout);
      return 0;
    }
    if (option == "--sequential-pairs") {
      options.sequential_pairs = true;
      continue;
    }
    if (option == "--summary") {
      summary = true;
      continue;
    }
    const bool takes_value = option == "--lines" || option == "--seed" || option == "--users" ||
                             option == "--addresses" || option == "--matching-share" ||
                             option == "--output";
    if (!takes_value) Fail("unknown option " + std::string(option));
    if (i + 1 >= argc) Fail(std::string(option) + ": missing value");
    const char* value = argv[++i];
    if (option == "--lines") {
      lines = ParseCount(option, value);
    } else if (option == "--seed") {
      options.seed = ParseCount(option, value);
    } else if (option == "--users") {
      options.users = ParseCount(option, value);
    } else if (option == "--addresses") {
      options.addresses = ParseCount(option, value);
    } else if (option == "--matching-share") {
      options.matching_share = ParseShare(option, value);
    } else {
      output = value;
    }
  }
  // Checked after the loop, on the final values, because a later option replaces an earlier one:
  // "--users 0 --users 5" is accepted.
  if (options.users == 0 || options.addresses == 0) Fail("--users and --addresses must be > 0");

  std::FILE* out = output == nullptr ? stdout : std::fopen(output, "wb");
  if (out == nullptr) {
    std::fprintf(stderr, "loggen: cannot open %s: %s\n", output, std::strerror(errno));
    return 1;
  }
  vigilon::loggen::Generator generator(options);
  std::map<std::string_view, std::uint64_t> counts;
  for (std::uint64_t n = 0; n < lines; ++n) {
    vigilon::loggen::Line line = generator.Next();
    // The keys are views, so the text behind a rule name must outlive the loop, not just this
    // line. The map's order makes the summary come out sorted by name.
    ++counts[line.rule.empty() ? std::string_view("none") : line.rule];
    line.text += '\n';
    if (std::fwrite(line.text.data(), 1, line.text.size(), out) != line.text.size()) break;
  }
  // Buffered data may reach the disk only on fclose or fflush, so their results count as write
  // errors too; a full disk can first show here. Standard output is flushed but not closed.
  const bool failed = std::ferror(out) != 0 || (out != stdout && std::fclose(out) != 0) ||
                      (out == stdout && std::fflush(out) != 0);
  if (failed) {
    std::fprintf(stderr, "loggen: writing %s failed: %s\n", output ? output : "standard output",
                 std::strerror(errno));
    return 1;
  }
  if (summary) {
    for (const auto& [rule, count] : counts) {
      std::fprintf(stderr, "%.*s %llu\n", static_cast<int>(rule.size()), rule.data(),
                   static_cast<unsigned long long>(count));
    }
  }
  return 0;
}
