/*
 * Picks a reply's format and compression from the Accept and Accept-Encoding values of its
 * request. For the format, the header is split into media ranges, sorted best first, and the first
 * range that maps to a known format wins, with text as the fallback. For compression, the entries
 * of all field values go into one list, and gzip has to beat identity there. The parsed pieces are
 * views into the header text, which must outlive them.
 */
#include "exposition/negotiation.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <utility>

#include "common/ascii.h"

namespace vigilon::exposition {
namespace {

constexpr std::string_view kProtoMessage = "io.prometheus.client.MetricFamily";
constexpr std::string_view kProtoMediaType =
    "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; encoding=";
constexpr std::string_view kTextMediaType = "text/plain; version=0.0.4; charset=utf-8";

// Media types, parameter names and content codings are case-insensitive tokens
// (EqualsIgnoringAsciiCase).

std::string_view TrimSpace(std::string_view text) {
  auto begin = text.find_first_not_of(" \t");
  if (begin == std::string_view::npos) return {};
  // The search from the end cannot fail here, because begin already found a character to keep.
  return text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
}

// Gives at least one part, even for empty text, so callers may read element 0 unchecked.
// Separators inside quoted strings split too.
std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (std::size_t at = 0;;) {
    auto next = text.find(separator, at);
    parts.push_back(text.substr(at, next == std::string_view::npos ? next : next - at));
    if (next == std::string_view::npos) return parts;
    at = next + 1;
  }
}

struct MediaRange {
  std::string_view type;
  std::string_view subtype;
  double quality = 1;
  std::vector<std::pair<std::string_view, std::string_view>> params;

  // The value of the last parameter of that name, or empty.
  std::string_view Param(std::string_view name) const {
    for (auto it = params.rbegin(); it != params.rend(); ++it) {
      if (EqualsIgnoringAsciiCase(it->first, name)) return it->second;
    }
    return {};
  }
};

// An unreadable quality counts as 0.
double ParseQuality(std::string_view text) {
  double quality = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), quality);
  // Trailing characters make it unreadable as well: "0.5x" gives 0. from_chars accepts "nan",
  // which has to go because it would break the ordering that ParseAccept sorts by.
  if (error != std::errc() || end != text.data() + text.size() || std::isnan(quality)) return 0;
  return quality;
}

// Entries that are neither "*" nor "type/subtype" are dropped; so are parameters
// without "=".
std::vector<MediaRange> ParseAccept(std::string_view header) {
  std::vector<MediaRange> ranges;
  for (std::string_view part : Split(header, ',')) {
    auto pieces = Split(part, ';');
    // "text/plain" gives two parts and "a/b/c" three, which is dropped. An empty header gives one
    // empty part and is dropped too, leaving no ranges.
    auto type_and_subtype = Split(pieces[0], '/');
    MediaRange range;
    range.type = TrimSpace(type_and_subtype[0]);
    if (type_and_subtype.size() == 1 && range.type == "*") {
      range.subtype = "*";
    } else if (type_and_subtype.size() == 2) {
      range.subtype = TrimSpace(type_and_subtype[1]);
    } else {
      continue;
    }
    for (std::size_t i = 1; i < pieces.size(); ++i) {
      auto equals = pieces[i].find('=');
      if (equals == std::string_view::npos) continue;
      auto name = TrimSpace(pieces[i].substr(0, equals));
      auto value = TrimSpace(pieces[i].substr(equals + 1));
      if (EqualsIgnoringAsciiCase(name, "q")) {
        range.quality = ParseQuality(value);
      } else {
        range.params.emplace_back(name, value);
      }
    }
    ranges.push_back(std::move(range));
  }
  // Stable, so that ranges that tie keep their order in the header.
  std::stable_sort(ranges.begin(), ranges.end(), [](const MediaRange& a, const MediaRange& b) {
    if (a.quality != b.quality) return a.quality > b.quality;
    return std::pair(a.type == "*", a.subtype == "*") < std::pair(b.type == "*", b.subtype == "*");
  });
  return ranges;
}

bool IsEscapingScheme(std::string_view value) {
  return value == "allow-utf-8" || value == "underscores" || value == "dots" || value == "values";
}

// The format an entry chooses, if any.
std::optional<std::pair<Format, std::string_view>> Choose(const MediaRange& range) {
  // A protobuf range with another encoding falls through to the text check, fails it by its type
  // and chooses nothing. Wildcard ranges choose nothing either and leave the decision to later
  // ranges or the fallback.
  if (EqualsIgnoringAsciiCase(range.type, "application") &&
      EqualsIgnoringAsciiCase(range.subtype, "vnd.google.protobuf") &&
      range.Param("proto") == kProtoMessage) {
    auto encoding = range.Param("encoding");
    if (encoding == "delimited") return std::pair(Format::ProtoDelimited, encoding);
    if (encoding == "text") return std::pair(Format::ProtoText, encoding);
    if (encoding == "compact-text") return std::pair(Format::ProtoCompactText, encoding);
  }
  auto version = range.Param("version");
  if (EqualsIgnoringAsciiCase(range.type, "text") &&
      EqualsIgnoringAsciiCase(range.subtype, "plain") && (version.empty() || version == "0.0.4")) {
    return std::pair(Format::Text, std::string_view());
  }
  return std::nullopt;
}

