// Decodes arbitrary bytes onto a record with a field of every kind. Decoding must
// finish without a crash, and a document refused as a whole must change nothing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "yaml/binding.h"
#include "yaml/scalar.h"

namespace {

struct Record {
  std::string level = "debug";
  std::int64_t max_age = 604800000000000;
  std::string address = "127.0.0.1";
  std::int64_t port = 8080;
  bool insecure = true;
  bool operator==(const Record&) const = default;
};

vigilon::yaml::Binding Bind(Record& r) {
  vigilon::yaml::Binding binding("fuzz.Record");
  binding
      .Mapping("log", vigilon::yaml::Binding("fuzz.Inner")
                          .Text("level", &r.level)
                          .Duration("max_age", &r.max_age))
      .Text("address", &r.address)
      .Int64("port", &r.port)
      .Bool("insecure", &r.insecure);
  return binding;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  vigilon::yaml::ResolveScalar("?", text);

  for (auto mode : {vigilon::yaml::NoDocument::kSucceed, vigilon::yaml::NoDocument::kEof}) {
    Record record;
    const vigilon::Status status = vigilon::yaml::Decode(text, Bind(record), mode);
    if (status && !status->message().starts_with("yaml: unmarshal errors:") &&
        !(record == Record{})) {
      std::abort();
    }
  }
  return 0;
}
