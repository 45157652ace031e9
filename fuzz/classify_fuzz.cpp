// Classifies arbitrary bytes as one log line. Classification must finish without a
// crash, every text it returns must lie inside the line, and the copying form must agree
// with the fast path.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "classify/classifier.h"

namespace {

bool Inside(std::string_view part, std::string_view whole) {
  if (part.empty()) return true;
  return part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vigilon::classify::CompileRules();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  const auto match = vigilon::classify::Classify(line);
  const auto copy = vigilon::classify::ParseLine(line);
  if (match.has_value() != copy.has_value()) std::abort();
  if (!match) return 0;
  if (!Inside(match->user, line) || !Inside(match->ip_address, line)) std::abort();
  if (copy->Type != vigilon::classify::RuleName(match->kind) || copy->Username != match->user ||
      copy->IPAddress != match->ip_address) {
    std::abort();
  }
  return 0;
}