// Accept-Encoding entries: a token, optionally followed by ";q=" and a quality.
struct EncodingEntry {
  std::string_view value;
  double quality;
};

bool IsTokenChar(char c) {
  constexpr std::string_view kSeparators = "()<>@,;:\\\"/[]?={} \t";
  // Bytes from 0x80 up fail one of the two bounds whether char is signed or not.
  return c > 0x20 && c < 0x7F && kSeparators.find(c) == std::string_view::npos;
}

std::string_view SkipSpace(std::string_view text) {
  while (!text.empty() && (text[0] == ' ' || text[0] == '\t')) text.remove_prefix(1);
  return text;
}

// "0" or "1", optionally followed by "." and digits; negative when there is none.
double TakeQuality(std::string_view& text) {
  // Advances text past what it reads, so the caller goes on right after the number. For "0.25" the
  // sum is 0 + 2 * 0.1 + 5 * 0.01; for "5" nothing is taken and the result is -1.
  if (text.empty() || (text[0] != '0' && text[0] != '1')) return -1;
  double quality = text[0] - '0';
  text.remove_prefix(1);
  if (text.empty() || text[0] != '.') return quality;
  text.remove_prefix(1);
  double scale = 0.1;
  while (!text.empty() && text[0] >= '0' && text[0] <= '9') {
    quality += (text[0] - '0') * scale;
    scale /= 10;
    text.remove_prefix(1);
  }
  return quality;
}

// Reading of one field value stops at the first entry that does not fit the grammar;
// the entries before it count.
void ParseAcceptEncoding(std::string_view text, std::vector<EncodingEntry>& entries) {
  text = SkipSpace(text);
  for (;;) {
    std::size_t length = 0;
    while (length < text.size() && (IsTokenChar(text[length]) || text[length] == '/')) ++length;
    // Also ends the reading at the end of the text, after a trailing comma and at an empty entry
    // between two commas.
    if (length == 0) return;
    EncodingEntry entry{text.substr(0, length), 1};
    text = SkipSpace(text.substr(length));
    if (!text.empty() && text[0] == ';') {
      text = SkipSpace(text.substr(1));
      // Returning before the push drops the entry being read: "br, gzip;q=x" leaves just br.
      if (text.size() < 2 || !EqualsIgnoringAsciiCase(text.substr(0, 2), "q=")) return;
      text.remove_prefix(2);
      entry.quality = TakeQuality(text);
      if (entry.quality < 0) return;
    }
    // Stored before the check for a comma, so "gzip foo" still counts gzip and then stops.
    entries.push_back(entry);
    text = SkipSpace(text);
    if (text.empty() || text[0] != ',') return;
    text = SkipSpace(text.substr(1));
  }
}

}  // namespace

NegotiatedFormat NegotiateFormat(std::string_view accept) {
  std::string_view escaping = "underscores";
  for (const MediaRange& range : ParseAccept(accept)) {
    // A scheme carries over from a better range that chose no format, until a later range names
    // another one. Unknown schemes leave the current one in place.
    if (auto scheme = range.Param("escaping"); IsEscapingScheme(scheme)) escaping = scheme;
    if (auto chosen = Choose(range)) {
      auto [format, encoding] = *chosen;
      std::string media_type = format == Format::Text
                                   ? std::string(kTextMediaType)
                                   : std::string(kProtoMediaType) + std::string(encoding);
      return {format, media_type + "; escaping=" + std::string(escaping)};
    }
  }
  return {Format::Text, std::string(kTextMediaType) + "; escaping=" + std::string(escaping)};
}

bool NegotiateGzip(const std::vector<std::string_view>& accept_encoding) {
  std::vector<EncodingEntry> entries;
  for (std::string_view value : accept_encoding) ParseAcceptEncoding(value, entries);
  std::string_view best = "identity";
  // Below every quality that can be stored, so that even an entry with quality 0 can match.
  double best_quality = -1;
  for (std::string_view offer : {std::string_view("identity"), std::string_view("gzip")}) {
    for (const auto& entry : entries) {
      // Strictly greater, so ties go to identity, which is tried first: "gzip" alone selects gzip,
      // but "gzip, identity" and a lone "*" do not.
      if (entry.quality > best_quality &&
          (entry.value == "*" || EqualsIgnoringAsciiCase(entry.value, offer))) {
        best_quality = entry.quality;
        best = offer;
      }
    }
  }
  // The quality test is for "gzip;q=0", where gzip ends up best with 0 and is still refused.
  return best == "gzip" && best_quality > 0;
}

}  // namespace vigilon::exposition
