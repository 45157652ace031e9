// HTTP basic authentication against bcrypt hashes. A successful check is remembered as a
// keyed hash of the user and password (HMAC-SHA256 under a key drawn at start), so that
// a scraper asking every few seconds pays bcrypt once, and no password is kept in memory.
#pragma once

#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/error.h"
#include "http/handler.h"

namespace vigilon::server {

class BasicAuth {
 public:
  // `users`: name and bcrypt hash, at least one. `realm` goes into the challenge.
  static Result<std::shared_ptr<BasicAuth>> Create(
      std::vector<std::pair<std::string, std::string>> users, std::string realm);

  // Whether Allows() can answer without bcrypt: no credentials or malformed ones, or
  // credentials that passed before. Used to keep bcrypt off the I/O threads.
  bool AnswersQuickly(const http::IncomingRequest& request) const;
  // Whether the request carries the name and password of a user. Takes bcrypt's time
  // (tens of milliseconds) unless the same credentials passed before; an unknown user
  // takes it too, so that the time does not tell which names exist.
  bool Allows(const http::IncomingRequest& request);
  // The 401 reply with the challenge "WWW-Authenticate: Basic realm=...".
  void Refuse(http::ResponseWriter& w) const;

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
  // Empty when the request has no usable credentials.
  std::optional<Lookup> Find(const http::IncomingRequest& request) const;
  bool PassedBefore(const Lookup& lookup) const;

  mutable std::mutex mu_;  // guards User::passed
  std::vector<User> users_;
  const std::string realm_;
  const Mac key_;
};

// Credentials of an "Authorization: Basic ..." header value: user name and password.
// Empty when the value is malformed: another scheme, bad base-64, no colon.
std::optional<std::pair<std::string, std::string>> ParseBasicCredentials(std::string_view value);

}  // namespace vigilon::server
