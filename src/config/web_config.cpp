/*
 * Turns the text of a web configuration file into a checked Config, or into the first error met.
 * Load reads the file and hands the text to Parse, which walks the top-level mapping and passes
 * each known section to ParseTls, ParseUsers or ParseHttpServer. These reach the YAML nodes
 * through Section, whose Check has to succeed before its other accessors are used. Rules that span
 * several keys are tested after the section has been read, so the order of keys in the file does
 * not matter. Load finally resolves relative file names, which Parse leaves as written.
 */
#include "config/web_config.h"

#include <fmt/format.h>

#include <array>
#include <filesystem>
#include <string_view>

#include "common/ascii.h"
#include "yaml/document.h"
#include "yaml/file.h"

namespace vigilon::config::web {
namespace {

using yaml::Document;
using yaml::Node;

// Read in both directions: OneOf turns a name into its value, and ParseTls searches by value to
// name the current setting in an error. The order here is also the order in which OneOf lists the
// choices.
constexpr std::array<std::pair<std::string_view, ClientAuth>, 5> kClientAuthNames{{
    {"NoClientCert", ClientAuth::kNoClientCert},
    {"RequestClientCert", ClientAuth::kRequestClientCert},
    {"RequireAnyClientCert", ClientAuth::kRequireAnyClientCert},
    {"VerifyClientCertIfGiven", ClientAuth::kVerifyClientCertIfGiven},
    {"RequireAndVerifyClientCert", ClientAuth::kRequireAndVerifyClientCert},
}};

constexpr std::array<std::pair<std::string_view, TlsVersion>, 2> kVersionNames{{
    {"TLS12", TlsVersion::kTls12},
    {"TLS13", TlsVersion::kTls13},
}};

// Header fields that the server itself frames or sets on every reply.
constexpr std::array<std::string_view, 6> kReservedHeaders{"Content-Length",   "Transfer-Encoding",
                                                           "Connection",       "Date",
                                                           "Content-Encoding", "WWW-Authenticate"};

Error AtLine(const Node& node, std::string_view problem) {
  return Error(fmt::format("line {}: {}", node.line, problem));
}

// Looks the node's text up exactly, case included. The list of choices grows during the search and
// is used only when nothing matches: "TLS11" for min_version ends in `min_version "TLS11" is not
// one of TLS12, TLS13`. The node should be a scalar, which ParseTls ensures by calling Text first.
template <class Value, std::size_t N>
Result<Value> OneOf(const Node& node, std::string_view key,
                    const std::array<std::pair<std::string_view, Value>, N>& names) {
  std::string choices;
  for (const auto& [name, value] : names) {
    if (node.value == name) return value;
    choices += choices.empty() ? "" : ", ";
    choices += name;
  }
  return AtLine(node, fmt::format("{} \"{}\" is not one of {}", key, node.value, choices));
}

// The key/value pairs of a mapping, refusing anything else and keys given twice.
class Section {
 public:
  // Keeps references to the document and the node, so both must outlive the Section; only the name
  // is its own.
  Section(const Document& doc, const Node& node, std::string name)
      : doc_(doc), node_(node), name_(std::move(name)) {}

  // Must succeed before size, key or value is used, since they rely on children being key/value
  // pairs. An empty result means success.
  Status Check() const {
    if (node_.type != Node::Type::Mapping) {
      return AtLine(node_, fmt::format("{} must be a mapping", name_));
    }
    // Children alternate between key and value, so keys sit at the even indexes and both loops
    // step by two.
    for (std::size_t i = 0; i < node_.children.size(); i += 2) {
      const Node& key = doc_.nodes[node_.children[i]];
      if (key.type != Node::Type::Scalar) {
        return AtLine(key, fmt::format("keys of {} must be texts", name_));
      }
      // Compares with the earlier keys only, so the error carries the line of the repetition, not
      // of the first use. All of those have already passed the scalar test above.
      for (std::size_t j = 0; j < i; j += 2) {
        if (doc_.nodes[node_.children[j]].value == key.value) {
          return AtLine(key, fmt::format("key \"{}\" given twice in {}", key.value, name_));
        }
      }
    }
    return std::nullopt;
  }

  std::size_t size() const { return node_.children.size() / 2; }
  // With children k0, v0, k1, v1 the size is 2, and entry 1 has its key at index 2 and its value
  // at index 3. The index is not checked here.
  const Node& key(std::size_t i) const { return doc_.nodes[node_.children[2 * i]]; }
  const Node& value(std::size_t i) const { return doc_.nodes[node_.children[2 * i + 1]]; }
  const std::string& name() const { return name_; }

  Error UnknownKey(std::size_t i) const {
    return AtLine(key(i), fmt::format("unknown key \"{}\" in {}", key(i).value, name_));
  }

