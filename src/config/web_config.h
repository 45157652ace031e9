// The web configuration file that `web_config_file` names: TLS server settings, basic-auth
// users with their bcrypt hashes, and extra response headers. Every section is optional;
// keys the reader does not know are errors, so that a misspelt security setting is never
// silently ignored.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/error.h"

namespace vigilon::config::web {

// Which client certificates the TLS server asks for and how it checks them.
enum class ClientAuth {
  kNoClientCert,               // none asked for
  kRequestClientCert,          // asked for, not required, not verified
  kRequireAnyClientCert,       // required, not verified
  kVerifyClientCertIfGiven,    // not required, verified against client_ca_file when sent
  kRequireAndVerifyClientCert  // required and verified against client_ca_file
};

// Whether client certificates are checked against the client CA file.
bool VerifiesClientCerts(ClientAuth auth);

enum class TlsVersion { kTls12, kTls13 };

struct TlsServerConfig {
  std::string CertFile;      // key cert_file: PEM certificate, chain after it
  std::string KeyFile;       // key key_file: PEM private key of the certificate
  std::string ClientCaFile;  // key client_ca_file: PEM CA certificates for client certs
  ClientAuth ClientAuthType = ClientAuth::kNoClientCert;  // key client_auth_type
  TlsVersion MinVersion = TlsVersion::kTls12;             // key min_version
};

struct Config {
  std::optional<TlsServerConfig> Tls;  // section tls_server_config
  // Section basic_auth_users: user name and bcrypt hash, in the file's order.
  std::vector<std::pair<std::string, std::string>> BasicAuthUsers;
  // Key http_server_config.headers: added to every reply, in the file's order.
  std::vector<std::pair<std::string, std::string>> Headers;
};

// Reads and checks the file. Errors name the problem and, where known, its line
// ("line 4: unknown key \"cert\" in tls_server_config"); they never quote a hash.
// Files named inside are not opened here; relative names are made relative to the
// directory of `path`.
Result<Config> Load(const std::string& path);

// The same for a text already read.
Result<Config> Parse(std::string_view text);

}  // namespace vigilon::config::web
