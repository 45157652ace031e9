/*
 * Turns rule definitions into an immutable set and classifies log lines with it. Build puts the
 * built-in rows before the caller's rules, passes each through one Checker in that order, then
 * fixes the order of the families and lays out labels and patterns by rule index. That index ties
 * everything together: the rule list, the compiled labels and the number in a match all use it.
 * Classification strips the header, tries the built-in matcher, and turns to the patterns only
 * when that finds nothing. Building stops at the first error, and no set is returned then.
 */
#include "classify/rule_set.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "classify/builtin_matcher.h"
#include "classify/names.h"
#include "classify/pattern_matcher.h"
#include "classify/repeated_message.h"
#include "classify/syslog_header.h"

namespace vigilon::classify {

namespace {

// The ten rows of the event table as rules.
std::vector<RuleDefinition> BuiltinRules() {
  std::vector<RuleDefinition> rules;
  for (const EventRow& row : kEventTable) {
    const Origin origin{kBuiltIn, 0};
    RuleDefinition& rule = rules.emplace_back();
    rule.name = row.rule_name;
    rule.pattern = row.pattern_text;
    rule.family = row.metric_name;
    rule.help = row.help;
    // The user must stay first and the address second: ClassifyMessage writes these two values to
    // slots 0 and 1 without looking at label names.
    rule.labels.push_back({std::string(kUserLabel), "user", "", origin});
    if (row.labels == Labels::kUserAndAddress) {
      rule.labels.push_back({std::string(kAddressLabel), "ipAddress", "", origin});
    }
    rule.origin = rule.pattern_origin = rule.family_origin = rule.help_origin = origin;
  }
  return rules;
}

// Latin-1: every byte is one character, so invalid UTF-8 still matches byte by byte.
re2::RE2::Options PatternOptions() {
  re2::RE2::Options options(re2::RE2::Latin1);
  // A refused pattern is reported through the Status that Check returns, so RE2 need not log it as
  // well.
  options.set_log_errors(false);
  return options;
}

std::string Join(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
  return text.empty() ? "none" : text;
}

std::vector<std::string> LabelNames(const RuleDefinition& rule) {
  std::vector<std::string> names;
  for (const LabelDefinition& label : rule.labels) names.push_back(label.name);
  return names;
}

// Checks the rules one by one, in rule order, and derives their families.
class Checker {
 public:
  // Must be called once per rule, in rule order, since a rule's index is the number of calls
  // before it. An error ends the run: names and origins recorded up to then are not taken back.
  Status Check(const RuleDefinition& rule) {
    const auto index = static_cast<std::uint32_t>(origins_.size());
    origins_.push_back(rule.origin.Text());
    auto problem = [&](const Origin& at, std::string what) {
      return Error(fmt::format("{}: rule {}: {}", at.Text(), rule.name, what));
    };
    if (!IsRuleName(rule.name)) {
      return Error(
          fmt::format("{}: rule name \"{}\" is not lower camel case (a-z, then "
                      "letters and digits)",
                      rule.origin.Text(), rule.name));
    }
    // The emplace leaves an existing entry alone, so on a duplicate it yields the index of the
    // earlier rule, whose origin goes into the message. Built-in rules are checked first, so a
    // later rule cannot take one of their names.
    if (auto [taken, fresh] = rule_names_.emplace(rule.name, index); !fresh) {
      return problem(rule.origin, fmt::format("a rule of this name is defined already ({})",
                                              origins_[taken->second]));
    }
    if (auto why = FamilyNameProblem(rule.family)) {
      return problem(rule.family_origin, fmt::format("family \"{}\": {}", rule.family, *why));
    }
    // Matched fills label_values by index, and that array has kMaxLabels slots; this limit keeps
    // its writes inside.
    if (rule.labels.size() > kMaxLabels) {
      return problem(rule.origin, fmt::format("{} labels; a family has at most {}",
                                              rule.labels.size(), kMaxLabels));
    }
    // Kept in the member so that the label checks can ask for its groups and Build can take it
    // afterwards; the next Check replaces it.
    pattern_ = std::make_unique<re2::RE2>(rule.pattern, PatternOptions());
    if (!pattern_->ok()) return problem(rule.pattern_origin, "pattern: " + pattern_->error());
    std::set<std::string_view> seen;
    for (const LabelDefinition& label : rule.labels) {
      if (!IsLabelName(label.name)) {
        return problem(label.origin, fmt::format("label name \"{}\" is not lower snake case "
                                                 "(a-z, then a-z, 0-9 and _)",
                                                 label.name));
      }
      if (!seen.insert(label.name).second) {
        return problem(label.origin, fmt::format("label {} is given twice", label.name));
      }
      // An empty group means a fixed value and needs no lookup. For the others this check
      // guarantees that the lookup by name in Build finds a number.
      if (!label.group.empty() && !pattern_->NamedCapturingGroups().contains(label.group)) {
        return problem(label.origin, fmt::format("label {}: the pattern has no group named {}",
                                                 label.name, label.group));
      }
    }
    // Comes last, so that a rule refused for its own faults never founds a family.
    return CheckFamily(rule, index, problem);
  }

