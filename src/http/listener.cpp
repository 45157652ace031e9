#include "http/listener.h"

#include <fmt/format.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/ip/v6_only.hpp>
#include <cctype>
#include <cstring>
#include <memory>
#include <system_error>

#include "common/system_call.h"

namespace vigilon::http {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

Error AddressError(std::string_view address, std::string_view why) {
  return Error(fmt::format("listen tcp: address {}: {}", address, why));
}

// An empty port becomes 0, for which the system picks a free port at bind. A sign is accepted, so
// "+80" is 80, but a minus is refused even before zero. Text such as "http" is an unknown port,
// since service names are not looked up.
Result<unsigned short> ParsePort(const std::string& port) {
  if (port.empty()) return static_cast<unsigned short>(0);
  std::string_view digits = port;
  bool negative = false;
  if (digits.front() == '+' || digits.front() == '-') {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty() || !std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; })) {
    return Error(fmt::format("listen tcp: lookup tcp/{}: unknown port", port));
  }
  long value = 0;
  for (char c : digits) {
    // The cap stops a long run of digits from growing the value further, yet lies far above 65535,
    // so such a port is still refused below.
    value = std::min(value * 10 + (c - '0'), 1L << 30);
  }
  if (negative || value > 65535) return AddressError(port, "invalid port");
  return static_cast<unsigned short>(value);
}

Result<asio::ip::address> ResolveHost(const std::string& host) {
  boost::system::error_code ec;
  // An address literal is used as it stands, without asking the resolver.
  auto literal = asio::ip::make_address(host, ec);
  if (!ec) return literal;

  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  int rc = getaddrinfo(host.c_str(), nullptr, &hints, &found);
  if (rc != 0) {
    // For EAI_SYSTEM the reason is in errno; other codes have their own text, whose first letter
    // is lowered below to read on after the colon.
    std::string why = (rc == EAI_NONAME || rc == EAI_NODATA) ? "no such host"
                      : rc == EAI_SYSTEM                     ? ErrnoText(errno)
                                                             : gai_strerror(rc);
    if (rc != EAI_SYSTEM && !why.empty()) why[0] = std::tolower(static_cast<unsigned char>(why[0]));
    return Error(fmt::format("listen tcp: lookup {}: {}", host, why));
  }
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> list(found, freeaddrinfo);
  const addrinfo* chosen = list.get();
  for (const addrinfo* ai = list.get(); ai != nullptr; ai = ai->ai_next) {
    if (ai->ai_family == AF_INET) {
      chosen = ai;
      break;
    }
  }
  tcp::endpoint endpoint;
  // The copy brings the address family along, so address() returns the right kind. It must happen
  // before `list` frees the results on return.
  std::memcpy(endpoint.data(), chosen->ai_addr, chosen->ai_addrlen);
  return endpoint.address();
}

// Whether the host can open IPv6 sockets, for the dual-stack socket of an empty host.
bool HasIPv6() {
  int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  close(fd);
  return true;
}

// The endpoint as listen errors show it: ":8080" for every interface.
std::string ListenAddressText(const tcp::endpoint& endpoint, bool any_host) {
  if (any_host) return fmt::format(":{}", endpoint.port());
  return EndpointText(endpoint);
}

Result<tcp::acceptor> Listen(const asio::any_io_executor& executor, const tcp::endpoint& endpoint,
                             bool any_host) {
  auto fail = [&](std::string_view step, const boost::system::error_code& ec) {
    return Error(fmt::format("listen tcp {}: {}: {}", ListenAddressText(endpoint, any_host), step,
                             ErrnoText(ec.value())));
  };
  tcp::acceptor acceptor(executor);
  boost::system::error_code ec;
  if (acceptor.open(endpoint.protocol(), ec)) return fail("socket", ec);
  // Lets the IPv6 wildcard socket take IPv4 clients too. This has to be set before bind, as does
  // address reuse, which allows a restart while old connections are still in TIME_WAIT.
  if (any_host && endpoint.address().is_v6()) acceptor.set_option(asio::ip::v6_only(false), ec);
  acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (acceptor.bind(endpoint, ec)) return fail("bind", ec);
  if (acceptor.listen(asio::socket_base::max_listen_connections, ec)) return fail("listen", ec);
  return acceptor;
}

}  // namespace

// Splits without checking the port or host text. "[::1]:80" gives "::1" and "80", and ":80" gives
// an empty host. "::1:80" is refused, because the part before the last colon still holds colons
// and an IPv6 host needs brackets.
Result<HostPort> SplitHostPort(std::string_view address) {
  const std::string_view missing_port = "missing port in address";
  if (address.starts_with('[')) {
    size_t close = address.find(']');
    if (close == std::string_view::npos) return Error("missing ']' in address");
    std::string_view rest = address.substr(close + 1);
    if (rest.empty()) return Error(std::string(missing_port));
    if (rest.front() != ':') return Error("unexpected ']' in address");
    std::string_view host = address.substr(1, close - 1);
    std::string_view port = rest.substr(1);
    if (port.find(':') != std::string_view::npos) return Error("too many colons in address");
    return HostPort{std::string(host), std::string(port)};
  }
  size_t colon = address.rfind(':');
  if (colon == std::string_view::npos) return Error(std::string(missing_port));
  std::string_view host = address.substr(0, colon);
  if (host.find(':') != std::string_view::npos) return Error("too many colons in address");
  if (host.find_first_of("[]") != std::string_view::npos) return Error("unexpected '[' in address");
  return HostPort{std::string(host), std::string(address.substr(colon + 1))};
}

Result<tcp::acceptor> OpenListener(const asio::any_io_executor& executor,
                                   std::string_view address) {
  auto split = SplitHostPort(address);
  // Split errors do not name the address, so it is added here; errors from the port and host steps
  // already quote their input.
  if (!split) return AddressError(address, split.error().message());
  auto port = ParsePort(split->port);
  if (!port) return port.error();

  // The host is empty for "[]:80" as well as ":80". Without IPv6 on the machine the IPv4 wildcard
  // is used instead.
  if (split->host.empty()) {
    return Listen(executor, tcp::endpoint(HasIPv6() ? tcp::v6() : tcp::v4(), *port), true);
  }
  auto host = ResolveHost(split->host);
  if (!host) return host.error();
  return Listen(executor, tcp::endpoint(*host, *port), false);
}

// Brackets keep the colons of an IPv6 address apart from the port, in the form SplitHostPort
// reads.
std::string EndpointText(const tcp::endpoint& endpoint) {
  if (endpoint.address().is_v6()) {
    return fmt::format("[{}]:{}", endpoint.address().to_string(), endpoint.port());
  }
  return fmt::format("{}:{}", endpoint.address().to_string(), endpoint.port());
}

}  // namespace vigilon::http
