// Values chosen by name from a closed list, as configuration keys and flags take them.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/quote.h"

namespace vigilon {

template <class Value>
struct Choice {
  std::string_view name;
  Value value;
};

// The value named `text`; otherwise `KEY: unknown value "TEXT"; allowed values: A, B`.
template <class Value, std::size_t N>
Result<Value> Choose(std::string_view key, std::string_view text,
                     const std::array<Choice<Value>, N>& choices) {
  std::string allowed;
  for (const Choice<Value>& choice : choices) {
    if (choice.name == text) return choice.value;
    if (!allowed.empty()) allowed += ", ";
    allowed += choice.name;
  }
  return Error(std::string(key) + ": unknown value " + Quote(text) +
               "; allowed values: " + allowed);
}

// The name of `value` in `choices`.
template <class Value, std::size_t N>
std::string_view NameOf(Value value, const std::array<Choice<Value>, N>& choices) {
  for (const Choice<Value>& choice : choices) {
    if (choice.value == value) return choice.name;
  }
  return {};
}

}  // namespace vigilon
