/*
 * Looks up and edits header fields by scanning a list in order, and writes plain-text error
 * replies through a ResponseWriter.
 */
#include "http/handler.h"

#include <algorithm>

#include "common/ascii.h"

namespace vigilon::http {
namespace {

bool SameName(std::string_view a, std::string_view b) { return EqualsIgnoringAsciiCase(a, b); }

}  // namespace

// A missing field and one with an empty value give the same result; Has tells them apart.
std::string Headers::Get(std::string_view name) const {
  for (const auto& [field, value] : fields_) {
    if (SameName(field, name)) return value;
  }
  return {};
}

bool Headers::Has(std::string_view name) const {
  return std::ranges::any_of(fields_, [&](const auto& f) { return SameName(f.first, name); });
}

// The first match keeps its place but takes the new spelling, and later ones go: setting "x" on A,
// X, B, x leaves A, x, B.
void Headers::Set(std::string_view name, std::string_view value) {
  auto first =
      std::ranges::find_if(fields_, [&](const auto& f) { return SameName(f.first, name); });
  if (first == fields_.end()) {
    Add(name, value);
    return;
  }
  first->first = std::string(name);
  first->second = std::string(value);
  auto rest = std::remove_if(std::next(first), fields_.end(),
                             [&](const auto& f) { return SameName(f.first, name); });
  fields_.erase(rest, fields_.end());
}

void Headers::Add(std::string_view name, std::string_view value) {
  fields_.emplace_back(std::string(name), std::string(value));
}

void Headers::Remove(std::string_view name) {
  std::erase_if(fields_, [&](const auto& f) { return SameName(f.first, name); });
}

void PlainTextError(ResponseWriter& w, std::string_view text, int status) {
  // The fields come before WriteHeader, after which changes have no effect. Set replaces a content
  // type the handler chose earlier, while its other fields stay.
  w.Header().Set("Content-Type", "text/plain; charset=utf-8");
  w.Header().Set("X-Content-Type-Options", "nosniff");
  w.WriteHeader(status);
  std::string body(text);
  body += '\n';
  w.Write(body);
}

void NotFound(ResponseWriter& w) { PlainTextError(w, "404 page not found", 404); }

}  // namespace vigilon::http
