#include "cli/parser.h"

#include <fmt/format.h>

#include <cmath>
#include <cstdio>
#include <optional>
#include <stdexcept>

#include "cli/completion.h"
#include "cli/help.h"
#include "cli/man_page.h"
#include "cli/output_width.h"
#include "cli/tokenizer.h"
#include "common/int64_range.h"
#include "common/process.h"
#include "common/quote.h"
#include "units/duration.h"
#include "units/number.h"

namespace vigilon::cli {
namespace {

constexpr std::string_view kCompletionFlag = "--completion-bash";

// The last element of a path: "/usr/bin/prog" and "prog/" give "prog".
std::string BaseName(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  // An empty path gives ".", and a path of slashes alone has been trimmed to "/", so the name in
  // messages is never empty.
  if (path.empty()) return ".";
  if (path == "/") return "/";
  const std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Only these spellings count, so "tRUE" is refused. ReadOptions produces just "true" and "false"
// for booleans; other texts can reach this function only from an option's default.
Result<bool> ParseBool(std::string_view text) {
  for (std::string_view yes : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (text == yes) return true;
  }
  for (std::string_view no : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (text == no) return false;
  }
  return Error("strconv.ParseBool: parsing " + vigilon::Quote(text) + ": invalid syntax");
}

// A number read as floating point, its fraction dropped. Values that no signed 64-bit
// integer holds are refused rather than wrapped.
Result<std::int64_t> ParseInteger(std::string_view text) {
  Result<double> number = units::ParseFloat(text);
  if (!number) return number.error();
  // NaN has no whole part to keep, so it is reported as bad syntax rather than as out of range.
  if (std::isnan(*number)) return units::InvalidNumberSyntax(text);
  const std::optional<std::int64_t> whole = TruncateToInt64(*number);
  if (!whole) return units::NumberOutOfRange(text);
  return *whole;
}

// For shell completion the words are taken as they are, without reading "@file"
// arguments or reporting errors: they are a command line still being typed.
std::optional<std::vector<std::string>> CompletionWords(const std::vector<std::string>& args) {
  // The flag itself is dropped and the words around it are joined: {"--help", "--completion-bash",
  // "--co"} gives {"--help", "--co"}. The scripts put the flag first, so a "--" typed by the user
  // comes after it and does not end this search.
  for (auto it = args.begin(); it != args.end() && *it != "--"; ++it) {
    if (*it == kCompletionFlag) {
      std::vector<std::string> words(args.begin(), it);
      words.insert(words.end(), it + 1, args.end());
      return words;
    }
  }
  return std::nullopt;
}

// The last line gets its line end too: the read loop in the bash script would drop a final line
// without one.
std::string JoinLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

}  // namespace

// Output recognises these options by their long names, so a name changed here must be changed
// there as well.
Parser::Parser() {
  Add({.long_name = "help",
       .help = "Show context-sensitive help (also try --help-long and --help-man).",
       .kind = ValueKind::Bool});
  Add({.long_name = "help-long",
       .help = "Generate long help.",
       .kind = ValueKind::Bool,
       .hidden = true});
  Add({.long_name = "help-man",
       .help = "Generate a man page.",
       .kind = ValueKind::Bool,
       .hidden = true});
  Add({.long_name = "completion-bash",
       .help = "Output possible completions for the given args.",
       .kind = ValueKind::Bool,
       .hidden = true});
  Add({.long_name = "completion-script-bash",
       .help = "Generate completion script for bash.",
       .kind = ValueKind::Bool,
       .hidden = true});
  Add({.long_name = "completion-script-zsh",
       .help = "Generate completion script for ZSH.",
       .kind = ValueKind::Bool,
       .hidden = true});
}

void Parser::Add(OptionSpec option) {
  if (option.long_name.empty() || FindLong(option.long_name) != nullptr) {
    throw std::invalid_argument("option name empty or already registered: " + option.long_name);
  }
  const char letter = option.short_letter;
  // The letter is held back and goes through SetShort, so that an unchecked letter is never stored
  // in options_.
  option.short_letter = 0;
  options_.push_back(std::move(option));
  // Each option gets its value slot at once, which keeps the indexes of the two vectors equal.
  values_.emplace_back();
  if (letter != 0) SetShort(options_.back().long_name, letter);
}

void Parser::SetShort(std::string_view long_name, char letter) {
  const std::size_t index = Index(long_name);
  // Leaves the printable ASCII characters without space and "-". A letter of 0 fails as well, so
  // SetShort can replace a letter but not remove one.
  const bool usable = letter > ' ' && letter < 0x7F && letter != '-';
  // Giving an option the letter it already has is allowed; only another holder is a conflict.
  const OptionSpec* holder = FindShort(std::string_view(&letter, 1));
  if (!usable || (holder != nullptr && holder != &options_[index])) {
    throw std::invalid_argument(fmt::format("short letter unusable or taken: {}", letter));
  }
  options_[index].short_letter = letter;
}

// The pointer goes into options_, so a later Add may leave it dangling.
const OptionSpec* Parser::FindLong(std::string_view name) const {
  for (const OptionSpec& option : options_) {
    if (option.long_name == name) return &option;
  }
  return nullptr;
}

const OptionSpec* Parser::FindShort(std::string_view letter) const {
  // Text of any other length matches nothing, so callers can pass a token's text without checking
  // it first.
  if (letter.size() != 1) return nullptr;
  for (const OptionSpec& option : options_) {
    // Options without a letter hold 0; the first test keeps a NUL byte from matching one of them.
    if (option.short_letter != 0 && option.short_letter == letter[0]) return &option;
  }
  return nullptr;
}

std::size_t Parser::Index(std::string_view long_name) const {
  const OptionSpec* option = FindLong(long_name);
  if (option == nullptr) throw std::invalid_argument("unknown option: " + std::string(long_name));
  // The elements are contiguous, so the distance from the first one is the index, and it also fits
  // values_.
  return static_cast<std::size_t>(option - options_.data());
}

std::size_t Parser::IndexOfKind(std::string_view long_name, ValueKind kind) const {
  const std::size_t index = Index(long_name);
  if (options_[index].kind != kind) {
    throw std::invalid_argument("option read as the wrong kind: " + std::string(long_name));
  }
  return index;
}

Result<std::vector<Parser::Match>> Parser::ReadOptions(const std::vector<std::string>& args) const {
  // The tokenizer knows no options itself; this callback tells it whether a letter is a boolean,
  // takes a value or is not registered.
  Tokenizer tokens(args, [this](std::string_view letter) {
    const OptionSpec* option = FindShort(letter);
    if (option == nullptr) return ShortLetter::Unknown;
    return option->kind == ValueKind::Bool ? ShortLetter::Bool : ShortLetter::TakesValue;
  });
  std::vector<Match> matches;
  for (;;) {
    const Token token = tokens.Next();
    const OptionSpec* option = nullptr;
    bool negated = false;
    switch (token.kind) {
      case Token::Kind::End:
        return matches;
      case Token::Kind::Failure:
        return Error(token.text);
      case Token::Kind::Argument:
        return Error("unexpected " + token.text);
      case Token::Kind::Long:
        option = FindLong(token.text);
        // The full name is tried first, so an option registered as "no-x" wins over the negation
        // of "x". Otherwise "no-help" loses its three leading characters and is looked up as
        // "help".
        if (option == nullptr && token.text.starts_with("no-")) {
          option = FindLong(std::string_view(token.text).substr(3));
          negated = true;
        }
        // "--no-" only clears booleans.
        if (option == nullptr || (negated && option->kind != ValueKind::Bool)) {
          return Error(fmt::format("unknown long flag '{}'", token.AsWritten()));
        }
        break;
      case Token::Kind::Short:
        option = FindShort(token.text);
        if (option == nullptr) {
          return Error(fmt::format("unknown short flag '{}'", token.AsWritten()));
        }
        break;
    }
    // Every case that gets here has set option to a registered one; the others have returned.
    const auto index = static_cast<std::size_t>(option - options_.data());
    if (option->kind == ValueKind::Bool) {
      // A boolean never consumes the next token. An argument standing after it is read on the next
      // turn and refused as unexpected.
      matches.push_back({index, negated ? "false" : "true"});
      continue;
    }
    // A value must follow; an option, "@file" error or the end is no value.
    if (tokens.Peek().kind != Token::Kind::Argument) {
      return Error(fmt::format("expected argument for flag '{}'", token.AsWritten()));
    }
    // Peek has shown that the next token is an argument, so taking it here cannot swallow another
    // option.
    matches.push_back({index, tokens.Next().text});
  }
}

Status Parser::SetValue(std::size_t option, std::string_view text) {
  Value& value = values_[option];
  // The text is stored before it is converted, which is how Text() can give the written form of a
  // number or duration. An empty Status means success.
  value.text = text;
  switch (options_[option].kind) {
    case ValueKind::Text:
      return std::nullopt;
    case ValueKind::Bool: {
      Result<bool> flag = ParseBool(text);
      if (!flag) return flag.error();
      value.flag = *flag;
      return std::nullopt;
    }
    case ValueKind::Integer: {
      Result<std::int64_t> number = ParseInteger(text);
      if (!number) return number.error();
      value.number = *number;
      return std::nullopt;
    }
    case ValueKind::Duration: {
      Result<std::int64_t> duration = units::ParseDuration(text);
      if (!duration) return duration.error();
      value.number = *duration;
      return std::nullopt;
    }
  }
  return std::nullopt;
}

void Parser::SetManual(Manual manual) { manual_ = std::move(manual); }

std::optional<Parser::Outcome> Parser::Output(const Match& match, std::string_view program,
                                              const std::vector<std::string>& args,
                                              int output_width) const {
  if (match.text != "true") return std::nullopt;
  const std::string& name = options_[match.option].long_name;
  Outcome outcome{.exit = true, .status = 0};
  if (name == "help") {
    outcome.err = FormatHelp(program, options_, output_width, false);
  } else if (name == "help-long") {
    outcome.out = FormatHelp(program, options_, output_width, true);
  } else if (name == "help-man") {
    outcome.out = FormatManPage(program, options_, manual_);
  } else if (name == "completion-bash") {
    outcome.out = JoinLines(Complete(options_, args));  // named by an "@file" line
  } else if (name == "completion-script-bash") {
    outcome.out = BashCompletionScript(program);
  } else if (name == "completion-script-zsh") {
    outcome.out = ZshCompletionScript(program);
  } else {
    return std::nullopt;
  }
  return outcome;
}

Parser::Outcome Parser::Parse(std::string_view program_path, const std::vector<std::string>& args,
                              int output_width) {
  for (Value& value : values_) value = Value{};
  const std::string program = BaseName(program_path);
  const auto fail = [&](const Error& error) {
    return Outcome{.exit = true,
                   .status = 1,
                   .err = program + ": error: " + error.message() + ", try --help\n"};
  };

  // This comes before ReadOptions, which would refuse a half-typed line, for example one that ends
  // in an option still lacking its value.
  if (std::optional<std::vector<std::string>> words = CompletionWords(args)) {
    return Outcome{.exit = true, .out = JoinLines(Complete(options_, *words))};
  }

  Result<std::vector<Match>> matches = ReadOptions(args);
  if (!matches) return fail(matches.error());

  // Repeats are found by index, not by spelling, so a long form and its short form collide, and so
  // do "--help" and "--no-help". The check precedes the outputs, so giving "--help" twice is an
  // error.
  std::vector<bool> given(options_.size(), false);
  for (const Match& match : *matches) {
    if (given[match.option]) {
      return fail(
          Error(fmt::format("flag '{}' cannot be repeated", options_[match.option].long_name)));
    }
    given[match.option] = true;
  }

  // Help and the hidden outputs win over bad values, so that they never depend on them.
  for (const Match& match : *matches) {
    // The first match that asks for an output decides: "--help-long --help" prints the long help.
    if (std::optional<Outcome> outcome = Output(match, program, args, output_width)) {
      return *outcome;
    }
  }

  // Conversion follows command-line order and stops at the first bad value, so that is the one
  // reported.
  for (const Match& match : *matches) {
    if (Status error = SetValue(match.option, match.text)) return fail(*error);
  }
  for (std::size_t i = 0; i < options_.size(); ++i) {
    // A default is converted only when its option was not given, so a default that does not parse
    // goes unnoticed while the user supplies a value.
    if (given[i] || !options_[i].default_text) continue;
    if (Status error = SetValue(i, *options_[i].default_text)) return fail(*error);
  }
  return Outcome{};
}

void Parser::ParseOrExit(std::string_view program_path, const std::vector<std::string>& args) {
  const Outcome outcome = Parse(program_path, args, OutputWidth());
  // Returning here means that the values are ready to be read.
  if (!outcome.exit) return;
  std::fwrite(outcome.out.data(), 1, outcome.out.size(), stdout);
  std::fwrite(outcome.err.data(), 1, outcome.err.size(), stderr);
  ExitProcess(outcome.status);
}

// Uses Index without a kind check, since every kind keeps its text. The reference points into
// values_: a later Parse or SetText changes the string behind it, and an Add may invalidate it.
const std::string& Parser::Text(std::string_view long_name) const {
  return values_[Index(long_name)].text;
}

bool Parser::Bool(std::string_view long_name) const {
  return values_[IndexOfKind(long_name, ValueKind::Bool)].flag;
}

std::int64_t Parser::Integer(std::string_view long_name) const {
  // Integers and durations share the number field; the kind check is what stops a duration from
  // being read as a plain count.
  return values_[IndexOfKind(long_name, ValueKind::Integer)].number;
}

std::int64_t Parser::Duration(std::string_view long_name) const {
  return values_[IndexOfKind(long_name, ValueKind::Duration)].number;
}

void Parser::SetText(std::string_view long_name, std::string value) {
  // Limited to text options, because for other kinds the converted flag or number would no longer
  // agree with the text. The next Parse clears the replacement.
  values_[IndexOfKind(long_name, ValueKind::Text)].text = std::move(value);
}

}  // namespace vigilon::cli
