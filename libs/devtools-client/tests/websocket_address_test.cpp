/*
 * Checks parse_websocket_url against a table of accepted and refused addresses, and checks that
 * sort_socket_addresses puts IPv4 before IPv6, then orders by address value, port, flow info and
 * scope id.
 */
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "socket_address_order.h"
#include "websocket_url.h"

namespace devtools::detail {
namespace {

TEST(WebSocketUrl, ReadsTheAddressesABrowserCanName) {
  struct Case {
    std::string url;
    std::optional<std::string> host;  // absent: the URL must be refused
    std::optional<std::uint16_t> port;
    std::string host_header;
    std::string target;
  };
  // In the accepted rows the expected results show case folding, trimming, a dropped fragment, an
  // encoded space, a default or empty port as none, compressed IPv6 in brackets only in the Host
  // header, dropped credentials, resolved backslashes and dot segments, and expanded short or hex
  // IPv4 forms.
  const std::vector<Case> cases = {
      {"ws://127.0.0.1:9222/devtools/browser/5f0c-11", "127.0.0.1", 9222, "127.0.0.1:9222",
       "/devtools/browser/5f0c-11"},
      {"  WS://LocalHost:80/a?b=c d#frag\n", "localhost", std::nullopt, "localhost", "/a?b=c%20d"},
      {"ws://[0:0::1]:9222/x", "::1", 9222, "[::1]:9222", "/x"},
      {"wss://user:pw@host.test", "host.test", std::nullopt, "host.test", "/"},
      {"ws:\\\\127.1:00080\\a\\..\\b", "127.0.0.1", std::nullopt, "127.0.0.1", "/b"},
      {"ws://0x7f.0.0.1:1/", "127.0.0.1", 1, "127.0.0.1:1", "/"},
      {"ws://h:/p", "h", std::nullopt, "h", "/p"},
      {"cdp://127.0.0.1/devtools", "127.0.0.1", std::nullopt, "127.0.0.1", "/devtools"},
      {"ws://h:65536/", std::nullopt},
      {"ws://h:12a/", std::nullopt},
      {"ws://256.0.0.1/", std::nullopt},
      {"ws://[::1/", std::nullopt},
      {"ws://ex ample/", std::nullopt},
      {"ws:///", std::nullopt},
      {"cdp:127.0.0.1:9222", std::nullopt},
      {"1ws://h/", std::nullopt},
      {"not a url", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto address = parse_websocket_url(c.url);
    // ASSERT leaves the whole test at the first mismatch, so later rows go unchecked.
    ASSERT_EQ(address.has_value(), c.host.has_value());
    if (!address) continue;
    EXPECT_EQ(address->host, *c.host);
    EXPECT_EQ(address->port, c.port);
    EXPECT_EQ(address->host_header, c.host_header);
    EXPECT_EQ(address->target, c.target);
  }
}

TEST(SocketAddressOrder, IPv4FirstThenByValuePortFlowAndScope) {
  using boost::asio::ip::make_address;
  using Endpoint = boost::asio::ip::tcp::endpoint;
  // Flow info is written directly into the underlying sockaddr_in6, in network byte order via
  // htonl.
  auto v6 = [](const char* text, unsigned short port, unsigned flow, unsigned scope) {
    auto address = make_address(text).to_v6();
    address.scope_id(scope);
    Endpoint endpoint(address, port);
    reinterpret_cast<sockaddr_in6*>(endpoint.data())->sin6_flowinfo = htonl(flow);
    return endpoint;
  };
  const std::vector<Endpoint> expected = {
      {make_address("9.255.255.255"), 9},  {make_address("127.0.0.1"), 80},
      {make_address("127.0.0.1"), 9222},   {make_address("200.0.0.1"), 1},
      v6("::1", 1, 0, 0),                  v6("::1", 2, 0, 0),
      v6("::1", 2, 1, 0),                  v6("::1", 2, 1, 3),
      v6("fe80::1", 1, 0, 0),
  };
  auto shuffled = expected;
  std::reverse(shuffled.begin(), shuffled.end());
  // Reversing and then rotating by four mixes the families, so the sort cannot pass by merely
  // reversing.
  std::rotate(shuffled.begin(), shuffled.begin() + 4, shuffled.end());
  sort_socket_addresses(shuffled);
  ASSERT_EQ(shuffled.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(shuffled[i], expected[i]) << i;
    // Flow info is compared separately, so the ::1 rows that differ only in flow are also proven
    // to be in order.
    EXPECT_EQ(shuffled[i].address().is_v6() &&
                  reinterpret_cast<const sockaddr_in6*>(shuffled[i].data())->sin6_flowinfo !=
                      reinterpret_cast<const sockaddr_in6*>(expected[i].data())->sin6_flowinfo,
              false)
        << i;
  }
}

}  // namespace
}  // namespace devtools::detail
