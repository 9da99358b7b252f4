#pragma once
// The standard order of socket addresses: IPv4 before IPv6, then by address value, port, and
// (IPv6) flow information and scope id. Connection attempts follow it.

#include <cstdint>
#include <string_view>
#include <vector>

#include <boost/asio/ip/tcp.hpp>

namespace devtools::detail {

bool socket_address_less(const boost::asio::ip::tcp::endpoint& a,
                         const boost::asio::ip::tcp::endpoint& b);

void sort_socket_addresses(std::vector<boost::asio::ip::tcp::endpoint>& addresses);

// The addresses of a host (a name or a literal) and port, in that order; empty when it does not
// resolve.
std::vector<boost::asio::ip::tcp::endpoint> resolve_in_order(std::string_view host, std::uint16_t port);

}  // namespace devtools::detail
