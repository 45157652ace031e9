/*
 * Answers one question for a shell: which long options can stand where the cursor is. Complete
 * first rules out the places where no option belongs, using ValueFollows on the word before the
 * cursor, and then filters the option table by prefix. The two script functions produce shell code
 * that calls the program back with the words up to the cursor. Nothing is kept between calls.
 */
#include "cli/completion.h"

#include <fmt/format.h>

#include <algorithm>

namespace vigilon::cli {
namespace {

const OptionSpec* FindLong(const std::vector<OptionSpec>& options, std::string_view name) {
  for (const OptionSpec& option : options) {
    if (option.long_name == name) return &option;
  }
  return nullptr;
}

const OptionSpec* FindShort(const std::vector<OptionSpec>& options, char letter) {
  for (const OptionSpec& option : options) {
    if (option.short_letter != 0 && option.short_letter == letter) return &option;
  }
  return nullptr;
}

// Whether word is an option that takes its value from the next word: "--config",
// "-c", or "-hc" where h is a boolean.
bool ValueFollows(const std::vector<OptionSpec>& options, std::string_view word) {
  if (word.starts_with("--")) {
    if (word.find('=') != std::string_view::npos) return false;
    const OptionSpec* option = FindLong(options, word.substr(2));
    return option != nullptr && option->kind != ValueKind::Bool;
  }
  if (!word.starts_with("-")) return false;
  for (std::size_t i = 1; i < word.size(); ++i) {
    const OptionSpec* option = FindShort(options, word[i]);
    if (option == nullptr) return false;
    // The first letter that takes a value ends the scan, since the rest of the word is that value.
    // With h a boolean and c taking text, "-hc" gives true and "-cfile" gives false.
    if (option->kind != ValueKind::Bool) return i + 1 == word.size();
  }
  return false;
}

// A name usable in a shell function name.
std::string Identifier(std::string_view program) {
  std::string id;
  for (char c : program) {
    const bool keep =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    id += keep ? c : '_';
  }
  return id;
}

// The name the scripts register completion for. Names with characters that a shell or
// a script comment would read specially are replaced by a plain identifier, so that the
// script can never run anything taken from the program's path.
std::string CommandName(std::string_view program) {
  const bool plain = !program.empty() && std::all_of(program.begin(), program.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-' || c == '.' || c == '+';
  });
  return plain ? std::string(program) : Identifier(program);
}

}  // namespace

std::vector<std::string> Complete(const std::vector<OptionSpec>& options,
                                  const std::vector<std::string>& words) {
  const std::string current = words.empty() ? "" : words.back();
  const std::string previous = words.size() >= 2 ? words[words.size() - 2] : "";
  // The search leaves out the last word, so a "--" still being typed lists the options, while
  // {"--", "x"} counts as ended.
  const bool options_ended =
      words.size() >= 2 && std::find(words.begin(), words.end() - 1, "--") != words.end() - 1;
  // bash splits "--config=file" into "--config", "=" and "file".
  if (options_ended || current == "=" || previous == "=" || ValueFollows(options, previous)) {
    return {};
  }
  // An empty word goes on and matches every visible option, and so does "-", because all the names
  // begin with it.
  if (!current.empty() && !current.starts_with("-")) return {};
  if (current.find('=') != std::string::npos) return {};

  std::vector<std::string> candidates;
  const bool negating = current.starts_with("--no-");
  for (const OptionSpec& option : options) {
    if (option.hidden) continue;
    std::string name = "--" + option.long_name;
    if (name.starts_with(current)) candidates.push_back(std::move(name));
    // "--no-he" yields "--no-help" here. Without the negating test, a bare "--" would list each
    // visible boolean twice.
    if (negating && option.kind == ValueKind::Bool) {
      std::string negated = "--no-" + option.long_name;
      if (negated.starts_with(current)) candidates.push_back(std::move(negated));
    }
  }
  return candidates;
}

std::string BashCompletionScript(std::string_view program) {
  // In the format string a doubled brace stands for a single one. The slice 1:COMP_CWORD passes
  // the words after the command up to the cursor, so the last one is the word that Complete takes
  // as current.
  return fmt::format(R"(# bash completion for {0}
# Load it with: source <({0} --completion-script-bash)

_{1}_bash_autocomplete() {{
    local candidate
    COMPREPLY=()
    while IFS= read -r candidate; do
        [[ -n "$candidate" ]] && COMPREPLY+=("$candidate")
    done < <("${{COMP_WORDS[0]}}" --completion-bash "${{COMP_WORDS[@]:1:COMP_CWORD}}" 2>/dev/null)
    return 0
}}
complete -F _{1}_bash_autocomplete -o default {0}
)",
                     CommandName(program), Identifier(program));
}

std::string ZshCompletionScript(std::string_view program) {
  // Arrays in zsh count from 1, so words[2,CURRENT] is the same range as in the bash script. When
  // the script is autoloaded from $fpath, its text is the body of the function, so the first run
  // has to call the function it has just defined; when sourced, it registers that function with
  // compdef.
  return fmt::format(R"(#compdef {0}
# zsh completion for {0}
# Load it with: source <({0} --completion-script-zsh), or save it as _{1} in $fpath.

_{1}() {{
    local -a candidates
    candidates=("${{(@f)$("${{words[1]}}" --completion-bash "${{(@)words[2,CURRENT]}}" 2>/dev/null)}}")
    candidates=("${{(@)candidates:#}}")
    if (( ${{#candidates}} )); then
        compadd -- "${{candidates[@]}}"
    else
        _files
    fi
}}

if [[ "${{funcstack[1]}}" == "_{1}" ]]; then
    _{1} "$@"
else
    compdef _{1} {0}
fi
)",
                     CommandName(program), Identifier(program));
}

}  // namespace vigilon::cli
