/*
 * Turns an argument list into tokens on demand. Next and Peek call Produce only when ready_ is
 * empty, and Produce takes arguments off the front of args_ until a token is queued. The rest of a
 * short cluster and the lines of an "@file" go back to the front of args_, so they are classified
 * like typed arguments.
 */
#include "cli/tokenizer.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "cli/arguments_file.h"
#include "common/quote.h"
#include "common/utf8.h"

namespace vigilon::cli {
namespace {

// Bounds on "@file" expansion, so that files naming themselves or endless files such as
// /dev/zero end in an error instead of exhausting memory.
constexpr int kMaxArgumentFiles = 100;
constexpr std::size_t kMaxArgumentFileBytes = 16 * 1024 * 1024;

}  // namespace

std::string Token::AsWritten() const {
  switch (kind) {
    case Kind::Long:
      return "--" + text;
    case Kind::Short:
      return "-" + text;
    default:
      return text;
  }
}

Tokenizer::Tokenizer(const std::vector<std::string>& args, LetterLookup lookup)
    : args_(args.begin(), args.end()),
      lookup_(std::move(lookup)),
      file_bytes_left_(kMaxArgumentFileBytes) {}

// Once args_ is empty, each call queues and takes a fresh End, so reading past the end keeps
// returning End.
Token Tokenizer::Next() {
  if (ready_.empty()) Produce();
  Token token = std::move(ready_.front());
  ready_.pop_front();
  return token;
}

// The reference points into ready_ and dies when Next takes that token.
const Token& Tokenizer::Peek() {
  if (ready_.empty()) Produce();
  return ready_.front();
}

void Tokenizer::Produce() {
  // Loops because "--" and an empty arguments file use up an argument without yielding a token.
  while (ready_.empty()) {
    if (args_.empty()) {
      ready_.push_back({Token::Kind::End, ""});
      return;
    }
    std::string arg = std::move(args_.front());
    args_.pop_front();

    if (options_ended_) {
      ready_.push_back({Token::Kind::Argument, std::move(arg)});
    } else if (arg == "--") {
      options_ended_ = true;
    } else if (arg.starts_with("--")) {
      // For "--name=value" equals is 6, so the name is substr(2, 4); without "=" the count is huge
      // and substr stops at the end of the text.
      const std::size_t equals = arg.find('=', 2);
      ready_.push_back({Token::Kind::Long, arg.substr(2, equals - 2)});
      if (equals != std::string::npos) {
        ready_.push_back({Token::Kind::Argument, arg.substr(equals + 1)});
      }
    } else if (arg.starts_with("-")) {
      ProduceShort(arg);
    } else if (arg.starts_with("@")) {
      ExpandFile(std::string_view(arg).substr(1));
    } else {
      ready_.push_back({Token::Kind::Argument, std::move(arg)});
    }
  }
}

void Tokenizer::ProduceShort(const std::string& arg) {
  if (arg.size() == 1) {
    ready_.push_back({Token::Kind::Short, ""});
    return;
  }
  // An invalid byte has length 0; taking at least 1 makes the cluster shrink on every round.
  const std::size_t length = std::max<std::size_t>(Utf8SequenceLength(arg, 1), 1);
  std::string letter = arg.substr(1, length);
  std::string rest = arg.substr(1 + length);
  const ShortLetter how = lookup_(letter);
  ready_.push_back({Token::Kind::Short, std::move(letter)});
  if (rest.empty()) return;
  if (how == ShortLetter::TakesValue) {
    ready_.push_back({Token::Kind::Argument, std::move(rest)});  // -cfile
  } else {
    args_.push_front("-" + rest);  // -hc: the other letters follow as their own argument
  }
}

void Tokenizer::ExpandFile(std::string_view path) {
  if (path.empty()) {
    ready_.push_back({Token::Kind::Failure, "expected @ file to expand arguments from"});
    return;
  }
  // Counts before opening, so files that cannot be read count too and the 101st is refused.
  if (++files_expanded_ > kMaxArgumentFiles) {
    ready_.push_back({Token::Kind::Failure,
                      fmt::format("failed to open arguments file {}: more than {} argument files",
                                  vigilon::Quote(path), kMaxArgumentFiles)});
    return;
  }
  Result<std::vector<std::string>> lines = ReadArgumentsFile(path, &file_bytes_left_);
  if (!lines) {
    ready_.push_back({Token::Kind::Failure, lines.error().message()});
    return;
  }
  // Inserted in front of the remaining arguments, so the lines take the place of "@file" in the
  // order; a line may itself name another file.
  args_.insert(args_.begin(), lines->begin(), lines->end());
}

}  // namespace vigilon::cli