  // The text of entry i; `what` names it in the error.
  Result<std::string> Text(std::size_t i, std::string_view what) const {
    const Node& node = value(i);
    // A key with nothing after it has a Null value, not a Scalar one, and so is refused here as
    // well.
    if (node.type != Node::Type::Scalar) {
      return AtLine(node, fmt::format("{} must be a text", what));
    }
    return node.value;
  }

 private:
  const Document& doc_;
  const Node& node_;
  std::string name_;
};

// "$2a$", "$2b$" or "$2y$", a cost of two digits from 04 to 31, "$", then 22 characters
// of salt and 31 of hash in bcrypt's base-64 alphabet.
bool IsBcryptHash(std::string_view hash) {
  // The length is tested first because the fixed positions read below depend on it: 7 characters
  // of prefix plus 22 of salt and 31 of hash make 60.
  if (hash.size() != 60 || hash.substr(0, 2) != "$2" || hash[3] != '$' || hash[6] != '$') {
    return false;
  }
  if (hash[2] != 'a' && hash[2] != 'b' && hash[2] != 'y') return false;
  if (!IsAsciiDigit(hash[4]) || !IsAsciiDigit(hash[5])) return false;
  // The digits '1' and '2' give 1 * 10 + 2 = 12, which lies in the accepted range.
  const int cost = (hash[4] - '0') * 10 + (hash[5] - '0');
  if (cost < 4 || cost > 31) return false;
  for (char c : hash.substr(7)) {
    const bool alphabet =
        c == '.' || c == '/' || IsAsciiDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!alphabet) return false;
  }
  return true;
}

// The token characters of RFC 9110, which a header field name consists of.
bool IsHeaderName(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    const bool token = IsAsciiDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                       std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
    if (!token) return false;
  }
  return true;
}

// Accepts an empty value, tabs and bytes from 0x80 up. Carriage return and line feed are refused,
// as either could end the header line early and let the rest of the value pass for another header.
bool IsHeaderValue(std::string_view value) {
  for (char c : value) {
    // Where char is signed, bytes from 0x80 up would be negative and count as control characters
    // without this cast.
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && c != '\t') || byte == 0x7f) return false;
  }
  return true;
}

Result<TlsServerConfig> ParseTls(const Section& section) {
  TlsServerConfig tls;
  for (std::size_t i = 0; i < section.size(); ++i) {
    const std::string& key = section.key(i).value;
    // Every key of this section takes a text, so the type is checked once for all; an unknown key
    // with a mapping as its value is therefore reported for its type first.
    Result<std::string> text = section.Text(i, key);
    if (!text) return text.error();
    if (key == "cert_file") {
      tls.CertFile = *text;
    } else if (key == "key_file") {
      tls.KeyFile = *text;
    } else if (key == "client_ca_file") {
      tls.ClientCaFile = *text;
    } else if (key == "client_auth_type") {
      Result<ClientAuth> auth = OneOf(section.value(i), key, kClientAuthNames);
      if (!auth) return auth.error();
      tls.ClientAuthType = *auth;
    } else if (key == "min_version") {
      Result<TlsVersion> version = OneOf(section.value(i), key, kVersionNames);
      if (!version) return version.error();
      tls.MinVersion = *version;
    } else {
      return section.UnknownKey(i);
    }
  }
  // Tested on the finished record, so a key that is absent and one set to an empty text give the
  // same error. No single line is at fault, hence no line number.
  if (tls.CertFile.empty()) return Error("tls_server_config: cert_file is required");
  if (tls.KeyFile.empty()) return Error("tls_server_config: key_file is required");
  if (VerifiesClientCerts(tls.ClientAuthType) && tls.ClientCaFile.empty()) {
    return Error(
        "tls_server_config: client_auth_type verifies client certificates and "
        "needs client_ca_file");
  }
  // The opposite mismatch is refused too: a CA file without verification would suggest a check
  // that does not take place. Leaving client_auth_type out counts as NoClientCert and ends here
  // when client_ca_file is set.
  if (!VerifiesClientCerts(tls.ClientAuthType) && !tls.ClientCaFile.empty()) {
    std::string_view name;
    for (const auto& [text, value] : kClientAuthNames) {
      if (value == tls.ClientAuthType) name = text;
    }
    return Error(fmt::format(
        "tls_server_config: client_ca_file is set, but client_auth_type {} does not verify "
        "client certificates",
        name));
  }
  return tls;
}

Result<std::vector<std::pair<std::string, std::string>>> ParseUsers(const Section& section) {
  std::vector<std::pair<std::string, std::string>> users;
  for (std::size_t i = 0; i < section.size(); ++i) {
    const std::string& user = section.key(i).value;
    // Basic credentials end the user name at the first colon.
    if (user.empty() || user.find(':') != std::string::npos) {
      return AtLine(section.key(i),
                    fmt::format("user name \"{}\" is empty or holds a colon", user));
    }
    // Serves both errors below, so that they identify the entry by its user and not by its hash.
    const std::string what = fmt::format("the hash of user \"{}\"", user);
    Result<std::string> hash = section.Text(i, what);
    if (!hash) return hash.error();
    // The value is not quoted back: it may be a password written there by mistake.
    if (!IsBcryptHash(*hash)) {
      return AtLine(section.value(i),
                    fmt::format("{} is not a bcrypt hash ($2a$, $2b$ or $2y$)", what));
    }
    users.emplace_back(user, *hash);
  }
  return users;
}

