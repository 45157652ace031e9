/*
 * Writes the reply a middleware sends when it refuses a request.
 */
#include "server/request.h"

namespace vigilon::server {

void Request::Fail(int status) {
  writer.Header().Set("Content-Type", "text/html");
  writer.WriteHeader(status);
  if (error) writer.Write(error->message());
}

}  // namespace vigilon::server
