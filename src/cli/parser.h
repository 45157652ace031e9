// The command-line option parser: options registered once at start-up, one parse of
// the arguments, then typed reads of the values. Errors, help and the hidden outputs
// (long help, manual page, shell completion) end the process.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/man_page.h"
#include "cli/option.h"
#include "common/error.h"

namespace vigilon::cli {

class Parser {
 public:
  // What parsing asks of the process: to go on, or to print and exit.
  struct Outcome {
    bool exit = false;
    int status = 0;
    std::string out = {};  // for standard output
    std::string err = {};  // for standard error
  };

  // Registers "help" and the hidden "help-long", "help-man", "completion-bash",
  // "completion-script-bash" and "completion-script-zsh", in this order.
  Parser();

  // Registration order is the order of the help text. A long name or short letter
  // already in use is a programming error (std::invalid_argument).
  void Add(OptionSpec option);
  void SetShort(std::string_view long_name, char letter);
  // What --help-man prints besides the options (see FormatManPage).
  void SetManual(Manual manual);

  // Parses args (the arguments after the program path) into the options' values.
  // program_path names the program in messages (its last path element). Nothing is
  // printed; on an error, help or a hidden output the Outcome holds the texts and the
  // exit status. Every parse starts from empty values.
  Outcome Parse(std::string_view program_path, const std::vector<std::string>& args,
                int output_width);

  // Parse with the width from OutputWidth(); prints the Outcome's texts and ends the
  // process when it asks for that.
  void ParseOrExit(std::string_view program_path, const std::vector<std::string>& args);

  // The value after parsing: given, else the default, else empty, 0 or false. Text()
  // gives the value as written for options of any kind. Unknown names and reads of the
  // wrong kind are programming errors (std::invalid_argument).
  const std::string& Text(std::string_view long_name) const;
  bool Bool(std::string_view long_name) const;
  std::int64_t Integer(std::string_view long_name) const;
  std::int64_t Duration(std::string_view long_name) const;  // nanoseconds

  // Replaces a text option's value after parsing.
  void SetText(std::string_view long_name, std::string value);

 private:
  struct Value {
    std::string text;
    bool flag = false;
    std::int64_t number = 0;  // integer, or nanoseconds of a duration
  };
  // An option found on the command line, with its value text ("true" or "false" for a
  // boolean).
  struct Match {
    std::size_t option;
    std::string text;
  };

  std::size_t Index(std::string_view long_name) const;
  std::size_t IndexOfKind(std::string_view long_name, ValueKind kind) const;
  const OptionSpec* FindLong(std::string_view name) const;
  const OptionSpec* FindShort(std::string_view letter) const;

  Result<std::vector<Match>> ReadOptions(const std::vector<std::string>& args) const;
  Status SetValue(std::size_t option, std::string_view text);
  // Help or a hidden output, when the match asks for one.
  std::optional<Outcome> Output(const Match& match, std::string_view program,
                                const std::vector<std::string>& args, int output_width) const;

  std::vector<OptionSpec> options_;
  Manual manual_;
  std::vector<Value> values_;
};

}  // namespace vigilon::cli
