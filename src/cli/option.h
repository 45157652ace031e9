// What the option parser knows about one option.
#pragma once

#include <optional>
#include <string>

namespace vigilon::cli {

enum class ValueKind { Text, Bool, Integer, Duration };

struct OptionSpec {
  std::string long_name;  // written --long_name
  std::string help;       // second column of the help text
  char short_letter = 0;  // written -x; 0 for none
  // Used when the option is not given, parsed like a value from the command line.
  // Also the placeholder in the help text.
  std::optional<std::string> default_text = std::nullopt;
  ValueKind kind = ValueKind::Text;
  bool hidden = false;  // left out of the help text and of completions
};

}  // namespace vigilon::cli
