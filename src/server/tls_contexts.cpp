/*
 * Builds a server-side OpenSSL context from the configured PEM files and replaces it when those
 * files change. BuildTlsContext sets protocol limits and ciphers on a new context, then has
 * UseCertificateAndKey and UseClientAuth load the files into it. TlsContexts keeps the last
 * context that loaded and the stamps of the files last tried; Create fills both, and Current
 * compares the stamps again later. The helpers share OpenSSL's per-thread error queue, so an entry
 * left behind by one could be taken for a failure of the next.
 */
#include "server/tls_contexts.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/stat.h>

#include <string>
#include <string_view>

#include "logger/log.h"
#include "yaml/file.h"

namespace vigilon::server {
namespace {

namespace ssl = boost::asio::ssl;
using config::web::ClientAuth;

struct BioDeleter {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
// Drops one reference: a certificate that a context also refers to lives on after its X509Ptr is
// gone.
struct X509Deleter {
  void operator()(X509* cert) const { X509_free(cert); }
};
struct KeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using BioPtr = std::unique_ptr<BIO, BioDeleter>;
using X509Ptr = std::unique_ptr<X509, X509Deleter>;
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyDeleter>;

// Each cipher is listed for ECDSA and for RSA, so either kind of server certificate finds a match.
constexpr const char* kTls12Ciphers =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";
constexpr const char* kTls13Suites =
    "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256";

// A file's contents, wiped from memory when they go: the key file is read this way too.
class FileText {
 public:
  explicit FileText(std::string text) : text_(std::move(text)) {}
  // With copying deleted and no move declared, the text cannot leave this object, so the
  // destructor's wipe reaches it.
  FileText(const FileText&) = delete;
  FileText& operator=(const FileText&) = delete;
  ~FileText() { OPENSSL_cleanse(text_.data(), text_.size()); }
  // The BIO reads text_ in place without copying it, so it must not outlive this object. Callers
  // declare the FileText first, which makes the BIO go first.
  BioPtr Bio() const {
    return BioPtr(BIO_new_mem_buf(text_.data(), static_cast<int>(text_.size())));
  }

