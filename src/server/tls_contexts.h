// The TLS server context built from the web configuration's tls_server_config, and built
// again when the certificate, key or client CA file changes on disk (rotation by
// cert-manager or certbot), without a restart.
#pragma once

#include <sys/types.h>

#include <boost/asio/ssl/context.hpp>
#include <chrono>
#include <ctime>
#include <memory>
#include <mutex>
#include <vector>

#include "common/error.h"
#include "config/web_config.h"

namespace vigilon::server {

class TlsContexts {
 public:
  // Builds the first context. Errors name the file and the problem: unreadable, no
  // certificate or key in it, a key that does not match the certificate. They never
  // hold the key file's contents.
  static Result<std::shared_ptr<TlsContexts>> Create(
      config::web::TlsServerConfig tls,
      std::chrono::steady_clock::duration check_interval = std::chrono::seconds(1));

  // The context for a new connection; safe from any thread. At most once per check
  // interval it looks whether the files changed and, if so, builds a new context. A new
  // set of files that does not load (a key not yet matching a new certificate, say) is
  // logged, and the previous context stays until the files change again.
  std::shared_ptr<boost::asio::ssl::context> Current();

 private:
  // What tells one version of a file from the next.
  struct FileStamp {
    dev_t device = 0;
    ino_t inode = 0;
    timespec modified{};
    off_t size = 0;
    bool operator==(const FileStamp& other) const;
  };

  TlsContexts(config::web::TlsServerConfig tls, std::chrono::steady_clock::duration interval)
      : tls_(std::move(tls)), interval_(interval) {}
  std::vector<FileStamp> Stamps() const;

  const config::web::TlsServerConfig tls_;
  const std::chrono::steady_clock::duration interval_;
  std::mutex mu_;
  std::shared_ptr<boost::asio::ssl::context> current_;
  std::vector<FileStamp> stamps_;  // of the files as last loaded or tried
  std::chrono::steady_clock::time_point next_check_;
};

// One context from the files as they are now.
Result<std::shared_ptr<boost::asio::ssl::context>> BuildTlsContext(
    const config::web::TlsServerConfig& tls);

}  // namespace vigilon::server
