/*
 * Resolves a host and port to TCP endpoints and puts them in one fixed order: IPv4 before IPv6,
 * then by address value and port, and for IPv6 also by flow information and scope id.
 * resolve_in_order collects the resolver's results, and sort_socket_addresses orders them with
 * socket_address_less as the comparator.
 */
#include "socket_address_order.h"

#include <netinet/in.h>

#include <algorithm>
#include <string>
#include <tuple>

#include <boost/asio/io_context.hpp>

namespace devtools::detail {

bool socket_address_less(const boost::asio::ip::tcp::endpoint& a,
                         const boost::asio::ip::tcp::endpoint& b) {
  bool a_v4 = a.address().is_v4();
  bool b_v4 = b.address().is_v4();
  // Families differ: a sorts first exactly when it is the IPv4 one.
  if (a_v4 != b_v4) return a_v4;
  if (a_v4) {
    return std::make_tuple(a.address().to_v4().to_uint(), a.port()) <
           std::make_tuple(b.address().to_v4().to_uint(), b.port());
  }
  // The flow information lives only in the raw socket address.
  auto flow = [](const boost::asio::ip::tcp::endpoint& e) {
    // The cast is sound only because both endpoints are IPv6 here; ntohl turns the network-order
    // field into a number so the tuple compares by value.
    return ntohl(reinterpret_cast<const sockaddr_in6*>(e.data())->sin6_flowinfo);
  };
  auto a6 = a.address().to_v6();
  auto b6 = b.address().to_v6();
  return std::make_tuple(a6.to_bytes(), a.port(), flow(a), a6.scope_id()) <
         std::make_tuple(b6.to_bytes(), b.port(), flow(b), b6.scope_id());
}

void sort_socket_addresses(std::vector<boost::asio::ip::tcp::endpoint>& addresses) {
  // Stable, so endpoints that compare equal, such as duplicates, keep the resolver's order.
  std::stable_sort(addresses.begin(), addresses.end(), socket_address_less);
}

std::vector<boost::asio::ip::tcp::endpoint> resolve_in_order(std::string_view host, std::uint16_t port) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::resolver resolver(io);
  boost::system::error_code error;
  // numeric_service takes the port text as a number with no service-name lookup; a failure comes
  // back in error, not as an exception.
  auto results = resolver.resolve(host, std::to_string(port), boost::asio::ip::tcp::resolver::numeric_service, error);
  std::vector<boost::asio::ip::tcp::endpoint> addresses;
  if (error) return addresses;
  for (const auto& entry : results) addresses.push_back(entry.endpoint());
  sort_socket_addresses(addresses);
  return addresses;
}

}  // namespace devtools::detail
