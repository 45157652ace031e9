// The first of several patterns that matches at the start of a message, found with one
// pass of an RE2::Set over it.
#pragma once

#include <re2/re2.h>
#include <re2/set.h>

#include <algorithm>
#include <optional>
#include <string_view>
#include <vector>

namespace vigilon::classify {

// The smallest index of `set` whose pattern matches at the start of `message`. Where the
// set's DFA gives up (its memory budget ran out on an unusual message), the patterns are
// tried one by one, `pattern(i)` for i in [0, count), with engines that always finish.
template <class PatternAt>
std::optional<int> FirstInSet(const re2::RE2::Set& set, int count, const PatternAt& pattern,
                              std::string_view message) {
  thread_local std::vector<int> matched;
  re2::RE2::Set::ErrorInfo error;
  const re2::StringPiece text(message.data(), message.size());
  if (set.Match(text, &matched, &error)) return *std::min_element(matched.begin(), matched.end());
  if (error.kind == re2::RE2::Set::kNoError) return std::nullopt;
  for (int i = 0; i < count; ++i) {
    const re2::RE2& one = pattern(i);
    if (one.Match(text, 0, text.size(), re2::RE2::ANCHOR_START, nullptr, 0)) return i;
  }
  return std::nullopt;
}

}  // namespace vigilon::classify
