// HTTP basic authentication against bcrypt hashes. A successful check is remembered as a
// keyed hash of the user and password (HMAC-SHA256 under a key drawn at start), so that
// a scraper asking every few seconds pays bcrypt once, and no password is kept in memory.
// Checks that need bcrypt are held back per client address after failures (LoginDelays).
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/error.h"
#include "http/handler.h"
#include "server/login_delays.h"

namespace vigilon::server {

class BasicAuth {
 public:
  // `users`: name and bcrypt hash, at least one. `realm` goes into the challenge.
  static Result<std::shared_ptr<BasicAuth>> Create(
      std::vector<std::pair<std::string, std::string>> users, std::string realm);

  enum class Outcome {
    kAllowed,
    kRefused,  // no credentials, malformed ones, or wrong ones
    kDelayed,  // not checked: the client's address waits after failed checks
  };
  struct Verdict {
    Outcome outcome = Outcome::kRefused;
    std::chrono::seconds retry_after{0};  // for kDelayed
  };
  // What the self-metrics show.
  struct Counts {
    std::uint64_t checks = 0;  // bcrypt runs
    std::uint64_t refused_missing = 0;
    std::uint64_t refused_wrong = 0;
    std::uint64_t delayed = 0;
    std::size_t delayed_addresses = 0;  // address groups waiting now
  };

  // What Check() has to do for the request: refuse it at once (no credentials or
  // malformed ones), let it pass at once (credentials that passed before), or run bcrypt.
  // Used to keep bcrypt off the I/O threads and away from requests that passed.
  enum class Effort { kRefuseAtOnce, kPassAtOnce, kBcrypt };
  Effort EffortOf(const http::IncomingRequest& request) const;
  // Whether the request carries the name and password of a user. Takes bcrypt's time
  // (tens of milliseconds) unless the same credentials passed before; an unknown user
  // takes it too, so that the time does not tell which names exist. A check from an
  // address whose group is waiting out a delay, or has a check running, is not run.
  Verdict Check(const http::IncomingRequest& request);
  // The 401 reply with the challenge "WWW-Authenticate: Basic realm=...", or for a
  // delayed check 429 with Retry-After.
  void Refuse(http::ResponseWriter& w, const Verdict& verdict) const;
  Counts counts() const;

  // Whether bcrypt of `password` gives `hash`.
  static bool BcryptMatches(const std::string& password, const std::string& hash);

 private:
  using Mac = std::array<unsigned char, 32>;
  struct User {
    std::string name;
    std::string hash;
    std::optional<Mac> passed;  // keyed hash of the last password that passed
  };
  struct Lookup {
    std::optional<std::size_t> user;  // index into users_; empty for an unknown name
    Mac mac;                          // of the name and password sent
    std::string password;
  };

  BasicAuth(std::vector<User> users, std::string realm, const Mac& key)
      : users_(std::move(users)), realm_(std::move(realm)), key_(key) {}
  // Runs bcrypt; remembers the credentials when they pass.
  bool Verify(Lookup& lookup);
  // Empty when the request has no usable credentials.
  std::optional<Lookup> Find(const http::IncomingRequest& request) const;
  bool PassedBefore(const Lookup& lookup) const;

  mutable std::mutex mu_;  // guards User::passed
  std::vector<User> users_;
  const std::string realm_;
  const Mac key_;
  LoginDelays delays_;
  std::atomic<std::uint64_t> checks_ = 0;
  std::atomic<std::uint64_t> refused_missing_ = 0;
  std::atomic<std::uint64_t> refused_wrong_ = 0;
  std::atomic<std::uint64_t> delayed_ = 0;
};

// Credentials of an "Authorization: Basic ..." header value: user name and password.
// Empty when the value is malformed: another scheme, bad base-64, no colon.
std::optional<std::pair<std::string, std::string>> ParseBasicCredentials(std::string_view value);

}  // namespace vigilon::server
