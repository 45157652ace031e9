/*
 * Parses a request URI and accepts it only with an http or https scheme. Parse cuts the text from
 * the outside in: scheme, query, authority, then path, with Unescape applying a different
 * character set to each part. Errors travel up as values; ParseRequestUri puts the quoted input in
 * front of them and ValidateURI adds its own prefix.
 */
#include "config/uri.h"

#include <fmt/format.h>

#include "common/ascii.h"
#include "common/quote.h"

namespace vigilon::config {
namespace {

// Where a percent-escape is decoded: host names accept fewer characters than the rest.
enum class Part { Host, Zone, UserInfo, Path };

bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsHex(char c) { return IsAsciiDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Needs a character that passed IsHex. Setting bit 0x20 lowers a letter: 'F' becomes 'f', which
// gives 15.
int HexValue(char c) {
  if (IsAsciiDigit(c)) return c - '0';
  return (c | 0x20) - 'a' + 10;
}

// Characters a host may hold as they are: letters, digits, the sub-delimiters, ":" of
// the port, "[" "]" of IPv6 literals, and a few more that cannot be escaped there.
bool AllowedInHost(unsigned char c) {
  if (IsAlpha(static_cast<char>(c)) || IsAsciiDigit(static_cast<char>(c))) return true;
  return std::string_view("!$&'()*+,;=:[]<>\"-_.~").find(static_cast<char>(c)) !=
         std::string_view::npos;
}

// Decodes %XX escapes. Host names may escape only non-ASCII bytes (and %25), zones
// only what a host may hold as it is (and spaces), and both may hold only the
// characters above.
Result<std::string> Unescape(std::string_view s, Part part) {
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '%') {
      // Two characters must follow the "%": for "%4" at the end, i + 2 equals the size and the
      // escape is refused. The substr in the message is cut at the end of the text.
      if (i + 2 >= s.size() || !IsHex(s[i + 1]) || !IsHex(s[i + 2])) {
        return Error("invalid URL escape " + vigilon::Quote(s.substr(i, 3)));
      }
      const std::string_view escape = s.substr(i, 3);
      // "%25" gives 2 << 4 | 5, which is 0x25, the percent sign itself.
      const unsigned char value =
          static_cast<unsigned char>(HexValue(s[i + 1]) << 4 | HexValue(s[i + 2]));
      // In a host "%41" is refused although it stands for a plain "A", while "%C3" passes.
      if (part == Part::Host && value < 0x80 && escape != "%25") {
        return Error("invalid URL escape " + vigilon::Quote(escape));
      }
      if (part == Part::Zone && escape != "%25" && value != ' ' && !AllowedInHost(value)) {
        return Error("invalid URL escape " + vigilon::Quote(escape));
      }
      out += static_cast<char>(value);
      i += 3;
      continue;
    }
    // Raw bytes from 0x80 up pass even in hosts; user information and paths get no character check
    // here.
    if ((part == Part::Host || part == Part::Zone) && c < 0x80 && !AllowedInHost(c)) {
      return Error("invalid character " + vigilon::Quote(s.substr(i, 1)) + " in host name");
    }
    out += static_cast<char>(c);
    ++i;
  }
  return out;
}

// "" or ":" followed by digits only.
bool ValidOptionalPort(std::string_view port) {
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  // A lone ":" passes, as there is nothing left to check. Only the characters are examined, not
  // the size of the number.
  for (char c : port.substr(1)) {
    if (!IsAsciiDigit(c)) return false;
  }
  return true;
}

Result<std::string> ParseHost(std::string_view host) {
  if (host.starts_with("[")) {
    const std::size_t close = host.rfind(']');
    if (close == std::string_view::npos) return Error("missing ']' in host");
    // Whatever follows the bracket must be empty or a port, so "[::1]x" fails.
    const std::string_view port = host.substr(close + 1);
    if (!ValidOptionalPort(port)) {
      return Error(fmt::format("invalid port {} after host", vigilon::Quote(port)));
    }
    // An IPv6 zone ("%25eth0") may escape what a host may not.
    const std::size_t zone = host.substr(0, close).find("%25");
    if (zone != std::string_view::npos) {
      // "[fe80::1%25eth0]:80" is decoded as "[fe80::1", "%25eth0" and "]:80", which join to
      // "[fe80::1%eth0]:80". Only the middle piece gets the zone rules.
      Result<std::string> address = Unescape(host.substr(0, zone), Part::Host);
      if (!address) return address;
      Result<std::string> zone_id = Unescape(host.substr(zone, close - zone), Part::Zone);
      if (!zone_id) return zone_id;
      Result<std::string> rest = Unescape(host.substr(close), Part::Host);
      if (!rest) return rest;
      return *address + *zone_id + *rest;
    }
  } else if (const std::size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    // Keeps the colon, which ValidOptionalPort expects as the first character.
    const std::string_view port = host.substr(colon);
    if (!ValidOptionalPort(port)) {
      return Error(fmt::format("invalid port {} after host", vigilon::Quote(port)));
    }
  }
  return Unescape(host, Part::Host);
}

bool ValidUserInfo(std::string_view s) {
  for (char c : s) {
    if (IsAlpha(c) || IsAsciiDigit(c)) continue;
    // "%" passes here because the escapes are checked later by Unescape, and "@" because the
    // authority is split at its last one.
    if (std::string_view("-._:~!$&'()*+,;=%@").find(c) == std::string_view::npos) return false;
  }
  return true;
}

// "user:password@host:port": checks the user information, returns the host.
Result<std::string> ParseAuthority(std::string_view authority) {
  // The last "@" separates the host, so "a@b@host" has the user information "a@b".
  const std::size_t at = authority.rfind('@');
  Result<std::string> host =
      ParseHost(at == std::string_view::npos ? authority : authority.substr(at + 1));
  // The host is parsed first, so its error wins over one in the user information.
  if (!host || at == std::string_view::npos) return host;
  const std::string_view user_info = authority.substr(0, at);
  if (!ValidUserInfo(user_info)) return Error("net/url: invalid userinfo");
  // The first colon ends the user name, so a password may contain more of them.
  const std::size_t colon = user_info.find(':');
  // Decoded only to find bad escapes; the decoded user and password are dropped.
  if (Result<std::string> user = Unescape(user_info.substr(0, colon), Part::UserInfo); !user) {
    return user;
  }
  if (colon != std::string_view::npos) {
    if (Result<std::string> password = Unescape(user_info.substr(colon + 1), Part::UserInfo);
        !password) {
      return password;
    }
  }
  return host;
}

// Splits "scheme:rest". No scheme when the text does not start with a letter followed
// by letters, digits, "+", "-" or "." and a ":".
Status SplitScheme(std::string_view text, std::string& scheme, std::string_view& rest) {
  // Set up front, so every return without a scheme leaves the whole text as the rest.
  rest = text;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (IsAlpha(c)) continue;
    if (IsAsciiDigit(c) || c == '+' || c == '-' || c == '.') {
      // A scheme cannot start with one of these, so "1a:b" has none and is no error at this point.
      if (i == 0) return std::nullopt;
      continue;
    }
    if (c == ':') {
      if (i == 0) return Error("missing protocol scheme");
      scheme = ToLowerAscii(text.substr(0, i));
      rest = text.substr(i + 1);
    }
    return std::nullopt;
  }
  return std::nullopt;
}

