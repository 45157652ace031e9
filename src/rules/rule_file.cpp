/*
 * Reads a rule file's text into rule definitions that remember the lines they were written on, or
 * into problems worded with the file and, where known, the line. ParseRuleFileProblems has the
 * text parsed into a YAML document and gives that to a Reader, whose Rules walks the top mapping
 * and calls Rule for each list item; Rule in turn uses Text for plain values and Labels for the
 * two label mappings. A problem of the file ends the reading, while a problem of one rule costs
 * only that rule. ParseRuleFile is the strict form, which turns the first problem into its error.
 */
#include "rules/rule_file.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <optional>
#include <set>

#include <fmt/format.h>

#include "yaml/document.h"
#include "yaml/scalar.h"

namespace vigilon::rules {

namespace {

using yaml::Node;

// Both the keys Rule accepts and, in this order, the list its messages print through KeyList.
constexpr std::array<std::string_view, 6> kRuleKeys = {"name", "pattern", "family",
                                                       "help", "labels",  "fixed_labels"};

std::string KeyList() {
  std::string list;
  for (std::string_view key : kRuleKeys) list += (list.empty() ? "" : ", ") + std::string(key);
  return list;
}

// An empty value can be a Null node or a scalar that resolves to null, so both are tested. The tag
// goes along with the text because it has a say in how a scalar resolves.
bool IsNull(const Node& node) {
  return node.type == Node::Type::Null ||
         (node.type == Node::Type::Scalar &&
          yaml::ResolveScalar(node.tag, node.value).kind == yaml::ResolvedScalar::Kind::Null);
}

std::string_view KindOf(const Node& node) {
  switch (node.type) {
    case Node::Type::Mapping:
      return "a mapping";
    case Node::Type::Sequence:
      return "a list";
    default:
      return "a text";
  }
}

// "yaml: line N: what" as "<file>:N: what".
Error SyntaxError(const Error& error, const std::string& file) {
  std::string_view message = error.message();
  if (message.starts_with("yaml: ")) message.remove_prefix(6);
  if (message.starts_with("line ")) {
    char* end = nullptr;
    const long line = std::strtol(message.data() + 5, &end, 10);
    if (line > 0 && std::string_view(end).starts_with(": ")) {
      return Error(fmt::format("{}:{}: {}", file, line, std::string_view(end + 2)));
    }
  }
  // Without a positive line number the message is kept whole and only the file is named.
  return Error(fmt::format("{}: {}", file, message));
}

// Reads one document, once: Rules fills rule_problems_ as it goes, so rule_problems() is to be
// asked after it. The document and the file name are held by reference and must outlive the
// reader.
class Reader {
 public:
  Reader(const yaml::Document& document, const std::string& file)
      : document_(document), file_(file) {}

  // An error returned from here concerns the file as a whole and comes before any rule is read. A
  // bad rule is no such error: it is noted in rule_problems_ and the loop goes on.
  Result<std::vector<classify::RuleDefinition>> Rules() {
    const Node& root = document_.root();
    if (IsNull(root)) return std::vector<classify::RuleDefinition>();
    if (root.type != Node::Type::Mapping) {
      return Problem(
          root, fmt::format("a rule file is a mapping with the key rules, not {}", KindOf(root)));
    }
    const Node* list = nullptr;
    // A mapping's children are indices into the document's nodes, key and value in turn: keys at
    // 0, 2, 4 and each value right after its key.
    for (std::size_t i = 0; i + 1 < root.children.size(); i += 2) {
      const Node& key = At(root.children[i]);
      if (key.type != Node::Type::Scalar || key.value != "rules") {
        return Problem(key,
                       fmt::format("unknown key \"{}\"; a rule file has the key rules", key.value));
      }
      // The pointer also serves as the mark that the key was seen. It is set even when the value
      // is null, so an empty `rules:` followed by a second one is still refused.
      if (list) return Problem(key, "key \"rules\" is given twice");
      list = &At(root.children[i + 1]);
    }
    std::vector<classify::RuleDefinition> rules;
    if (!list || IsNull(*list)) return rules;
    if (list->type != Node::Type::Sequence) {
      return Problem(*list, fmt::format("rules: a list of rules is wanted, not {}", KindOf(*list)));
    }
    for (std::size_t child : list->children) {
      Result<classify::RuleDefinition> rule = Rule(At(child));
      if (rule) {
        rules.push_back(std::move(*rule));
      } else {
        // The line kept is where the rule begins; the one in the error's text is that of the
        // offending node and may be further down.
        rule_problems_.push_back({.line = At(child).line, .error = rule.error()});
      }
    }
    return rules;
  }

