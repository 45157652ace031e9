// Rule files with one problem each, and the line the rule loader gives for it: shared by
// the exporter's start-up test and the rule tester's, so that the two cannot drift.
#pragma once

#include <string>
#include <vector>

namespace vigilon::blackbox {

// Pairs broken rule configurations with the exact error text expected for each, so that several
// tests can check one table. A caller walks the list from RuleFileProblems(), puts the problem's
// text and entry in place, and passes the problem with the file name in use to MessageFor() to get
// the line to look for. The table is constant and shared; each expected line is built as a fresh
// string.
struct RuleFileProblem {
  // The rows below fill the fields by position, so a new field belongs after entry; put anywhere
  // earlier, it would shift the values of the existing rows.
  std::string kind;
  // Line breaks matter here: the numbers in message count the lines of this text from 1. It is
  // empty in the two rows whose entry names something other than rules/a.yml.
  std::string text;     // written to rules/a.yml
  // The number after {file} is the line of the offending key, or the line where the rule begins if
  // its name, pattern or family is absent. A missing help is reported at the family line instead.
  std::string message;  // {file} stands for the name of rules/a.yml as the loader was given it
  std::string entry = "rules/a.yml";  // the entry of vigilon_rule_files, relative to the folder
};

// The message with {file} replaced.
inline std::string MessageFor(const RuleFileProblem& problem, const std::string& file) {
  // Works on a copy, since problem may refer to a row of the shared constant table.
  std::string message = problem.message;
  // A message can hold the placeholder twice: with file a.yml, "{file}:6: ... ({file}:2)" becomes
  // "a.yml:6: ... (a.yml:2)" after two passes. Each search begins at the front again, so file must
  // not itself contain {file}.
  for (std::size_t at; (at = message.find("{file}")) != std::string::npos;) {
    // 6 is the length of "{file}" and has to change with it.
    message.replace(at, 6, file);
  }
  return message;
}

// The list is built on the first call, and the reference stays valid until the program's static
// objects are destroyed.
inline const std::vector<RuleFileProblem>& RuleFileProblems() {
  static const std::vector<RuleFileProblem> problems = {
      {"bad YAML", "rules: [\n  - name: a\n", "{file}:2: illegal block entry"},
      {"a key other than rules", "rule:\n  - name: a\n",
       "{file}:1: unknown key \"rule\"; a rule file has the key rules"},
      {"an unknown key in a rule",
       "rules:\n  - name: a\n    pattern: x\n    family: vigilon_x_total\n    help: x\n"
       "    colour: red\n",
       "{file}:6: unknown key \"colour\" in a rule; its keys are name, pattern, family, help, "
       "labels, fixed_labels"},
      {"a key given twice", "rules:\n  - name: a\n    name: b\n",
       "{file}:3: key \"name\" is given twice"},
      {"no name", "rules:\n  - pattern: x\n    family: vigilon_x_total\n",
       "{file}:2: a rule needs a name (name:)"},
      {"no pattern", "rules:\n  - name: broken\n    family: vigilon_x_total\n",
       "{file}:2: rule broken: a pattern is wanted (pattern:)"},
      {"no family", "rules:\n  - name: broken\n    pattern: x\n",
       "{file}:2: rule broken: a family is wanted (family:)"},
      {"a name not in lower camel case",
       "rules:\n  - name: Broken\n    pattern: x\n    family: vigilon_x_total\n    help: x\n",
       "{file}:2: rule name \"Broken\" is not lower camel case (a-z, then letters and digits)"},
      {"a name taken by a built-in rule",
       "rules:\n  - name: authFailed\n    pattern: x\n    family: vigilon_x_total\n    help: x\n",
       "{file}:2: rule authFailed: a rule of this name is defined already (built-in rules)"},
      {"two rules of one name",
       "rules:\n  - name: twin\n    pattern: x\n    family: vigilon_x_total\n    help: x\n"
       "  - name: twin\n    pattern: y\n    family: vigilon_x_total\n",
       "{file}:6: rule twin: a rule of this name is defined already ({file}:2)"},
      {"a pattern RE2 refuses",
       "rules:\n  - name: broken\n    pattern: 'Connection (reset'\n    family: vigilon_x_total\n"
       "    help: x\n",
       "{file}:3: rule broken: pattern: missing ): Connection (reset"},
      {"a label from a group the pattern lacks",
       "rules:\n  - name: broken\n    pattern: 'from (?P<address>\\S+)'\n"
       "    family: vigilon_x_total\n    help: x\n    labels:\n      ip_address: addr\n",
       "{file}:7: rule broken: label ip_address: the pattern has no group named addr"},
      {"an invalid label name",
       "rules:\n  - name: broken\n    pattern: 'from (?P<address>\\S+)'\n"
       "    family: vigilon_x_total\n    help: x\n    labels:\n      IP: address\n",
       "{file}:7: rule broken: label name \"IP\" is not lower snake case (a-z, then a-z, 0-9 and "
       "_)"},
      {"an invalid family name",
       "rules:\n  - name: broken\n    pattern: x\n    family: vigilon-x\n    help: x\n",
       "{file}:4: rule broken: family \"vigilon-x\": not a family name (lower snake case, ending "
       "in _total)"},
      {"a family with other labels than a built-in rule gives it",
       "rules:\n  - name: broken\n    pattern: 'for (?P<user>\\S+)'\n"
       "    family: vigilon_ssh_login_fail_total\n    labels:\n      username: user\n",
       "{file}:4: rule broken: family vigilon_ssh_login_fail_total has the labels username, "
       "ip_address (built-in rules); this rule gives it username"},
      {"a family with another help",
       "rules:\n  - name: first\n    pattern: x\n    family: vigilon_x_total\n    help: x\n"
       "  - name: second\n    pattern: y\n    family: vigilon_x_total\n    help: y\n",
       "{file}:9: rule second: family vigilon_x_total has the help \"x\" ({file}:2); this rule "
       "gives it \"y\""},
      {"a family without help",
       "rules:\n  - name: broken\n    pattern: x\n    family: vigilon_x_total\n",
       "{file}:4: rule broken: family vigilon_x_total needs a help text (help:)"},
      {"a file that cannot be read", "", "open {file}: no such file or directory",
       "rules/missing.yml"},
      {"a glob that matches no file", "", "{file}: no file matches", "rules/none*.yml"},
  };
  return problems;
}

}  // namespace vigilon::blackbox
