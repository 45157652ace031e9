#include "classify/pattern_matcher.h"

#include <string.h>  // memchr

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>

#include "classify/first_in_set.h"
#include "classify/required_text.h"
#include "classify/same_bytes.h"
#include "common/ascii.h"

namespace vigilon::classify {

namespace {

// How rarely a character appears in log messages, roughly: punctuation least often.
int Rarity(char c) {
  if (c == ' ') return 0;
  if (c >= 'a' && c <= 'z') return 1;
  if (IsAsciiDigit(c)) return 2;
  if (c >= 'A' && c <= 'Z') return 3;
  return 4;
}

std::size_t RarestPosition(std::string_view text) {
  std::size_t rarest = 0;
  for (std::size_t i = 1; i < text.size(); ++i) {
    if (Rarity(text[i]) > Rarity(text[rarest])) rarest = i;
  }
  return rarest;
}

// Whether `text` holds `needle`, looking first for the needle's rarest character.
bool Holds(std::string_view text, std::string_view needle, std::size_t rarest) {
  if (needle.empty()) return true;
  if (needle.size() > text.size()) return false;
  const char wanted = needle[rarest];
  std::size_t from = rarest;
  const std::size_t last = text.size() - needle.size() + rarest;  // last place for `wanted`
  while (from <= last) {
    const void* hit = ::memchr(text.data() + from, wanted, last + 1 - from);
    if (hit == nullptr) return false;
    const auto at = static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
    if (SameBytes(text.data() + at - rarest, needle.data(), needle.size())) return true;
    from = at + 1;
  }
  return false;
}

// The patterns compiled elsewhere already; failing to compile them again is a defect.
[[noreturn]] void BrokenSet() {
  std::fputs("the set of classification rules without a fixed text does not compile\n", stderr);
  std::abort();
}

}  // namespace

PatternMatcher::PatternMatcher(std::vector<Rule> rules)
    : rules_(std::move(rules)),
      quick_(rules_.size()),
      prefixes_(rules_.size()),
      checks_(rules_.size()) {
  std::vector<RequiredText> required;
  // For each text required by rules without a prefix, of how many of them.
  std::map<std::string, int> rules_holding;
  for (std::uint32_t i = 0; i < rules_.size(); ++i) {
    quick_[i] = BacktrackingMatcher::CompileLike(*rules_[i].pattern);
    required.push_back(FindRequiredText(rules_[i].pattern->pattern()));
    if (!required[i].prefix.empty()) continue;
    for (const std::string& text :
         std::set<std::string>(required[i].inner.begin(), required[i].inner.end())) {
      ++rules_holding[text];
    }
  }
  for (std::uint32_t i = 0; i < rules_.size(); ++i) {
    RequiredText& text = required[i];
    // The longest text held beyond the one the rule is found by, looked for before the
    // rule is tried (the texts come longest first).
    auto check = [&](const std::string& found_by) {
      for (const std::string& inner : text.inner) {
        if (inner != found_by) {
          checks_[i] = Text::Of(inner);
          return;
        }
      }
    };
    if (!text.prefix.empty()) {
      by_first_byte_[static_cast<unsigned char>(text.prefix[0])].push_back(i);
      check(text.prefix);
      prefixes_[i] = std::move(text.prefix);
      continue;
    }
    if (text.inner.empty()) {
      without_text_.push_back(i);
      continue;
    }
    // The text most rules need, the longest of those: one search then serves them all.
    const std::string& chosen = *std::max_element(
        text.inner.begin(), text.inner.end(), [&](const std::string& a, const std::string& b) {
          const int shared_a = rules_holding[a];
          const int shared_b = rules_holding[b];
          return shared_a != shared_b ? shared_a < shared_b : a.size() < b.size();
        });
    check(chosen);
    auto same = std::find_if(inner_texts_.begin(), inner_texts_.end(),
                             [&](const InnerText& inner) { return inner.text.text == chosen; });
    if (same == inner_texts_.end())
      same = inner_texts_.insert(inner_texts_.end(), {Text::Of(chosen), {}});
    same->rules.push_back(i);
  }
  if (without_text_.empty()) return;
  set_ = std::make_unique<re2::RE2::Set>(rules_[without_text_[0]].pattern->options(),
                                         re2::RE2::ANCHOR_START);
  for (std::uint32_t rule : without_text_) {
    if (set_->Add(rules_[rule].pattern->pattern(), nullptr) < 0) BrokenSet();
  }
  if (!set_->Compile()) BrokenSet();
}

PatternMatcher::Text PatternMatcher::Text::Of(std::string text) {
  const std::size_t rarest = RarestPosition(text);
  return {std::move(text), rarest};
}

bool PatternMatcher::Text::HeldBy(std::string_view message) const {
  return Holds(message, text, rarest);
}

bool PatternMatcher::Captures(std::uint32_t rule, std::string_view message,
                              re2::StringPiece* groups, bool& quick_gave_up) const {
  if (!checks_[rule].HeldBy(message)) return false;
  const Rule& r = rules_[rule];
  // A message that made one search give up is one made to; RE2 alone tries the rest.
  const BacktrackingMatcher* quick = quick_gave_up ? nullptr : quick_[rule].get();
  return MatchAtStart(quick, *r.pattern, message, groups, r.groups, quick_gave_up);
}

std::optional<std::uint32_t> PatternMatcher::FirstWithoutText(std::string_view message) const {
  if (!set_) return std::nullopt;
  const std::optional<int> first = FirstInSet(
      *set_, static_cast<int>(without_text_.size()),
      [this](int i) -> const re2::RE2& {
        return *rules_[without_text_[static_cast<std::size_t>(i)]].pattern;
      },
      message);
  if (!first) return std::nullopt;
  return without_text_[static_cast<std::size_t>(*first)];
}

std::optional<std::size_t> PatternMatcher::FirstMatch(std::string_view message,
                                                      re2::StringPiece* groups) const {
  // The rules whose fixed text the message has, in rule order: a few, kept sorted as
  // they come.
  std::array<std::uint32_t, kMaxCandidates> candidates;
  std::size_t count = 0;
  bool overflowed = false;
  auto add = [&](std::uint32_t rule) {
    if (count == candidates.size()) {
      overflowed = true;
      return;
    }
    std::size_t at = count++;
    for (; at > 0 && candidates[at - 1] > rule; --at) candidates[at] = candidates[at - 1];
    candidates[at] = rule;
  };
  if (!message.empty()) {
    for (std::uint32_t rule : by_first_byte_[static_cast<unsigned char>(message[0])]) {
      if (BeginsWith(message, prefixes_[rule])) add(rule);
    }
  }
  for (const InnerText& inner : inner_texts_) {
    if (!inner.text.HeldBy(message)) continue;
    for (std::uint32_t rule : inner.rules) add(rule);
  }
  // So many rules to try that they do not fit: every rule in turn, in order.
  if (overflowed) return FirstOfAll(message, groups);
  const std::optional<std::uint32_t> without_text = set_ ? FirstWithoutText(message) : std::nullopt;
  bool quick_gave_up = false;
  for (std::size_t i = 0; i < count; ++i) {
    if (without_text && *without_text < candidates[i]) break;
    if (Captures(candidates[i], message, groups, quick_gave_up)) return candidates[i];
  }
  if (without_text && Captures(*without_text, message, groups, quick_gave_up)) {
    return *without_text;
  }
  return std::nullopt;
}

std::optional<std::size_t> PatternMatcher::FirstOfAll(std::string_view message,
                                                      re2::StringPiece* groups) const {
  bool quick_gave_up = false;
  for (std::uint32_t rule = 0; rule < rules_.size(); ++rule) {
    if (Captures(rule, message, groups, quick_gave_up)) return rule;
  }
  return std::nullopt;
}

}  // namespace vigilon::classify
