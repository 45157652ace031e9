// A response writer for handler tests: keeps the headers, the status and the body, and
// can be told to fail every write as if the client had gone away.
#pragma once

#include <string>
#include <string_view>

#include "http/handler.h"

namespace vigilon::server::testing {

class RecordingWriter : public http::ResponseWriter {
 public:
  http::Headers& Header() override { return headers; }

  void WriteHeader(int code) override {
    if (status == 0) status = code;
  }

  Status Write(std::string_view data) override {
    WriteHeader(200);
    if (fail_writes) return Error("write: broken pipe");
    body += data;
    return std::nullopt;
  }

  http::Headers headers;
  int status = 0;  // 0 until something is sent
  std::string body;
  bool fail_writes = false;
};

inline http::IncomingRequest MakeRequest(std::string method, std::string target) {
  http::IncomingRequest r;
  r.method = std::move(method);
  r.target = target;
  const auto query = target.find('?');
  r.path = target.substr(0, query);
  if (query != std::string::npos) r.query = target.substr(query + 1);
  return r;
}

}  // namespace vigilon::server::testing