Result<std::vector<std::pair<std::string, std::string>>> ParseHeaders(const Section& section) {
  std::vector<std::pair<std::string, std::string>> headers;
  for (std::size_t i = 0; i < section.size(); ++i) {
    const std::string& name = section.key(i).value;
    if (!IsHeaderName(name)) {
      return AtLine(section.key(i), fmt::format("\"{}\" is not a header name", name));
    }
    // Header names are case-insensitive in HTTP, so "content-length" is refused just like
    // "Content-Length".
    for (std::string_view reserved : kReservedHeaders) {
      if (EqualsIgnoringAsciiCase(name, reserved)) {
        return AtLine(section.key(i),
                      fmt::format("header \"{}\" is set by the server itself", name));
      }
    }
    Result<std::string> value = section.Text(i, fmt::format("header \"{}\"", name));
    if (!value) return value.error();
    if (!IsHeaderValue(*value)) {
      return AtLine(section.value(i), fmt::format("header \"{}\" holds a control character", name));
    }
    headers.emplace_back(name, *value);
  }
  return headers;
}

// Writes into config directly and returns only a status. It needs the document as well as the
// section, because the nested headers mapping gets a Section of its own.
Status ParseHttpServer(const Document& doc, const Section& section, Config& config) {
  for (std::size_t i = 0; i < section.size(); ++i) {
    if (section.key(i).value != "headers") return section.UnknownKey(i);
    if (section.value(i).type == Node::Type::Null) continue;
    Section headers(doc, section.value(i), "http_server_config.headers");
    if (Status err = headers.Check()) return err;
    auto parsed = ParseHeaders(headers);
    if (!parsed) return parsed.error();
    config.Headers = std::move(*parsed);
  }
  return std::nullopt;
}

}  // namespace

bool VerifiesClientCerts(ClientAuth auth) {
  return auth == ClientAuth::kVerifyClientCertIfGiven ||
         auth == ClientAuth::kRequireAndVerifyClientCert;
}

Result<Config> Parse(std::string_view text) {
  auto parsed = yaml::ParseFirstDocument(text);
  if (!parsed) return parsed.error();
  Config config;
  // A text without any document and one whose root is null both give the default Config: no TLS,
  // no users, no extra headers.
  if (!*parsed || parsed->value().root().type == Node::Type::Null) return config;
  const Document& doc = parsed->value();
  Section top(doc, doc.root(), "the file");
  if (Status err = top.Check()) return *err;
  for (std::size_t i = 0; i < top.size(); ++i) {
    const std::string& key = top.key(i).value;
    const Node& value = top.value(i);
    // Tested before the null check, so that a misspelt section name is an error even when nothing
    // follows it.
    if (key != "tls_server_config" && key != "basic_auth_users" && key != "http_server_config") {
      return top.UnknownKey(i);
    }
    // An empty section is the same as none.
    if (value.type == Node::Type::Null) continue;
    Section section(doc, value, key);
    if (Status err = section.Check()) return *err;
    if (key == "tls_server_config") {
      auto tls = ParseTls(section);
      if (!tls) return tls.error();
      config.Tls = std::move(*tls);
    } else if (key == "basic_auth_users") {
      auto users = ParseUsers(section);
      if (!users) return users.error();
      config.BasicAuthUsers = std::move(*users);
    } else if (Status err = ParseHttpServer(doc, section, config)) {
      return *err;
    }
  }
  return config;
}

Result<Config> Load(const std::string& path) {
  Result<std::string> text = yaml::ReadFile(path);
  if (!text) return text.error();
  Result<Config> config = Parse(*text);
  // Without a TLS section there are no file names to resolve, and errors pass through unchanged.
  if (!config || !config->Tls) return config;
  // Relative file names are relative to the web configuration file, not to the
  // directory the exporter happens to start in.
  const std::filesystem::path directory = std::filesystem::path(path).parent_path();
  for (std::string* file :
       {&config->Tls->CertFile, &config->Tls->KeyFile, &config->Tls->ClientCaFile}) {
    // For /etc/app/web.yml, "tls/cert.pem" becomes "/etc/app/tls/cert.pem". An empty name has to
    // stay empty: joined with the directory it would look like a configured client CA file.
    if (!file->empty() && file->front() != '/') *file = (directory / *file).string();
  }
  return config;
}

}  // namespace vigilon::config::web
