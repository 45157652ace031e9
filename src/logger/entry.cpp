/*
 * Turns a level or a field value into printable text for the formatters, by table lookup or by a
 * visit of the variant.
 */
#include "logger/entry.h"

#include <array>

#include "logger/time_text.h"

namespace vigilon::logger {
namespace {

template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
// Needed by clang 14, which does not deduce aggregate bases by itself.
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

}  // namespace

std::string_view LevelName(Level level) {
  static constexpr std::array<std::string_view, 7> kNames = {"panic", "fatal", "error", "warning",
                                                             "info",  "debug", "trace"};
  // The cast is to an unsigned number, so one upper bound check covers each possible value: 3
  // gives "warning", 7 gives "unknown".
  const auto index = static_cast<std::uint32_t>(level);
  return index < kNames.size() ? kNames[index] : "unknown";
}

std::string FieldText(const FieldValue& value) {
  // The named types win over the generic lambda, which is left with bool, the two integer types
  // and double.
  return std::visit(Overloaded{
                        [](const std::string& text) { return text; },
                        [](const TimeValue& time) { return TimeValueText(time); },
                        [](const Error& error) { return error.message(); },
                        [](const auto& other) { return fmt::format("{}", other); },
                    },
                    value);
}

}  // namespace vigilon::logger
