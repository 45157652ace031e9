#include "classify/pattern_matcher.h"

#include <string.h>  // memchr

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "classify/required_text.h"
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
  if (needle.size() > text.size()) return false;
  const char wanted = needle[rarest];
  std::size_t from = rarest;
  const std::size_t last = text.size() - needle.size() + rarest;  // last place for `wanted`
  while (from <= last) {
    const void* hit = ::memchr(text.data() + from, wanted, last + 1 - from);
    if (hit == nullptr) return false;
    const auto at = static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
    if (text.compare(at - rarest, needle.size(), needle) == 0) return true;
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
    : rules_(std::move(rules)), prefixes_(rules_.size()) {
  for (std::uint32_t i = 0; i < rules_.size(); ++i) {
    RequiredText required = FindRequiredText(rules_[i].pattern->pattern());
    if (!required.prefix.empty()) {
      by_first_byte_[static_cast<unsigned char>(required.prefix[0])].push_back(i);
      prefixes_[i] = std::move(required.prefix);
    } else if (!required.inner.empty()) {
      auto same =
          std::find_if(inner_texts_.begin(), inner_texts_.end(),
                       [&](const InnerText& inner) { return inner.text == required.inner; });
      if (same == inner_texts_.end()) {
        const std::size_t rarest = RarestPosition(required.inner);
        same = inner_texts_.insert(inner_texts_.end(), {std::move(required.inner), rarest, {}});
      }
      same->rules.push_back(i);
    } else {
      without_text_.push_back(i);
    }
  }
  if (without_text_.empty()) return;
  set_ = std::make_unique<re2::RE2::Set>(rules_[without_text_[0]].pattern->options(),
                                         re2::RE2::ANCHOR_START);
  for (std::uint32_t rule : without_text_) {
    if (set_->Add(rules_[rule].pattern->pattern(), nullptr) < 0) BrokenSet();
  }
  if (!set_->Compile()) BrokenSet();
}

bool PatternMatcher::Captures(std::uint32_t rule, std::string_view message,
                              re2::StringPiece* groups) const {
  const Rule& r = rules_[rule];
  return r.pattern->Match(re2::StringPiece(message.data(), message.size()), 0, message.size(),
                          re2::RE2::ANCHOR_START, groups, r.groups);
}

std::optional<std::uint32_t> PatternMatcher::FirstWithoutText(std::string_view message) const {
  if (!set_) return std::nullopt;
  thread_local std::vector<int> matched;
  re2::RE2::Set::ErrorInfo error;
  const re2::StringPiece text(message.data(), message.size());
  if (set_->Match(text, &matched, &error)) {
    return without_text_[static_cast<std::size_t>(
        *std::min_element(matched.begin(), matched.end()))];
  }
  if (error.kind == re2::RE2::Set::kNoError) return std::nullopt;
  // The set's DFA gave up (its memory budget ran out on an unusual message); the single
  // patterns fall back to slower engines that always finish.
  for (std::uint32_t rule : without_text_) {
    if (rules_[rule].pattern->Match(text, 0, text.size(), re2::RE2::ANCHOR_START, nullptr, 0)) {
      return rule;
    }
  }
  return std::nullopt;
}

std::optional<std::size_t> PatternMatcher::FirstMatch(std::string_view message,
                                                      re2::StringPiece* groups) const {
  // The rules whose fixed text the message has, in rule order.
  thread_local std::vector<std::uint32_t> candidates;
  candidates.clear();
  if (!message.empty()) {
    for (std::uint32_t rule : by_first_byte_[static_cast<unsigned char>(message[0])]) {
      if (message.starts_with(prefixes_[rule])) candidates.push_back(rule);
    }
  }
  const auto with_prefix = static_cast<std::ptrdiff_t>(candidates.size());
  for (const InnerText& inner : inner_texts_) {
    if (Holds(message, inner.text, inner.rarest)) {
      candidates.insert(candidates.end(), inner.rules.begin(), inner.rules.end());
    }
  }
  if (with_prefix != static_cast<std::ptrdiff_t>(candidates.size())) {
    std::sort(candidates.begin() + with_prefix, candidates.end());
    std::inplace_merge(candidates.begin(), candidates.begin() + with_prefix, candidates.end());
  }
  const std::optional<std::uint32_t> without_text = FirstWithoutText(message);
  for (std::uint32_t rule : candidates) {
    if (without_text && *without_text < rule) break;
    if (Captures(rule, message, groups)) return rule;
  }
  if (without_text && Captures(*without_text, message, groups)) return *without_text;
  return std::nullopt;
}

}  // namespace vigilon::classify