  // Every family has a help text.
  Status Finish(const std::vector<RuleDefinition>& rules) const {
    // Can only run after the last Check, because any rule of a family may bring the help. The map
    // is sorted, so with several families lacking one, the first by name is reported.
    for (const auto& [name, family] : by_name_) {
      if (!families_[family.index].help.empty()) continue;
      const RuleDefinition& first = rules[family.first_rule];
      return Error(fmt::format("{}: rule {}: family {} needs a help text (help:)",
                               first.family_origin.Text(), first.name, name));
    }
    return std::nullopt;
  }

  // The pattern compiled by the last Check.
  std::unique_ptr<re2::RE2> TakePattern() { return std::move(pattern_); }
  // In the order in which a rule first counts in them.
  std::vector<FamilyDefinition>& families() { return families_; }
  std::uint32_t family_of(const RuleDefinition& rule) const {
    return by_name_.at(rule.family).index;
  }

 private:
  struct Family {
    std::uint32_t index;       // into families_
    std::uint32_t first_rule;  // whose label names are the family's
    std::uint32_t help_rule;   // that gave the help text
  };

  template <class Problem>
  Status CheckFamily(const RuleDefinition& rule, std::uint32_t index, const Problem& problem) {
    const auto families = static_cast<std::uint32_t>(families_.size());
    // The index is the size of families_ before the push below, so the two must stay together. For
    // a new family this rule stands as the source of both labels and help, even if its help is
    // still empty.
    auto [at, fresh] = by_name_.emplace(rule.family, Family{families, index, index});
    if (fresh) {
      families_.push_back({rule.family, rule.help, LabelNames(rule)});
      return std::nullopt;
    }
    Family& known = at->second;
    FamilyDefinition& family = families_[known.index];
    const std::vector<std::string> given = LabelNames(rule);
    // Compared as sets, so order does not matter: labels a, b and labels b, a agree, and Build
    // later puts them in the family's order. Check has already refused duplicates, so equal sets
    // also mean equal counts.
    if (std::set<std::string>(family.label_names.begin(), family.label_names.end()) !=
        std::set<std::string>(given.begin(), given.end())) {
      return problem(
          rule.family_origin,
          fmt::format("family {} has the labels {} ({}); this rule gives it {}", rule.family,
                      Join(family.label_names), origins_[known.first_rule], Join(given)));
    }
    if (rule.help.empty()) return std::nullopt;
    if (family.help.empty()) {
      // The first help that is not empty becomes the family's; later rules must repeat it exactly
      // or leave theirs empty.
      family.help = rule.help;
      known.help_rule = index;
    } else if (family.help != rule.help) {
      return problem(rule.help_origin,
                     fmt::format("family {} has the help \"{}\" ({}); this rule gives it \"{}\"",
                                 rule.family, family.help, origins_[known.help_rule], rule.help));
    }
    return std::nullopt;
  }

