// Error values: a message text, possibly wrapping another error whose message then
// follows the outer text after ": ".
#pragma once

#include <fmt/format.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace vigilon {

class Error {
 public:
  explicit Error(std::string message) : message_(std::move(message)) {}

  // "outer: inner", the form of an error that wraps another.
  static Error Wrap(std::string_view outer, const Error& inner) {
    return Error(std::string(outer) + ": " + inner.message_);
  }

  const std::string& message() const { return message_; }
  bool operator==(const Error&) const = default;

 private:
  std::string message_;
};

// Outcome of an operation that returns nothing but may fail: empty means success.
using Status = std::optional<Error>;

// Outcome of an operation that returns a value or fails.
template <class T>
class Result {
 public:
  Result(T value) : v_(std::move(value)) {}      // NOLINT(google-explicit-constructor)
  Result(Error error) : v_(std::move(error)) {}  // NOLINT(google-explicit-constructor)

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() { return std::get<0>(v_); }
  const T& value() const { return std::get<0>(v_); }
  T& operator*() { return value(); }
  const T& operator*() const { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  const Error& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};

}  // namespace vigilon

template <>
struct fmt::formatter<vigilon::Error> : fmt::formatter<std::string_view> {
  template <class Context>
  auto format(const vigilon::Error& e, Context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.message(), ctx);
  }
};
