#pragma once
// The standard order of socket addresses: IPv4 before IPv6, then by address value, port, and
// (IPv6) flow information and scope id. Connection attempts follow it.

#include <vector>

#include <boost/asio/ip/tcp.hpp>

namespace devtools::detail {

bool socket_address_less(const boost::asio::ip::tcp::endpoint& a,
                         const boost::asio::ip::tcp::endpoint& b);

void sort_socket_addresses(std::vector<boost::asio::ip::tcp::endpoint>& addresses);

}  // namespace devtools::detail