  std::vector<std::string> origins_;  // of the rules checked, by index
  std::map<std::string, std::uint32_t> rule_names_;
  std::map<std::string, Family> by_name_;
  std::vector<FamilyDefinition> families_;
  std::unique_ptr<re2::RE2> pattern_;
};

}  // namespace

std::string Origin::Text() const { return line > 0 ? fmt::format("{}:{}", file, line) : file; }

RuleSet::RuleSet() : builtin_matcher_(BuiltinMatcher::Instance()) {}

// Defined here because the header only declares PatternMatcher, and unique_ptr needs the complete
// type to delete it.
RuleSet::~RuleSet() = default;

Result<std::shared_ptr<const RuleSet>> RuleSet::Build(std::vector<RuleDefinition> more) {
  std::vector<RuleDefinition> definitions = BuiltinRules();
  definitions.insert(definitions.end(), std::make_move_iterator(more.begin()),
                     std::make_move_iterator(more.end()));

  // The constructor is private, so make_shared could not call it. The set stays mutable only until
  // it is returned.
  std::shared_ptr<RuleSet> set(new RuleSet());
  Checker checker;
  std::vector<std::unique_ptr<re2::RE2>> patterns;
  for (std::uint32_t i = 0; i < definitions.size(); ++i) {
    if (Status error = checker.Check(definitions[i])) return *error;
    patterns.push_back(checker.TakePattern());
  }
  if (Status error = checker.Finish(definitions)) return *error;

  // The families of the ten first, in their listing order, then the others as they come.
  // Each of the ten has a family of its own, derived in the order of RuleKind.
  std::vector<FamilyDefinition>& derived = checker.families();
  // If the listing began with the kind numbered 3, listed[3] would be 0 and families_[0] a copy of
  // derived[3].
  std::vector<std::uint32_t> listed(derived.size());  // by derived index: the listed one
  for (RuleKind kind : kListingOrder) {
    listed[static_cast<std::size_t>(kind)] = static_cast<std::uint32_t>(set->families_.size());
    set->families_.push_back(derived[static_cast<std::size_t>(kind)]);
  }
  for (std::size_t i = kRuleKinds.size(); i < derived.size(); ++i) {
    listed[i] = static_cast<std::uint32_t>(set->families_.size());
    // Moving the definition out does no harm to family_of, which looks names up in the checker's
    // own map.
    set->families_.push_back(std::move(derived[i]));
  }

  std::vector<PatternMatcher::Rule> matched_by_pattern;
  for (std::uint32_t i = 0; i < definitions.size(); ++i) {
    const RuleDefinition& definition = definitions[i];
    const std::uint32_t family = listed[checker.family_of(definition)];
    RuleSet::Rule& rule = set->rules_.emplace_back(
        Rule{definition.name, definition.pattern, family, {}, definition.origin});
    // Added for the built-in rules too, though it stays empty there, so that compiled_ and rules_
    // share one index.
    Compiled& compiled = set->compiled_.emplace_back();
    // In the family's label order, whatever order the rule gives them in.
    for (const std::string& name : set->families_[family].label_names) {
      // The search always succeeds, as CheckFamily has made sure that the rule has the same label
      // names as its family.
      rule.labels.push_back(
          *std::find_if(definition.labels.begin(), definition.labels.end(),
                        [&](const LabelDefinition& l) { return l.name == name; }));
    }
    // The ten give their user and, where the family has it, address in that order (see
    // BuiltinRules); their hand-made matching finds them.
    if (i < kRuleKinds.size()) {
      set->builtin_[i] = {family, static_cast<std::uint32_t>(rule.labels.size())};
      continue;
    }
    int groups = 1;
    for (const LabelDefinition& label : rule.labels) {
      // RE2 numbers capturing groups from 1, which leaves 0 free to mark a fixed value.
      const int group =
          label.group.empty() ? 0 : patterns[i]->NamedCapturingGroups().at(label.group);
      // Room is needed up to the highest group a label reads: labels from groups 1 and 3 need 4
      // entries, 0 to 3.
      groups = std::max(groups, group + 1);
      compiled.labels.push_back({group, label.group.empty() ? label.value : std::string()});
    }
    compiled.pattern = std::move(patterns[i]);
    set->max_groups_ = std::max(set->max_groups_, groups);
    // The raw pointer stays good while compiled_ grows, since only the unique_ptr moves, not the
    // pattern. Entries are added in rule order, so position k here is the rule k places after the
    // built-in ones.
    matched_by_pattern.push_back({compiled.pattern.get(), groups});
  }
  if (!matched_by_pattern.empty()) {
    set->more_ = std::make_unique<PatternMatcher>(std::move(matched_by_pattern));
  }
  return std::shared_ptr<const RuleSet>(std::move(set));
}

const std::shared_ptr<const RuleSet>& RuleSet::Standard() {
  // A local static is initialized once even when several threads arrive together.
  static const std::shared_ptr<const RuleSet> standard = [] {
    Result<std::shared_ptr<const RuleSet>> built = Build({});
    if (!built) {
      // The ten rules are constants: refusing them is a defect of the event table.
      std::fprintf(stderr, "the built-in rules are refused: %s\n", built.error().message().c_str());
      std::abort();
    }
    return *built;
  }();
  return standard;
}

std::optional<RuleMatch> RuleSet::Classify(std::string_view line, Timestamps accepted) const {
  std::optional<RuleMatch> match(std::in_place);
  if (!Classify(line, accepted, *match)) match.reset();
  return match;
}

std::optional<RuleMatch> RuleSet::ClassifyMessage(std::string_view message) const {
  std::optional<RuleMatch> match(std::in_place);
  if (!ClassifyMessage(message, *match)) match.reset();
  return match;
}

bool RuleSet::Classify(std::string_view line, Timestamps accepted, RuleMatch& match) const {
  match.message_offset = MessageOffset(line, accepted);
  if (match.message_offset == kNoHeader) return false;  // every rule follows the header
  // The substring is a view, so label values taken from it point into the caller's line and last
  // no longer than its bytes.
  return ClassifyMessage(line.substr(match.message_offset), match);
}

bool RuleSet::ClassifyMessage(std::string_view message, RuleMatch& match) const {
  // Reset for each message, because callers may reuse one match.
  match.repeats = 1;
  // Only where more than the ten built-in rules count: with them alone, lines count as
  // their patterns say.
  if (more_ && message.starts_with('m')) {
    if (const std::optional<RepeatedMessage> repeated = UnfoldRepeated(message)) {
      message = repeated->message;
      match.repeats = repeated->times;
    }
  }
  if (const std::optional<Match> builtin = builtin_matcher_.Classify(message)) {
    // The kind serves directly as rule index, since BuiltinRules comes first in the definitions.
    const auto rule = static_cast<std::uint32_t>(builtin->kind);
    match.rule = rule;
    match.family = builtin_[rule].family;
    match.label_count = builtin_[rule].label_count;
    match.label_values[0] = builtin->user;
    // Written even for a family with one label; values() stops at label_count, so the extra slot
    // is not seen.
    match.label_values[1] = builtin->ip_address;
    return true;
  }
  if (!more_) return false;
  // The matchers write every group they are asked for: the room need not be cleared
  // for each message.
  thread_local std::vector<re2::StringPiece> groups;
  // Each thread has one vector for all the rule sets it uses, and it only grows: after a set
  // needing 6 entries, one needing 3 finds 6.
  if (groups.size() < static_cast<std::size_t>(max_groups_)) {
    groups.resize(static_cast<std::size_t>(max_groups_));
  }
  const std::optional<std::size_t> rule = more_->FirstMatch(message, groups.data());
  if (!rule) return false;
  // FirstMatch counts from the first rule after the built-in ones: with ten of those, position 2
  // is rule 12.
  Matched(static_cast<std::uint32_t>(kRuleKinds.size() + *rule), groups.data(), match);
  return true;
}

void RuleSet::Matched(std::uint32_t rule, const re2::StringPiece* groups, RuleMatch& match) const {
  match.rule = rule;
  match.family = rules_[rule].family;
  const std::vector<LabelValue>& labels = compiled_[rule].labels;
  match.label_count = static_cast<std::uint32_t>(labels.size());
  for (std::size_t i = 0; i < labels.size(); ++i) {
    const LabelValue& label = labels[i];
    if (label.group == 0) {
      // A view of the string held in compiled_, so it is valid only while the rule set lives.
      match.label_values[i] = label.fixed;
    } else if (const re2::StringPiece& text = groups[label.group]; text.data() != nullptr) {
      match.label_values[i] = std::string_view(text.data(), text.size());
    } else {
      // A null pointer marks a group that took no part in the match, such as an optional one. The
      // slot is cleared explicitly, or a reused match would show the previous line's value.
      match.label_values[i] = {};
    }
  }
}

}  // namespace vigilon::classify
