// The rule model. Every rule, whether one of the ten built-in ones, one of the extended
// set or one an operator wrote, is one row of the same kind: a name, a pattern matched
// at the start of a line's message (what follows its syslog header, or a journal
// entry's MESSAGE), the counter family it counts in, and where each label of that family
// takes its value from. Families are not declared on their own: they follow from the
// rules that count in them.
#pragma once

#include <string>
#include <vector>

namespace vigilon::classify {

// Where a rule, or a part of it, was written, for messages: a file and a line in it.
struct Origin {
  std::string file;  // kBuiltIn for the ten built-in rules
  int line = 0;      // 0: no line (the file as a whole, or built in)
  // "file:line", or "file" without a line.
  std::string Text() const;
};

inline constexpr const char* kBuiltIn = "built-in rules";

// One label of a rule's family and where the rule takes its value from: the text of a
// named group of its pattern, or a fixed value (a reason from a closed list, say).
struct LabelDefinition {
  std::string name;
  std::string group;  // the named group; empty for a fixed value
  std::string value;  // the fixed value, when group is empty
  Origin origin;
};

struct RuleDefinition {
  std::string name;     // lower camel case, unique among all rules
  std::string pattern;  // RE2 syntax; anchored at the start of the message, not at its end
  std::string family;   // the counter family's metric name
  std::string help;     // the family's help text; empty: another rule of the family gives it
  std::vector<LabelDefinition>
      labels;     // the family's labels; the first rule's order is the family's
  Origin origin;  // where the rule begins
  // Where its pattern, family and help are written, when that is known; else origin.
  Origin pattern_origin;
  Origin family_origin;
  Origin help_origin;
};

// A counter family as its rules define it.
struct FamilyDefinition {
  std::string name;
  std::string help;
  std::vector<std::string> label_names;
};

}  // namespace vigilon::classify
