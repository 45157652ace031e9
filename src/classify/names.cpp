/*
 * Accepts or refuses names one character at a time, stopping at the first that breaks the rule;
 * the family check builds on the label check.
 */
#include "classify/names.h"

#include <array>

#include "common/ascii.h"

namespace vigilon::classify {

namespace {

bool IsLower(char c) { return c >= 'a' && c <= 'z'; }

// The exporter's own families begin so (see selfmetrics/).
constexpr std::array<std::string_view, 2> kReservedPrefixes = {"vigilon_exporter_", "process_"};

}  // namespace

bool IsRuleName(std::string_view name) {
  // The empty test must come first, as name[0] needs at least one character.
  if (name.empty() || !IsLower(name[0])) return false;
  for (char c : name) {
    if (!IsLower(c) && !(c >= 'A' && c <= 'Z') && !IsAsciiDigit(c)) return false;
  }
  return true;
}

bool IsLabelName(std::string_view name) {
  if (name.empty() || !IsLower(name[0])) return false;
  for (char c : name) {
    if (!IsLower(c) && !IsAsciiDigit(c) && c != '_') return false;
  }
  return true;
}

std::optional<std::string> FamilyNameProblem(std::string_view name) {
  // "_total" alone fails here, since a label name must begin with a letter.
  if (!IsLabelName(name) || !name.ends_with("_total")) {
    return "not a family name (lower snake case, ending in _total)";
  }
  // "process_total" passes the shape test above and is refused here.
  for (std::string_view prefix : kReservedPrefixes) {
    if (name.starts_with(prefix)) {
      return "names beginning with " + std::string(prefix) + " are the exporter's own";
    }
  }
  return std::nullopt;
}

}  // namespace vigilon::classify
