/*
 * Keeps routes in an ordered map for exact lookup, plus a list of subtree patterns for prefix
 * lookup. Handle fills both, so they must change together. Serve first redirects a path that is
 * not canonical, then runs the matching handler, and otherwise replies 404. WhereToRun repeats the
 * same decisions in the same order without replying, so its answer agrees with what Serve will do.
 */
#include "http/router.h"

#include "common/quote.h"

#include <fmt/format.h>

#include <algorithm>

namespace vigilon::http {
namespace {

// The pattern in double quotes with backslash escapes, for error messages.

std::string HtmlEscape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&#34;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

void Redirect(ResponseWriter& w, const IncomingRequest& r, std::string_view path) {
  std::string location(path);
  if (!r.query.empty()) location += "?" + r.query;
  w.Header().Set("Location", location);
  if (r.method == "GET" || r.method == "HEAD") {
    w.Header().Set("Content-Type", "text/html; charset=utf-8");
    w.WriteHeader(301);
    // The location holds bytes sent by the client, so it is escaped before it goes into the HTML.
    w.Write(fmt::format("<a href=\"{}\">Moved Permanently</a>.\n\n", HtmlEscape(location)));
    return;
  }
  w.WriteHeader(301);
}

}  // namespace

// Rebuilds the path from a stack of segments: "/a//b/../c/" pushes a and b, pops b, pushes c and
// gives "/a/c/". A ".." at the root is dropped, and an empty path gives "/".
std::string CleanPath(std::string_view path) {
  std::vector<std::string_view> segments;
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t end = std::min(path.find('/', pos), path.size());
    std::string_view segment = path.substr(pos, end - pos);
    if (segment == "..") {
      if (!segments.empty()) segments.pop_back();
    } else if (!segment.empty() && segment != ".") {
      segments.push_back(segment);
    }
    pos = end + 1;
  }
  std::string clean;
  for (std::string_view segment : segments) {
    clean += '/';
    clean += segment;
  }
  if (clean.empty() || path.ends_with('/')) clean += '/';
  return clean;
}

Router::Router() : table_(std::make_shared<Table>()) {}

Status Router::Handle(std::string pattern, Handler handler, RunsOn runs_on) {
  if (pattern.empty()) return vigilon::Error("http: invalid pattern");
  if (pattern.front() != '/') {
    return vigilon::Error(
        fmt::format("http: pattern {} does not begin with \"/\"", Quote(pattern)));
  }
  if (!handler) return vigilon::Error(fmt::format("http: nil handler for {}", Quote(pattern)));
  if (table_->routes.contains(pattern)) {
    return vigilon::Error(fmt::format("http: multiple registrations for {}", Quote(pattern)));
  }
  if (pattern.ends_with('/')) {
    auto& subtrees = table_->subtrees;
    // Inserting before the first shorter pattern keeps the list longest first: "/api/" goes ahead
    // of "/".
    auto at =
        std::ranges::find_if(subtrees, [&](const auto& p) { return p.size() < pattern.size(); });
    // Copies the pattern, which must happen before the emplace below moves it away.
    subtrees.insert(at, pattern);
  }
  table_->routes.emplace(std::move(pattern), Route{std::move(handler), runs_on});
  return std::nullopt;
}

const Router::Route* Router::Match(std::string_view path) const {
  if (auto exact = table_->routes.find(path); exact != table_->routes.end()) return &exact->second;
  // The first prefix found is the longest. The lookup cannot miss, because Handle puts each
  // subtree pattern in routes too.
  for (const auto& pattern : table_->subtrees) {
    if (path.starts_with(pattern)) return &table_->routes.find(pattern)->second;
  }
  return nullptr;
}

bool Router::ShouldRedirectToSubtree(std::string_view path) const {
  // A route registered for "/api" itself takes precedence over a redirect to "/api/".
  if (path.ends_with('/') || table_->routes.contains(path)) return false;
  return table_->routes.contains(std::string(path) + "/");
}

std::optional<std::string> Router::Redirection(std::string_view path) const {
  std::string clean = CleanPath(path);
  // Tested on the cleaned path, so one redirect covers both changes: with only "/api/" registered,
  // "/x/../api" goes straight to "/api/".
  if (ShouldRedirectToSubtree(clean)) clean += '/';
  if (clean == path) return std::nullopt;
  return clean;
}

void Router::Serve(ResponseWriter& w, const IncomingRequest& r) const {
  if (auto path = Redirection(r.path)) {
    Redirect(w, r, *path);
    return;
  }
  if (const Route* route = Match(r.path)) {
    route->handler(w, r);
    return;
  }
  NotFound(w);
}

RunsOn Router::WhereToRun(const IncomingRequest& r) const {
  if (Redirection(r.path)) return RunsOn::kIoThread;
  const Route* route = Match(r.path);
  return route != nullptr ? route->runs_on : RunsOn::kIoThread;
}

}  // namespace vigilon::http
