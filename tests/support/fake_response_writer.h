// A response writer for handler tests: keeps the headers, the status and the body, counts
// the writes, and can be told to fail every write as if the client had gone away.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "http/handler.h"

namespace vigilon::test_support {

class FakeResponseWriter : public http::ResponseWriter {
 public:
  http::Headers& Header() override { return headers; }
  void WriteHeader(int code) override {
    if (status == 0) status = code;
  }
  Status Write(std::string_view data) override {
    if (status == 0) status = 200;
    ++writes;
    if (fail_writes) return Error("write: broken pipe");
    body += data;
    return std::nullopt;
  }

  http::Headers headers;
  int status = 0;  // 0 until the status is sent
  std::string body;
  int writes = 0;
  bool fail_writes = false;
};

// A request for `target` ("/path?query") with the given method.
inline http::IncomingRequest MakeRequest(std::string method, std::string target) {
  http::IncomingRequest r;
  r.method = std::move(method);
  r.target = target;
  const auto query = target.find('?');
  r.path = target.substr(0, query);
  if (query != std::string::npos) r.query = target.substr(query + 1);
  return r;
}

}  // namespace vigilon::test_support
