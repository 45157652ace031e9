// Splits the command line into option names and values, left to right: "--name=value"
// and "--name", "-x" with clusters and attached values, "--" ending the options, and
// "@file" replaced by the lines of the file.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vigilon::cli {

struct Token {
  enum class Kind {
    End,       // no arguments left
    Long,      // text: the name after "--", up to any "="
    Short,     // text: the letter after "-" (one UTF-8 character, or one stray byte)
    Argument,  // text: a value or a stray argument
    Failure,   // text: why an "@file" could not be read
  };
  Kind kind = Kind::End;
  std::string text;

  // The token as the user wrote it, for messages: "--name", "-x" or the argument.
  std::string AsWritten() const;
};

// How the letter of a short option takes its value, so that "-abc" can be split.
enum class ShortLetter { Unknown, Bool, TakesValue };

class Tokenizer {
 public:
  using LetterLookup = std::function<ShortLetter(std::string_view letter)>;

  Tokenizer(const std::vector<std::string>& args, LetterLookup lookup);

  Token Next();
  const Token& Peek();

 private:
  void Produce();
  void ProduceShort(const std::string& arg);
  void ExpandFile(std::string_view path);

  std::deque<std::string> args_;  // arguments not yet read
  std::deque<Token> ready_;       // tokens read but not yet taken
  LetterLookup lookup_;
  bool options_ended_ = false;
  int files_expanded_ = 0;
  std::size_t file_bytes_left_;
};

}  // namespace vigilon::cli
