#include "classify/builtin_matcher.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "classify/field_finder.h"
#include "classify/first_in_set.h"
#include "classify/same_bytes.h"

namespace vigilon::classify {

namespace {

// Latin-1: every byte is one character, so invalid UTF-8 still matches byte by byte.
re2::RE2::Options PatternOptions() {
  re2::RE2::Options options(re2::RE2::Latin1);
  return options;
}

// What follows the user group in a sudo rule text, as a pattern without captures.
std::unique_ptr<re2::RE2> SudoTail(const EventRow& row) {
  const std::size_t at = row.pattern_text.find(kSudoUser);
  if (at == std::string_view::npos) return nullptr;
  re2::RE2::Options options = PatternOptions();
  options.set_never_capture(true);
  return std::make_unique<re2::RE2>(std::string(row.pattern_text.substr(at + kSudoUser.size())),
                                    options);
}

int GroupNumber(const re2::RE2& pattern, const std::string& name) {
  const auto& groups = pattern.NamedCapturingGroups();
  auto it = groups.find(name);
  return it == groups.end() ? 0 : it->second;
}

// The patterns are constants: failing to compile them is a defect of this file.
[[noreturn]] void BrokenRule(std::string_view name) {
  std::fprintf(stderr, "classification rule %.*s does not compile\n", static_cast<int>(name.size()),
               name.data());
  std::abort();
}

// Every sudo rule's message holds this text, which other messages seldom do.
constexpr std::string_view kSudoMark = "TTY=";

// The SSH and su rules begin with their field shape's prefix, and no prefix begins
// another, so at most one of these rules can match a message.
static_assert(
    [] {
      for (const EventRow& row : kEventTable) {
        if (row.fields.form == FieldShape::kSudo) {
          if (row.pattern_text.find(kSudoMark) == std::string_view::npos) return false;
          continue;
        }
        for (const EventRow& other : kEventTable) {
          if (other.fields.form != FieldShape::kSudo && &other != &row &&
              other.fields.prefix.starts_with(row.fields.prefix)) {
            return false;
          }
        }
      }
      return true;
    }(),
    "every sudo rule holds the sudo mark, and the prefixes of the other rules exclude each other");

static_assert(
    [] {
      std::array<int, 256> prefixes{};
      for (const EventRow& row : kEventTable) {
        if (row.fields.form != FieldShape::kSudo) {
          ++prefixes[static_cast<unsigned char>(row.fields.prefix[0])];
        }
      }
      for (int n : prefixes) {
        if (n > 2) return false;
      }
      return true;
    }(),
    "no more than two prefixes of the SSH and su rules begin with the same byte");

// The SSH and su rules by the first byte of their prefix, in rule order; no more than
// two prefixes begin with the same byte.
using Candidates = std::array<const EventRow*, 2>;
constexpr std::array<Candidates, 256> kByFirstByte = [] {
  std::array<Candidates, 256> table{};
  // Counted apart: a pointer's test for null is not a constant expression to every
  // compiler (g++ 12 with the address sanitizer).
  std::array<std::size_t, 256> taken{};
  for (const EventRow& row : kEventTable) {
    if (row.fields.form == FieldShape::kSudo) continue;
    const auto first = static_cast<unsigned char>(row.fields.prefix[0]);
    table[first][taken[first]++] = &row;
  }
  return table;
}();

// The row of the one SSH or su rule whose prefix begins the message, or null. (A row
// rather than an optional kind: the optional went back and forth through memory.)
const EventRow* RuleByPrefix(std::string_view message) {
  if (message.empty()) return nullptr;
  for (const EventRow* row : kByFirstByte[static_cast<unsigned char>(message[0])]) {
    if (row == nullptr) break;
    if (BeginsWith(message, row->fields.prefix)) return row;
  }
  return nullptr;
}

std::string_view View(const re2::StringPiece& piece) {
  return piece.data() == nullptr ? std::string_view()
                                 : std::string_view(piece.data(), piece.size());
}

}  // namespace

const BuiltinMatcher& BuiltinMatcher::Instance() {
  static const BuiltinMatcher matcher;
  return matcher;
}

BuiltinMatcher::BuiltinMatcher() : set_(PatternOptions(), re2::RE2::ANCHOR_START) {
  for (const EventRow& row : kEventTable) {
    Rule& r = rules_[static_cast<std::size_t>(row.kind)];
    const std::string text(row.pattern_text);
    r.pattern = std::make_unique<re2::RE2>(text, PatternOptions());
    r.quick = BacktrackingMatcher::CompileLike(*r.pattern);
    r.user_group = GroupNumber(*r.pattern, "user");
    r.address_group = GroupNumber(*r.pattern, "ipAddress");
    if (row.fields.form == FieldShape::kSudo) {
      r.sudo_tail = SudoTail(row);
      if (r.sudo_tail == nullptr || !r.sudo_tail->ok()) BrokenRule(row.rule_name);
    }
    // Set indices follow RuleKind, so the smallest matching index is the first rule.
    const int index = set_.Add(text, nullptr);
    if (!r.pattern->ok() || r.user_group == 0 || r.address_group >= kMaxGroups ||
        r.user_group >= kMaxGroups || index != static_cast<int>(row.kind)) {
      BrokenRule(row.rule_name);
    }
  }
  if (!set_.Compile()) BrokenRule("set");
}

std::optional<Match> BuiltinMatcher::Classify(std::string_view message) const {
  if (message.find(kSudoMark) != std::string_view::npos) return ClassifyWithPatterns(message);
  // No sudo rule matches: the first matching rule is the one the prefix names, if any.
  const EventRow* row = RuleByPrefix(message);
  if (row == nullptr) return std::nullopt;
  return FindFields(row->kind, message, nullptr);
}

std::optional<Match> BuiltinMatcher::ClassifyWithPatterns(std::string_view message) const {
  const std::optional<RuleKind> kind = FirstMatchingRule(message);
  if (!kind) return std::nullopt;
  if (auto match = FindFields(*kind, message, rule(*kind).sudo_tail.get())) return match;
  return ExtractWithPattern(*kind, message);
}

std::optional<RuleKind> BuiltinMatcher::FirstMatchingRule(std::string_view message) const {
  const std::optional<int> first = FirstInSet(
      set_, static_cast<int>(kRuleKinds.size()),
      [this](int i) -> const re2::RE2& { return *rules_[static_cast<std::size_t>(i)].pattern; },
      message);
  if (!first) return std::nullopt;
  return static_cast<RuleKind>(*first);
}

std::optional<Match> BuiltinMatcher::ExtractWithPattern(RuleKind kind,
                                                        std::string_view message) const {
  const Rule& r = rule(kind);
  // Only the groups up to the last one read: fewer groups, less work for the matcher.
  const int count = std::max(r.user_group, r.address_group) + 1;
  std::array<re2::StringPiece, kMaxGroups> groups;
  bool quick_gave_up = false;
  if (!MatchAtStart(r.quick.get(), *r.pattern, message, groups.data(), count, quick_gave_up)) {
    return std::nullopt;
  }
  Match match{kind, View(groups[r.user_group]), {}};
  if (r.address_group != 0) match.ip_address = View(groups[r.address_group]);
  return match;
}

}  // namespace vigilon::classify
