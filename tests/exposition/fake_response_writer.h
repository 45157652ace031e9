// A response writer that records the reply in memory, for tests of handlers.
#pragma once

#include <string>
#include <string_view>

#include "http/handler.h"

namespace vigilon::exposition::testing {

class FakeResponseWriter : public http::ResponseWriter {
 public:
  http::Headers& Header() override { return headers; }
  void WriteHeader(int code) override {
    if (status == 0) status = code;
  }
  Status Write(std::string_view data) override {
    if (status == 0) status = 200;
    ++writes;
    if (fail_writes) return Error("client went away");
    body += data;
    return std::nullopt;
  }

  http::Headers headers;
  int status = 0;  // 0 until the status is sent
  std::string body;
  int writes = 0;
  bool fail_writes = false;
};

}  // namespace vigilon::exposition::testing
