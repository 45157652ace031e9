// Which time stamps the header of a log line may begin with: a choice of the
// configuration, read by the classifier.
#pragma once

namespace vigilon::classify {

enum class Timestamps {
  kTraditional,  // "Mar  3 10:15:01": the header of kHeaderPattern
  kRfc3339,      // "2026-03-03T10:15:01.123456+00:00" (see rfc3339_stamp.h)
  kAny,          // either
};

}  // namespace vigilon::classify
