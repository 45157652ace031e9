// Path router: maps request paths to handlers by exact and subtree patterns, and
// redirects paths that are not in canonical form.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "http/handler.h"

namespace vigilon::http {

// Routing rules:
// - the method plays no part, nor does the query;
// - a pattern not ending in "/" matches exactly that path; one ending in "/" matches
//   every path below it, and a request for it without the trailing "/" is redirected
//   (301) there; the longest matching pattern wins, so "/" catches everything else;
// - a path with repeated slashes, "." or ".." segments is redirected (301) to its
//   canonical form, query kept;
// - no match gives the plain-text 404.
// Patterns and paths are compared byte for byte, without percent-decoding: a pattern
// holding a space, "{" or "%" matches only a request path holding those same bytes, and
// has no special meaning.
//
// A Router is a handle to one route table: copies (such as the Handler made from it)
// share the table. Register every route before the server starts serving; the table is
// only read afterwards, by any number of threads at once.
class Router {
 public:
  // Where a route's handler runs: on the I/O thread that read the request (cheap
  // handlers), or on the server's worker threads (slow ones, such as a scrape).
  using RunsOn = http::RunsOn;

  Router();

  // Refused for an empty pattern, a pattern not beginning with "/", a pattern already
  // registered and an empty handler.
  Status Handle(std::string pattern, Handler handler, RunsOn runs_on = RunsOn::kIoThread);

  void Serve(ResponseWriter& w, const IncomingRequest& r) const;
  void operator()(ResponseWriter& w, const IncomingRequest& r) const { Serve(w, r); }

  // Where the route that Serve would hand the request to runs; kIoThread for redirects
  // and the 404.
  RunsOn WhereToRun(const IncomingRequest& r) const;

 private:
  struct Route {
    Handler handler;
    RunsOn runs_on;
  };
  struct Table {
    std::map<std::string, Route, std::less<>> routes;
    std::vector<std::string> subtrees;  // patterns ending in "/", longest first
  };

  const Route* Match(std::string_view path) const;
  // The path a request must be redirected to, if it is not in canonical form.
  std::optional<std::string> Redirection(std::string_view path) const;
  bool ShouldRedirectToSubtree(std::string_view path) const;

  std::shared_ptr<Table> table_;
};

// Canonical form of a request path: rooted, no repeated slashes, no "." or ".."
// segments, with a trailing "/" kept.
std::string CleanPath(std::string_view path);

}  // namespace vigilon::http