  // The first problem of each rule that Rules left out, in the file's order.
  std::vector<RuleProblem>& rule_problems() { return rule_problems_; }

 private:
  const Node& At(std::size_t index) const { return document_.nodes[index]; }
  classify::Origin OriginOf(const Node& node) const { return {file_, node.line}; }
  Error Problem(const Node& node, std::string_view what) const {
    return Error(fmt::format("{}:{}: {}", file_, node.line, what));
  }

  // The text of a scalar value; nullopt for a null one.
  Result<std::optional<std::string>> Text(const Node& value, std::string_view what) const {
    // Success with nullopt differs from an error: it lets Rule treat `name:` with nothing after it
    // like a missing name.
    if (IsNull(value)) return std::optional<std::string>();
    if (value.type != Node::Type::Scalar) {
      return Problem(value, fmt::format("{}: a text is wanted, not {}", what, KindOf(value)));
    }
    // The scalar's text is taken without conversion, so an unquoted 8080 as a fixed value stays
    // the text "8080".
    return std::optional<std::string>(value.value);
  }

  // What the values of a mapping of label names are.
  struct LabelValues {
    std::string_view key;  // "labels" or "fixed_labels"
    std::string_view one;  // "a group name"
    std::string_view all;  // "group names"
  };

  // The pairs of a mapping of label names to texts.
  template <class Add>
  Status Labels(const Node& mapping, const LabelValues& what, Add add) {
    // Hands each pair to `add` as soon as it is checked, in file order. When a later pair fails,
    // the earlier ones have been added already, which does no harm because Rule then returns the
    // error and drops its half-filled rule.
    const std::string_view key = what.key;
    if (IsNull(mapping)) return std::nullopt;
    if (mapping.type != Node::Type::Mapping) {
      return Problem(mapping, fmt::format("{}: a mapping of label names to {} is wanted, not {}",
                                          key, what.all, KindOf(mapping)));
    }
    for (std::size_t i = 0; i + 1 < mapping.children.size(); i += 2) {
      const Node& label = At(mapping.children[i]);
      Result<std::optional<std::string>> name = Text(label, key);
      if (!name) return name.error();
      Result<std::optional<std::string>> value =
          Text(At(mapping.children[i + 1]), fmt::format("{} {}", key, name->value_or("")));
      if (!value) return value.error();
      // A label must have a value; the problem is placed on the label's line and names it.
      if (!*value) {
        return Problem(label,
                       fmt::format("{}: label {} needs {}", key, name->value_or(""), what.one));
      }
      add(name->value_or(""), std::move(**value), OriginOf(label));
    }
    return std::nullopt;
  }

