/*
 * Reduces a client address to an integer key plus an address family flag.
 */
#include "http/client_group.h"

namespace vigilon::http {

ClientGroup ClientGroup::Of(const boost::asio::ip::address& client) {
  if (client.is_v4()) return {client.to_v4().to_uint(), false};
  const auto bytes = client.to_v6().to_bytes();
  std::uint64_t bits = 0;
  // The first byte ends up highest; bytes 8 to 15 are dropped.
  for (std::size_t i = 0; i < 8; ++i) bits = bits << 8 | bytes[i];
  return {bits, true};
}

}  // namespace vigilon::http
