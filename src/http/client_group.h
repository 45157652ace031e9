// The unit that per-client limits count by: an IPv4 address, or the /64 block of an
// IPv6 one. A host or a customer line usually holds a whole /64, so counting each of its
// addresses apart would give it a new share of every limit with each of them.
#pragma once

#include <boost/asio/ip/address.hpp>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>

namespace vigilon::http {

struct ClientGroup {
  std::uint64_t bits = 0;  // the IPv4 address, or the first 64 bits of the IPv6 one
  bool v6 = false;

  // IPv4 clients of a dual-stack socket are expected in their IPv4 form.
  static ClientGroup Of(const boost::asio::ip::address& client);
  auto operator<=>(const ClientGroup&) const = default;

  struct Hash {
    std::size_t operator()(const ClientGroup& group) const {
      return std::hash<std::uint64_t>()(group.bits) ^ (group.v6 ? 0x9e3779b97f4a7c15u : 0u);
    }
  };
};

}  // namespace vigilon::http
