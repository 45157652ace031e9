// Which time stamps the header of a log line may begin with: a choice of the
// configuration, read by the classifier.
#pragma once

#include <array>

#include "common/choice.h"

namespace vigilon::classify {

enum class Timestamps {
  kTraditional,  // "Mar  3 10:15:01": the header of kHeaderPattern
  kRfc3339,      // "2026-03-03T10:15:01.123456+00:00" (see rfc3339_stamp.h)
  kAny,          // either
};

// Their names in the configuration and on command lines.
inline constexpr std::array<Choice<Timestamps>, 3> kTimestampsNames = {{
    {"traditional", Timestamps::kTraditional},
    {"rfc3339", Timestamps::kRfc3339},
    {"any", Timestamps::kAny},
}};

}  // namespace vigilon::classify
