// A small record with one field of each kind, bound the way the configuration readers
// bind theirs, for the decoding tests.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "yaml/binding.h"

namespace vigilon::yaml {

// Durations are counted in nanoseconds, so one second is 10^9.
constexpr std::int64_t kSecond = 1'000'000'000;
constexpr std::int64_t kHour = 3600 * kSecond;

struct Inner {
  std::string level;
  std::int64_t max_age = 0;
  bool operator==(const Inner&) const = default;
};

struct Record {
  Inner log;
  std::string address;
  std::int64_t port = 0;
  bool insecure = false;
  bool operator==(const Record&) const = default;
};

// GoogleTest finds this overload through the namespace of Record and uses it to print records when
// a comparison fails.
inline void PrintTo(const Record& r, std::ostream* os) {
  *os << "{log: {level: '" << r.log.level << "', max_age: " << r.log.max_age << "}, address: '"
      << r.address << "', port: " << r.port << ", insecure: " << r.insecure << "}";
}

// Every value differs from the one a plain Record starts with, so a field that was reset shows up
// in a comparison.
inline Record Defaults() { return Record{{"debug", 168 * kHour}, "127.0.0.1", 8080, true}; }

// The binding is given pointers into r, so r must stay in place for as long as the binding is
// used.
inline Binding Bind(Record& r) {
  Binding binding("test.Record");
  binding
      .Mapping(
          "log",
          Binding("test.Inner").Text("level", &r.log.level).Duration("max_age", &r.log.max_age))
      .Text("address", &r.address)
      .Int64("port", &r.port)
      .Bool("insecure", &r.insecure);
  return binding;
}

}  // namespace vigilon::yaml
