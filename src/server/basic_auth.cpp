/*
 * Checks HTTP basic credentials against bcrypt hashes and remembers, for each user, a keyed digest
 * of the password that last passed, so that a repeated request skips bcrypt. Find parses the
 * request and computes the digest. Check then looks for it among the remembered ones, asks
 * LoginDelays for leave, and has Verify run bcrypt and store the digest on success. EffortOf takes
 * only the first two steps, to tell beforehand what a request will cost. The remembered digests
 * are shared between threads and guarded by mu_.
 */
#include "server/basic_auth.h"

#include <crypt.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstring>

#include "common/ascii.h"

namespace vigilon::server {
namespace {

// Value of one base-64 digit (RFC 4648, standard alphabet), or -1.
int Base64Digit(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (IsAsciiDigit(c)) return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Strict base-64 with padding; empty on any other text.
std::optional<std::string> DecodeBase64(std::string_view text) {
  // Whole groups of four make the reads at i + j and i + 3 below stay in range. An empty text
  // passes and decodes to an empty string, not to nullopt.
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int padding = 0;
    std::uint32_t group = 0;
    for (std::size_t j = 0; j < 4; ++j) {
      const char c = text[i + j];
      int digit = 0;
      if (c == '=') {
        // Padding: "xx==" or "xxx=", in the last group only.
        if (!last || j < 2 || (j == 2 && text[i + 3] != '=')) return std::nullopt;
        ++padding;
      } else {
        digit = Base64Digit(c);
        if (digit < 0 || padding > 0) return std::nullopt;
      }
      // Four digits of 6 bits fill 24 bits, padding counting as 0. "QTpi" has the digits 16, 19,
      // 41 and 34, which give the three bytes "A:b".
      group = group << 6 | static_cast<std::uint32_t>(digit);
    }
    out.push_back(static_cast<char>(group >> 16));
    // Each "=" takes one byte off the group: "QQ==" yields only "A".
    if (padding < 2) out.push_back(static_cast<char>(group >> 8 & 0xff));
    if (padding < 1) out.push_back(static_cast<char>(group & 0xff));
  }
  return out;
}

}  // namespace

std::optional<std::pair<std::string, std::string>> ParseBasicCredentials(std::string_view value) {
  constexpr std::string_view kScheme = "Basic";
  // The size test comes first, so that the character after the scheme exists when it is compared
  // with a space.
  if (value.size() <= kScheme.size() ||
      !EqualsIgnoringAsciiCase(value.substr(0, kScheme.size()), kScheme) ||
      value[kScheme.size()] != ' ') {
    return std::nullopt;
  }
  std::string_view token = value.substr(kScheme.size());
  while (!token.empty() && token.front() == ' ') token.remove_prefix(1);
  while (!token.empty() && (token.back() == ' ' || token.back() == '\t')) token.remove_suffix(1);
  std::optional<std::string> decoded = DecodeBase64(token);
  if (!decoded) return std::nullopt;
  // The first colon separates, so a password may contain colons and a name may not: "a:b:c" is
  // user "a" with password "b:c".
  const std::size_t colon = decoded->find(':');
  if (colon == std::string::npos) return std::nullopt;
  std::pair<std::string, std::string> credentials{decoded->substr(0, colon),
                                                  decoded->substr(colon + 1)};
  // Wipes this copy of the password; the returned pair holds another, which is the caller's to
  // wipe.
  OPENSSL_cleanse(decoded->data(), decoded->size());
  return credentials;
}

bool BasicAuth::BcryptMatches(const std::string& password, const std::string& hash) {
  // Far too large for the stack of a worker thread; zeroed as crypt_r wants it.
  auto data = std::make_unique<crypt_data>();
  // The stored hash doubles as the setting: crypt_r takes method, cost and salt from it and
  // returns a complete hash. The lengths are compared first because CRYPTO_memcmp reads
  // hash.size() bytes from both sides.
  const char* result = crypt_r(password.c_str(), hash.c_str(), data.get());
  // Failures come back as NULL or as a short text starting with "*".
  const bool matches = result != nullptr && std::strlen(result) == hash.size() &&
                       CRYPTO_memcmp(result, hash.data(), hash.size()) == 0;
  // The result points into this buffer, so the wipe has to follow the comparison.
  OPENSSL_cleanse(data.get(), sizeof(crypt_data));
  return matches;
}

Result<std::shared_ptr<BasicAuth>> BasicAuth::Create(
    std::vector<std::pair<std::string, std::string>> users, std::string realm) {
  // Verify falls back to the first user for an unknown name and so relies on the list not being
  // empty.
  if (users.empty()) return Error("basic auth needs at least one user");
  Mac key;
  if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) {
    return Error("basic auth: no random key for the cache of checked passwords");
  }
  std::vector<User> entries;
  for (auto& [name, hash] : users) entries.push_back({std::move(name), std::move(hash), {}});
  return std::shared_ptr<BasicAuth>(new BasicAuth(std::move(entries), std::move(realm), key));
}

