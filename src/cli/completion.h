// Shell completion: the candidates for the word being typed, and the bash and zsh
// scripts that ask the program for them through --completion-bash.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cli/option.h"

namespace vigilon::cli {

// words are the arguments typed so far; the last one is the word being completed (empty
// when the cursor stands after a space). Candidates are the long options, "--name" (and
// "--no-name" for booleans once "--no-" is typed), that begin with that word. Where a
// value or a stray argument belongs, there are none, and the shell offers file names.
std::vector<std::string> Complete(const std::vector<OptionSpec>& options,
                                  const std::vector<std::string>& words);

std::string BashCompletionScript(std::string_view program);
std::string ZshCompletionScript(std::string_view program);

}  // namespace vigilon::cli