 private:
  std::string text_;
};

// OpenSSL's reason for the last failure, which names the problem, never the data.
std::string OpenSslReason() {
  // Peeking leaves the entry in the queue until the reason is looked up; the clearing afterwards
  // keeps it out of the next report.
  const unsigned long code = ERR_peek_last_error();
  const char* reason = code != 0 ? ERR_reason_error_string(code) : nullptr;
  ERR_clear_error();
  return reason != nullptr ? reason : "unknown error";
}

Error FileError(std::string_view key, const std::string& path, std::string_view problem) {
  return Error(fmt::format("{} \"{}\": {}", key, path, problem));
}

// Encrypted keys are refused rather than prompting for a pass phrase on the terminal.
int NoPassphrase(char*, int, int, void*) { return -1; }

// Client certificates are asked for but taken as they come.
int AcceptAnyCertificate(int, X509_STORE_CTX*) { return 1; }

// Reads the PEM certificates of a file in file order and never returns an empty list, so callers
// may use front() unchecked. `key` is the setting's name, for the error text.
Result<std::vector<X509Ptr>> ReadCertificates(std::string_view key, const std::string& path) {
  Result<std::string> text = yaml::ReadFile(path);
  if (!text) return Error::Wrap(key, text.error());
  FileText file(std::move(*text));
  BioPtr bio = file.Bio();
  std::vector<X509Ptr> certificates;
  // Null means either the end of the file or a bad block. With two certificates, the third call
  // returns null and the error queue tells which it was.
  while (X509* cert = PEM_read_bio_X509(bio.get(), nullptr, NoPassphrase, nullptr)) {
    certificates.emplace_back(cert);
  }
  // Reading stops with "no start line" at the end of the file.
  const unsigned long last = ERR_peek_last_error();
  if (ERR_GET_LIB(last) == ERR_LIB_PEM && ERR_GET_REASON(last) == PEM_R_NO_START_LINE) {
    ERR_clear_error();
  } else if (last != 0) {
    // A damaged block fails the whole file, even after good certificates, so a chain is never cut
    // short silently.
    return FileError(key, path, "bad certificate: " + OpenSslReason());
  }
  if (certificates.empty()) return FileError(key, path, "no PEM certificate in the file");
  return certificates;
}

Error KeyMismatch(const config::web::TlsServerConfig& tls) {
  // This message does not quote OpenSSL, so the queue is emptied here instead of by OpenSslReason.
  ERR_clear_error();
  return Error(fmt::format("key_file \"{}\" does not match the certificate of cert_file \"{}\"",
                           tls.KeyFile, tls.CertFile));
}

Status UseKey(SSL_CTX* context, const config::web::TlsServerConfig& tls) {
  const std::string& path = tls.KeyFile;
  Result<std::string> text = yaml::ReadFile(path);
  if (!text) return Error::Wrap("key_file", text.error());
  FileText file(std::move(*text));
  BioPtr bio = file.Bio();
  // An encrypted key ends up here as null too, because NoPassphrase reports failure to the PEM
  // reader.
  KeyPtr key(PEM_read_bio_PrivateKey(bio.get(), nullptr, NoPassphrase, nullptr));
  if (!key) {
    return FileError("key_file", path,
                     "no unencrypted PEM private key in the file (" + OpenSslReason() + ")");
  }
  // Refused when it does not fit the certificate already in place.
  if (SSL_CTX_use_PrivateKey(context, key.get()) != 1) return KeyMismatch(tls);
  return std::nullopt;
}

// Installs the first certificate as the server's own and the rest as its chain, so cert_file must
// start with the server certificate. The certificate goes in before the key because UseKey relies
// on it for the comparison.
Status UseCertificateAndKey(SSL_CTX* context, const config::web::TlsServerConfig& tls) {
  auto chain = ReadCertificates("cert_file", tls.CertFile);
  if (!chain) return chain.error();
  if (SSL_CTX_use_certificate(context, chain->front().get()) != 1) {
    return FileError("cert_file", tls.CertFile, OpenSslReason());
  }
  for (std::size_t i = 1; i < chain->size(); ++i) {
    // add0 takes over the caller's reference, but only on success. Releasing the pointer before
    // the call would leak the certificate on failure.
    if (SSL_CTX_add0_chain_cert(context, (*chain)[i].get()) != 1) {
      return FileError("cert_file", tls.CertFile, OpenSslReason());
    }
    (void)(*chain)[i].release();  // owned by the context now
  }
  if (Status err = UseKey(context, tls)) return err;
  // OpenSSL keeps a slot per key type, so an RSA key beside an ECDSA certificate is accepted by
  // UseKey; this check catches it.
  if (SSL_CTX_check_private_key(context) != 1) return KeyMismatch(tls);
  return std::nullopt;
}

Status UseClientAuth(SSL_CTX* context, const config::web::TlsServerConfig& tls) {
  // The file is loaded whatever the mode, so a bad one fails the build even when no client
  // certificate is asked for. The store and the name list keep what they need, so the vector may
  // free its certificates.
  if (!tls.ClientCaFile.empty()) {
    auto authorities = ReadCertificates("client_ca_file", tls.ClientCaFile);
    if (!authorities) return authorities.error();
    X509_STORE* store = SSL_CTX_get_cert_store(context);
    for (const X509Ptr& authority : *authorities) {
      // The names of the authorities go to clients with the request for a certificate.
      if (X509_STORE_add_cert(store, authority.get()) != 1 ||
          SSL_CTX_add_client_CA(context, authority.get()) != 1) {
        return FileError("client_ca_file", tls.ClientCaFile, OpenSslReason());
      }
    }
  }
  switch (tls.ClientAuthType) {
    case ClientAuth::kNoClientCert:
      SSL_CTX_set_verify(context, SSL_VERIFY_NONE, nullptr);
      break;
    case ClientAuth::kRequestClientCert:
      // Without the FAIL_IF_NO_PEER_CERT flag, a client that sends no certificate still connects.
      SSL_CTX_set_verify(context, SSL_VERIFY_PEER, AcceptAnyCertificate);
      break;
    case ClientAuth::kRequireAnyClientCert:
      SSL_CTX_set_verify(context, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT,
                         AcceptAnyCertificate);
      break;
    case ClientAuth::kVerifyClientCertIfGiven:
      // A null callback leaves OpenSSL's own verdict standing: a certificate that is sent must
      // verify against the store.
      SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
      break;
    case ClientAuth::kRequireAndVerifyClientCert:
      SSL_CTX_set_verify(context, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
      break;
  }
  // Resumed sessions of verified clients need an identifier of this server's sessions.
  static constexpr unsigned char kSessionContext[] = "vigilon_exporter";
  // The length leaves out the terminating NUL: 16 bytes, within OpenSSL's limit of 32.
  SSL_CTX_set_session_id_context(context, kSessionContext, sizeof kSessionContext - 1);
  return std::nullopt;
}

}  // namespace

Result<std::shared_ptr<ssl::context>> BuildTlsContext(const config::web::TlsServerConfig& tls) {
  // Errors left on this thread by other OpenSSL work would otherwise make ReadCertificates report
  // a good file as bad.
  ERR_clear_error();
  auto context = std::make_shared<ssl::context>(ssl::context::tls_server);
  SSL_CTX* native = context->native_handle();
  const int min_version =
      tls.MinVersion == config::web::TlsVersion::kTls13 ? TLS1_3_VERSION : TLS1_2_VERSION;
  SSL_CTX_set_min_proto_version(native, min_version);
  // Server preference is what gives the order of the cipher lists its effect.
  SSL_CTX_set_options(
      native, SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE | SSL_OP_NO_COMPRESSION);
  // Forward secrecy and AEAD only; AES-128-GCM first, the cheapest per byte of a scrape.
  SSL_CTX_set_cipher_list(native, kTls12Ciphers);
  SSL_CTX_set_ciphersuites(native, kTls13Suites);
  if (Status err = UseCertificateAndKey(native, tls)) return *err;
  if (Status err = UseClientAuth(native, tls)) return *err;
  return context;
}

bool TlsContexts::FileStamp::operator==(const FileStamp& other) const {
  // The inode tells a file replaced by renaming from its predecessor, even when size and time are
  // equal.
  return device == other.device && inode == other.inode &&
         modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec &&
         size == other.size;
}

std::vector<TlsContexts::FileStamp> TlsContexts::Stamps() const {
  std::vector<FileStamp> stamps;
  // The result has three stamps in a fixed order, so two results compare file by file. stat
  // follows symbolic links, so a link pointed at another file shows as a change.
  for (const std::string* path : {&tls_.CertFile, &tls_.KeyFile, &tls_.ClientCaFile}) {
    FileStamp stamp;
    struct stat st {};
    // A file that is missing for now has the empty stamp.
    if (!path->empty() && stat(path->c_str(), &st) == 0) {
      stamp = {st.st_dev, st.st_ino, st.st_mtim, st.st_size};
    }
    stamps.push_back(stamp);
  }
  return stamps;
}

Result<std::shared_ptr<TlsContexts>> TlsContexts::Create(
    config::web::TlsServerConfig tls, std::chrono::steady_clock::duration check_interval) {
  // The constructor is private, so make_shared cannot reach it.
  std::shared_ptr<TlsContexts> contexts(new TlsContexts(std::move(tls), check_interval));
  // Stamped before reading, so that a change while the files are read is seen later.
  contexts->stamps_ = contexts->Stamps();
  auto first = BuildTlsContext(contexts->tls_);
  if (!first) return first.error();
  contexts->current_ = std::move(*first);
  contexts->next_check_ = std::chrono::steady_clock::now() + check_interval;
  return contexts;
}

std::shared_ptr<ssl::context> TlsContexts::Current() {
  // Held through the rebuild as well, so one thread loads the files while other callers wait.
  std::lock_guard lock(mu_);
  const auto now = std::chrono::steady_clock::now();
  if (now < next_check_) return current_;
  // With an interval of 1 s, a check at 10.0 s lets calls before 11.0 s return without touching
  // the disk.
  next_check_ = now + interval_;
  std::vector<FileStamp> stamps = Stamps();
  if (stamps == stamps_) return current_;
  // Stored before the build, so a set that fails is not tried and logged again at every check.
  stamps_ = std::move(stamps);
  auto rebuilt = BuildTlsContext(tls_);
  if (!rebuilt) {
    LOG_ERRORF("Failed to reload the TLS certificate, keeping the previous one: {}",
               rebuilt.error());
    return current_;
  }
  // Only the pointer changes; connections that hold the previous context keep it alive until they
  // let go.
  current_ = std::move(*rebuilt);
  LOG_INFOF("Reloaded the TLS certificate from {}", tls_.CertFile);
  return current_;
}

}  // namespace vigilon::server