// Returns nullopt only when the credentials are missing, repeated or malformed. An unknown name
// still gives a Lookup, with user left empty, so that it goes the same way as a wrong password.
std::optional<BasicAuth::Lookup> BasicAuth::Find(const http::IncomingRequest& request) const {
  // A second Authorization field makes the request ambiguous: refused like a bad one.
  int fields = 0;
  std::string_view value;
  for (const auto& [name, field_value] : request.headers.fields()) {
    if (EqualsIgnoringAsciiCase(name, "Authorization")) {
      ++fields;
      value = field_value;
    }
  }
  if (fields != 1) return std::nullopt;
  auto credentials = ParseBasicCredentials(value);
  if (!credentials) return std::nullopt;
  auto& [user, password] = *credentials;

  Lookup lookup;
  // The loop does not stop at a hit, so the last entry wins if a name is listed twice.
  for (std::size_t i = 0; i < users_.size(); ++i) {
    if (users_[i].name == user) lookup.user = i;
  }
  // The name's length first, so that no two pairs of name and password give one text.
  std::string message = std::to_string(user.size()) + ":" + user + password;
  unsigned int length = 0;
  // User "ab" with password "c" is digested as "2:abc", user "a" with "bc" as "1:abc".
  HMAC(EVP_sha256(), key_.data(), static_cast<int>(key_.size()),
       reinterpret_cast<const unsigned char*>(message.data()), message.size(), lookup.mac.data(),
       &length);
  OPENSSL_cleanse(message.data(), message.size());
  lookup.password = std::move(password);
  return lookup;
}

// False means only that this password is not the remembered one; bcrypt still has to decide.
bool BasicAuth::PassedBefore(const Lookup& lookup) const {
  if (!lookup.user) return false;
  std::lock_guard lock(mu_);
  const std::optional<Mac>& passed = users_[*lookup.user].passed;
  return passed && CRYPTO_memcmp(passed->data(), lookup.mac.data(), lookup.mac.size()) == 0;
}

// Changes no counter and does not ask LoginDelays, so Check may still answer kDelayed after
// kBcrypt.
BasicAuth::Effort BasicAuth::EffortOf(const http::IncomingRequest& request) const {
  std::optional<Lookup> lookup = Find(request);
  if (!lookup) return Effort::kRefuseAtOnce;
  return PassedBefore(*lookup) ? Effort::kPassAtOnce : Effort::kBcrypt;
}

BasicAuth::Verdict BasicAuth::Check(const http::IncomingRequest& request) {
  std::optional<Lookup> lookup = Find(request);
  if (!lookup) {
    ++refused_missing_;
    return {Outcome::kRefused};
  }
  // Comes before the delay, so a client with remembered credentials gets in even while its address
  // is waiting.
  if (PassedBefore(*lookup)) return {Outcome::kAllowed};
  auto [check, wait] = delays_.TryBegin(request.client, LoginDelays::Clock::now());
  if (!check) {
    OPENSSL_cleanse(lookup->password.data(), lookup->password.size());
    ++delayed_;
    // Rounded up to whole seconds and at least 1, so that Retry-After never names too short a
    // wait: 1200 ms becomes 2 s.
    return {Outcome::kDelayed,
            std::max(std::chrono::seconds(1), std::chrono::ceil<std::chrono::seconds>(wait))};
  }
  if (!Verify(*lookup)) {
    // The clock is read again because bcrypt has taken time since TryBegin.
    check->Failed(LoginDelays::Clock::now());
    ++refused_wrong_;
    return {Outcome::kRefused};
  }
  check->Passed();
  return {Outcome::kAllowed};
}

bool BasicAuth::Verify(Lookup& lookup) {
  ++checks_;
  // An unknown name is checked against a real hash too, and refused whatever the outcome.
  const std::string& hash = users_[lookup.user.value_or(0)].hash;
  // bcrypt stands first in the condition; the other way round an unknown name would skip it and be
  // told apart by the quick answer.
  const bool matches = BcryptMatches(lookup.password, hash) && lookup.user;
  OPENSSL_cleanse(lookup.password.data(), lookup.password.size());
  if (!matches) return false;
  // Locked only after bcrypt, so that a slow check does not hold up PassedBefore in other threads.
  std::lock_guard lock(mu_);
  // One entry per user, so the cache never holds more than the users of the file.
  users_[*lookup.user].passed = lookup.mac;
  return true;
}

// Meant for verdicts other than kAllowed: whatever is not kDelayed gets the 401.
void BasicAuth::Refuse(http::ResponseWriter& w, const Verdict& verdict) const {
  if (verdict.outcome == Outcome::kDelayed) {
    w.Header().Set("Retry-After", std::to_string(verdict.retry_after.count()));
    http::PlainTextError(w, "Too Many Requests", 429);
    return;
  }
  w.Header().Set("WWW-Authenticate", "Basic realm=\"" + realm_ + "\", charset=\"UTF-8\"");
  http::PlainTextError(w, "Unauthorized", 401);
}

BasicAuth::Counts BasicAuth::counts() const {
  return {.checks = checks_,
          .refused_missing = refused_missing_,
          .refused_wrong = refused_wrong_,
          .delayed = delayed_,
          .delayed_addresses = delays_.DelayedGroups(LoginDelays::Clock::now())};
}

}  // namespace vigilon::server