Result<RequestUri> Parse(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      return Error("net/url: invalid control character in URL");
    }
  }
  if (text.empty()) return Error("empty url");
  RequestUri uri;
  if (text == "*") {
    uri.path = "*";
    return uri;
  }
  std::string_view rest;
  if (Status error = SplitScheme(text, uri.scheme, rest)) return *error;

  // A single "?" at the very end is dropped and leaves the query empty. "/a?b?" takes the other
  // branch and has the query "b?".
  if (rest.ends_with("?") && rest.find('?') == rest.size() - 1) {
    rest.remove_suffix(1);
  } else if (const std::size_t question = rest.find('?'); question != std::string_view::npos) {
    // Stored as written; the query is not unescaped.
    uri.query = std::string(rest.substr(question + 1));
    rest = rest.substr(0, question);
  }

  if (!rest.starts_with("/")) {
    // A scheme with a rootless rest ("mailto:x") is an opaque URL.
    if (!uri.scheme.empty()) return uri;
    return Error("invalid URI for request");
  }
  // Without a scheme, "//x/y" is not split and stays a path as a whole.
  if (!uri.scheme.empty() && rest.starts_with("//")) {
    std::string_view authority = rest.substr(2);
    rest = {};
    if (const std::size_t slash = authority.find('/'); slash != std::string_view::npos) {
      rest = authority.substr(slash);
      authority = authority.substr(0, slash);
    }
    Result<std::string> host = ParseAuthority(authority);
    if (!host) return host.error();
    uri.host = std::move(*host);
  }
  Result<std::string> path = Unescape(rest, Part::Path);
  if (!path) return path.error();
  uri.path = std::move(*path);
  return uri;
}

}  // namespace

Result<RequestUri> ParseRequestUri(std::string_view text) {
  Result<RequestUri> uri = Parse(text);
  if (!uri) return Error(fmt::format("parse {}: {}", vigilon::Quote(text), uri.error().message()));
  return uri;
}

Status ValidateURI(std::string_view uri) {
  Result<RequestUri> parsed = ParseRequestUri(uri);
  if (!parsed) return Error::Wrap("invalid URI format", parsed.error());
  if (parsed->scheme != "http" && parsed->scheme != "https") {
    return Error("unsupported scheme: " + parsed->scheme);
  }
  return std::nullopt;
}

}  // namespace vigilon::config
