// Opening the listening socket for a "host:port" address, with errors worded like
// "listen tcp 127.0.0.1:8080: bind: address already in use".
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <string>
#include <string_view>

#include "common/error.h"

namespace vigilon::http {

struct HostPort {
  std::string host;
  std::string port;
};

// Splits "host:port", "[ipv6]:port" or ":port"; the error is the reason alone
// ("missing port in address").
Result<HostPort> SplitHostPort(std::string_view address);

// A socket listening on the address: an empty host listens on every interface (IPv6 and
// IPv4 together where the host has IPv6), a name is resolved and its first IPv4 address
// preferred, port 0 takes any free port.
Result<boost::asio::ip::tcp::acceptor> OpenListener(const boost::asio::any_io_executor& executor,
                                                    std::string_view address);

// "127.0.0.1:8080", "[::1]:8080".
std::string EndpointText(const boost::asio::ip::tcp::endpoint& endpoint);

}  // namespace vigilon::http
