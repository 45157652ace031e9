// Per-request record of the metrics endpoint and the middleware type of its chain.
#pragma once

#include <functional>
#include <vector>

#include "common/error.h"
#include "http/handler.h"

namespace vigilon::server {

struct Request;

// A middleware lets a request go on by returning without setting Error, and refuses it
// by setting Error and answering the client itself, normally through Fail.
using HandlerFunc = std::function<void(Request&)>;

struct Request {
  const http::IncomingRequest& request;
  http::ResponseWriter& writer;
  Status error;
  std::vector<HandlerFunc> handlers;

  // Refusal reply: "Content-Type" "text/html", the status, and the text of error as
  // the whole body with no line end. Error must be set first.
  void Fail(int status);
};

}  // namespace vigilon::server