  // Stops at the first problem, so a rule yields one at most. The keys may come in any order: the
  // loop collects them, and whether the required ones are there is decided after it.
  Result<classify::RuleDefinition> Rule(const Node& node) {
    if (node.type != Node::Type::Mapping) {
      return Problem(node, fmt::format("a rule is a mapping with the keys {}, not {}", KeyList(),
                                       KindOf(node)));
    }
    classify::RuleDefinition rule;
    rule.origin = OriginOf(node);
    std::set<std::string> seen;
    std::optional<std::string> name;
    std::optional<std::string> pattern;
    std::optional<std::string> family;
    for (std::size_t i = 0; i + 1 < node.children.size(); i += 2) {
      const Node& key = At(node.children[i]);
      const Node& value = At(node.children[i + 1]);
      const std::string& k = key.value;
      if (key.type != Node::Type::Scalar ||
          std::find(kRuleKeys.begin(), kRuleKeys.end(), k) == kRuleKeys.end()) {
        return Problem(key,
                       fmt::format("unknown key \"{}\" in a rule; its keys are {}", k, KeyList()));
      }
      // Null values count here too: the key is noted before its value is looked at.
      if (!seen.insert(k).second) return Problem(key, fmt::format("key \"{}\" is given twice", k));
      if (k == "labels") {
        if (Status error = Labels(
                value, {k, "a group name", "group names"},
                [&](std::string label, std::string group, classify::Origin at) {
                  // Labels of both kinds share one list, in the order the file has them: a group
                  // name goes in the second field, a fixed value in the third.
                  rule.labels.push_back({std::move(label), std::move(group), "", std::move(at)});
                })) {
          return *error;
        }
        continue;
      }
      if (k == "fixed_labels") {
        if (Status error = Labels(
                value, {k, "a fixed value", "fixed values"},
                [&](std::string label, std::string fixed, classify::Origin at) {
                  rule.labels.push_back({std::move(label), "", std::move(fixed), std::move(at)});
                })) {
          return *error;
        }
        continue;
      }
      Result<std::optional<std::string>> text = Text(value, k);
      if (!text) return text.error();
      if (k == "name") {
        name = std::move(*text);
      } else if (k == "pattern") {
        pattern = std::move(*text);
        // The line of the value, not of the key, since a value may begin below its key.
        rule.pattern_origin = OriginOf(value);
      } else if (k == "family") {
        family = std::move(*text);
        rule.family_origin = OriginOf(value);
      } else {
        // Only help is left here, as a key outside kRuleKeys was refused above. A key added to
        // that list needs its own branch, or its text would land in help.
        rule.help = text->value_or("");
        rule.help_origin = OriginOf(value);
      }
    }
    // The name is checked first because the next two messages quote it.
    if (!name) return Problem(node, "a rule needs a name (name:)");
    rule.name = std::move(*name);
    if (!pattern)
      return Problem(node, fmt::format("rule {}: a pattern is wanted (pattern:)", rule.name));
    if (!family)
      return Problem(node, fmt::format("rule {}: a family is wanted (family:)", rule.name));
    rule.pattern = std::move(*pattern);
    rule.family = std::move(*family);
    // An origin without a file name counts as not set. Pattern and family are known to be present
    // by now, so this mainly serves a rule without help, whose help_origin becomes the line of the
    // rule.
    for (classify::Origin* part : {&rule.pattern_origin, &rule.family_origin, &rule.help_origin}) {
      if (part->file.empty()) *part = rule.origin;
    }
    return rule;
  }

  const yaml::Document& document_;
  const std::string& file_;
  std::vector<RuleProblem> rule_problems_;
};

}  // namespace

ParsedRuleFile ParseRuleFileProblems(std::string_view text, const std::string& file) {
  Result<std::optional<yaml::Document>> parsed = yaml::ParseFirstDocument(text);
  if (!parsed)
    return {.rules = {}, .problems = {{.line = 0, .error = SyntaxError(parsed.error(), file)}}};
  if (!*parsed) return {};
  Reader reader(**parsed, file);
  Result<std::vector<classify::RuleDefinition>> rules = reader.Rules();
  if (!rules) return {.rules = {}, .problems = {{.line = 0, .error = rules.error()}}};
  return {.rules = std::move(*rules), .problems = std::move(reader.rule_problems())};
}

Result<std::vector<classify::RuleDefinition>> ParseRuleFile(std::string_view text,
                                                            const std::string& file) {
  ParsedRuleFile parsed = ParseRuleFileProblems(text, file);
  // Problems are in file order, so the front one is the earliest; the rules that were read well
  // are dropped with the rest.
  if (!parsed.problems.empty()) return parsed.problems.front().error;
  return std::move(parsed.rules);
}

}  // namespace vigilon::rules
