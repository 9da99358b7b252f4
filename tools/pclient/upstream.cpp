/*
 * Opens connections through the configured upstream proxy. open connects to the proxy by literal
 * address or by resolving its name, and optionally wraps the socket in TLS with certificate and
 * name checks. Given a target, it then asks an HTTP proxy for a CONNECT tunnel or a SOCKS5 proxy
 * for a connection. A single Watchdog covers every stage and closes the connection when it fires,
 * which turns a hung step into a 504. Refusals come back as TunnelError values, while I/O failures
 * arrive as exceptions and are reported with the stage reached.
 */
#include "pclient/upstream.h"

#include <array>
#include <optional>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "pclient/watchdog.h"

namespace ondrask::pclient {
namespace {

namespace asio = boost::asio;
using asio::use_awaitable;

TunnelError bad_gateway(std::string text) { return {502, "Bad Gateway", std::move(text)}; }

template <class Stream>
asio::awaitable<std::optional<TunnelError>> http_connect(Stream& stream, const Upstream& upstream,
                                                         const Authority& target, std::string& early_reply) {
  auto authority = authority_text(target);
  // The authority serves as both the CONNECT target and the Host header; the only other header is
  // the optional proxy credentials.
  std::string request = "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n";
  if (upstream.credentials)
    request += "Proxy-Authorization: " + basic_credentials(upstream.credentials->user, upstream.credentials->pass) +
               "\r\n";
  request += "\r\n";
  // Write failures throw, and the catch in open turns them into a 502 that names the stage.
  co_await asio::async_write(stream, asio::buffer(request), use_awaitable);

  std::string head;
  boost::system::error_code ec;
  // The buffer is capped at kMaxResponseHead; a head that gets no blank line within that cap is
  // reported as not_found.
  auto length = co_await asio::async_read_until(stream, asio::dynamic_buffer(head, kMaxResponseHead), "\r\n\r\n",
                                                asio::redirect_error(use_awaitable, ec));
  if (ec == asio::error::not_found) co_return bad_gateway("the upstream proxy's reply head is too large");
  // Other read errors are rethrown, so open reports them with its stage text, or as a timeout if
  // the watchdog fired.
  if (ec) throw boost::system::system_error(ec);
  auto status = parse_status_line(head);
  if (!status) co_return bad_gateway("the upstream proxy sent a malformed reply");
  if (status->code / 100 == 2) {
    // async_read_until may read past the blank line, and those bytes already belong to the tunnel.
    // For example, a 39-byte head followed by 10 bytes of data leaves a 10-byte early_reply, since
    // length includes the delimiter.
    early_reply = head.substr(length);
    co_return std::nullopt;
  }
  std::string what = "the upstream proxy refused the tunnel: " + std::to_string(status->code) + " " + status->reason;
  // Non-2xx statuses below 400, such as 302, are reported as 502, with the proxy's status given
  // only in the text.
  if (status->code < 400) co_return bad_gateway(what);
  // Its refusal (407 for wrong credentials, 403, 503...) is what the browser should see. Only a
  // refusal of the method itself says that tunnels to the port will never be had; a gateway
  // error says nothing of the next attempt.
  bool as_policy = status->code == 403 || status->code == 405 || status->code == 501;
  // An empty reason phrase is replaced so that the status line sent to the client still has one.
  co_return TunnelError{status->code, status->reason.empty() ? "Error" : status->reason, what, as_policy};
}

TunnelError socks_refusal(std::uint8_t reply) {
  static constexpr std::array<const char*, 9> texts = {
      "succeeded",          "general SOCKS server failure", "connection not allowed by ruleset",
      "network unreachable", "host unreachable",            "connection refused",
      "TTL expired",        "command not supported",        "address type not supported"};
  std::string text = "the upstream SOCKS5 proxy could not connect: ";
  // Replies with no entry in the table get their number in the text instead. The function is
  // called only for a nonzero reply.
  text += reply < texts.size() ? texts[reply] : "unknown reply " + std::to_string(reply);
  // Reply 6, "TTL expired" in the table, is reported as a timeout, 504; every other reply becomes
  // a 502.
  if (reply == 6) return {504, "Gateway Timeout", text};
  return bad_gateway(text);
}

template <class Stream>
asio::awaitable<std::optional<TunnelError>> socks5_connect(Stream& stream, const Upstream& upstream,
                                                           const Authority& target) {
  // RFC 1928 greeting; the method reply is awaited before credentials go out (strict servers drop
  // an authentication that arrives in the same segment as the greeting).
  std::vector<std::uint8_t> greeting =
      upstream.credentials ? std::vector<std::uint8_t>{5, 2, 0, 2} : std::vector<std::uint8_t>{5, 1, 0};
  // Each step of the exchange waits for the server's answer before the next write.
  co_await asio::async_write(stream, asio::buffer(greeting), use_awaitable);
  std::array<std::uint8_t, 2> choice{};
  co_await asio::async_read(stream, asio::buffer(choice), use_awaitable);
  // The first reply byte must be 5; the second is the method the proxy chose.
  if (choice[0] != 5) co_return bad_gateway("the upstream is not a SOCKS5 proxy");
  // Method 2 is answered with credentials only when they exist. Otherwise any choice other than 0
  // is refused.
  if (choice[1] == 2 && upstream.credentials) {
    const auto& [user, pass] = *upstream.credentials;
    // Each length is sent in a single byte, so a user name or password over 255 bytes cannot be
    // encoded.
    if (user.size() > 255 || pass.size() > 255) co_return bad_gateway("the credentials are too long for SOCKS5");
    std::string auth;  // RFC 1929
    auth += '\x01';
    auth += static_cast<char>(user.size());
    auth += user;
    auth += static_cast<char>(pass.size());
    auth += pass;
    co_await asio::async_write(stream, asio::buffer(auth), use_awaitable);
    std::array<std::uint8_t, 2> verdict{};
    co_await asio::async_read(stream, asio::buffer(verdict), use_awaitable);
    if (verdict[0] != 1) co_return bad_gateway("the upstream SOCKS5 proxy sent a malformed reply");
    if (verdict[1] != 0) co_return bad_gateway("the upstream SOCKS5 proxy refused the credentials");
  } else if (choice[1] != 0) {
    co_return bad_gateway("the upstream SOCKS5 proxy accepts none of the offered authentication methods");
  }

  std::vector<std::uint8_t> request{5, 1, 0};
  boost::system::error_code ec;
  // Literal IPv4 and IPv6 addresses are sent as raw bytes with address type 1 or 4. Anything else
  // goes as a length-prefixed name with type 3, leaving the proxy to resolve it.
  auto address = asio::ip::make_address(target.host, ec);
  if (!ec && address.is_v4()) {
    request.push_back(1);
    for (auto byte : address.to_v4().to_bytes()) request.push_back(byte);
  } else if (!ec) {
    request.push_back(4);
    for (auto byte : address.to_v6().to_bytes()) request.push_back(byte);
  } else {
    // A name over 255 bytes does not fit the one-byte length and is answered as a client error,
    // 400.
    if (target.host.size() > 255) co_return TunnelError{400, "Bad Request", "the host name is too long"};
    request.push_back(3);
    request.push_back(static_cast<std::uint8_t>(target.host.size()));
    request.insert(request.end(), target.host.begin(), target.host.end());
  }
  // The port goes out high byte first: 443 becomes 0x01 then 0xBB.
  request.push_back(static_cast<std::uint8_t>(target.port >> 8));
  request.push_back(static_cast<std::uint8_t>(target.port & 0xFF));
  co_await asio::async_write(stream, asio::buffer(request), use_awaitable);

  std::array<std::uint8_t, 4> reply{};
  co_await asio::async_read(stream, asio::buffer(reply), use_awaitable);
  if (reply[0] != 5) co_return bad_gateway("the upstream SOCKS5 proxy sent a malformed reply");
  if (reply[1] != 0) co_return socks_refusal(reply[1]);
  std::size_t rest = 0;
  // reply[3] gives the type of the bound address that follows, which sets how many bytes remain,
  // port included. For example, type 3 with a length byte of 11 leaves 13 bytes.
  if (reply[3] == 1) {
    rest = 4 + 2;
  } else if (reply[3] == 4) {
    rest = 16 + 2;
  } else if (reply[3] == 3) {
    std::array<std::uint8_t, 1> length{};
    co_await asio::async_read(stream, asio::buffer(length), use_awaitable);
    rest = length[0] + 2u;
  } else {
    co_return bad_gateway("the upstream SOCKS5 proxy sent a malformed reply");
  }
  // The bound address and port are read and discarded so that no reply bytes precede the tunnel
  // data. The 257-byte buffer fits the largest case, 255 name bytes plus 2 port bytes.
  std::array<std::uint8_t, 257> bound{};
  co_await asio::async_read(stream, asio::buffer(bound.data(), rest), use_awaitable);
  co_return std::nullopt;
}

}  // namespace

UpstreamConnector::UpstreamConnector(Upstream upstream, Limits limits)
    : upstream_(std::move(upstream)), limits_(limits) {}

asio::ssl::context& UpstreamConnector::tls_context() {
  // The context is built on first use and shared by every later TLS connection of this connector;
  // protocols older than TLS 1.2 are switched off.
  if (!tls_context_) {
    tls_context_ = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_client);
    tls_context_->set_options(asio::ssl::context::no_sslv2 | asio::ssl::context::no_sslv3 |
                              asio::ssl::context::no_tlsv1 | asio::ssl::context::no_tlsv1_1);
    // The system's trust store; OpenSSL's SSL_CERT_FILE / SSL_CERT_DIR are honoured.
    tls_context_->set_default_verify_paths();
  }
  return *tls_context_;
}

asio::awaitable<TunnelResult> UpstreamConnector::open_tunnel(Authority target) { co_return co_await open(&target); }

asio::awaitable<OriginRoute> UpstreamConnector::open_route(Authority origin) {
  bool http = upstream_.kind == UpstreamKind::http;
  // A port on record as refused skips the tunnel attempt; a non-HTTP upstream always tunnels.
  if (!http || !tunnel_refused_ports_.contains(origin.port)) {
    auto tunnel = co_await open(&origin);
    auto* error = std::get_if<TunnelError>(&tunnel);
    // Only a policy refusal from an HTTP upstream falls through. Success, other errors and every
    // SOCKS5 result are returned as they are, with the absolute form off.
    if (!http || !error || !error->refuses_tunnels) co_return OriginRoute{std::move(tunnel), false};
    // The port is recorded so that later requests to it go straight to a plain connection to the
    // proxy.
    tunnel_refused_ports_.insert(origin.port);
  }
  // With no target, open connects only to the proxy, and the request is then sent in absolute
  // form.
  auto connection = co_await open(nullptr);
  co_return OriginRoute{std::move(connection), true};
}

asio::awaitable<TunnelResult> UpstreamConnector::open(const Authority* target) {
  auto executor = co_await asio::this_coro::executor;
  Tcp::resolver resolver(executor);
  Tcp::socket socket(executor);
  std::unique_ptr<TlsStream> tls;
  // lowest tracks the TCP socket that currently owns the connection: the local socket until TLS
  // takes it over, then the stream's next layer. The watchdog therefore always closes the live
  // socket.
  Tcp::socket* lowest = &socket;
  // Closing the socket makes the pending operation throw; the catch checks expired() to report a
  // 504 instead of a 502.
  Watchdog watchdog(executor, limits_.handshake, [&] {
    resolver.cancel();
    boost::system::error_code ignored;
    lowest->close(ignored);
  });
  // stage is advanced before each phase, so a failure names the phase it happened in.
  const char* stage = "cannot reach the upstream proxy";
  try {
    boost::system::error_code not_literal;
    // not_literal also chooses between SNI with a host-name check and an IP-address check below.
    auto address = asio::ip::make_address(upstream_.host, not_literal);
    if (!not_literal) {
      co_await socket.async_connect(Tcp::endpoint(address, upstream_.port), use_awaitable);
    } else {
      auto endpoints = co_await resolver.async_resolve(upstream_.host, std::to_string(upstream_.port), use_awaitable);
      co_await asio::async_connect(socket, endpoints, use_awaitable);
    }
    socket.set_option(Tcp::no_delay(true));

    if (upstream_.tls) {
      stage = "TLS handshake with the upstream proxy failed";
      tls = std::make_unique<TlsStream>(std::move(socket), tls_context());
      lowest = &tls->next_layer();
      SSL* ssl = tls->native_handle();
      // SNI carries only host names, so it is left out for a literal address.
      if (not_literal) SSL_set_tlsext_host_name(ssl, upstream_.host.c_str());
      if (upstream_.verify_peer) {
        // Certificate chain and the name (or IP address) of the upstream, as a browser checks them.
        X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
        // Partial wildcards such as f*.example.com are not accepted when the name is matched.
        X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        bool named = not_literal ? X509_VERIFY_PARAM_set1_host(param, upstream_.host.c_str(), 0) == 1
                                 : X509_VERIFY_PARAM_set1_ip_asc(param, upstream_.host.c_str()) == 1;
        if (!named) co_return bad_gateway("the upstream proxy's host name cannot be verified");
        tls->set_verify_mode(asio::ssl::verify_peer);
      } else {
        tls->set_verify_mode(asio::ssl::verify_none);
      }
      co_await tls->async_handshake(asio::ssl::stream_base::client, use_awaitable);
    }

    std::string early_reply;
    if (target) {
      stage = "the upstream proxy failed during its handshake";
      // Both helpers are templates over the stream, so each is called with either the TLS stream
      // or the bare socket.
      std::optional<TunnelError> refused;
      // (No co_await inside ?: — GCC 12 mis-compiles it.)
      if (upstream_.kind == UpstreamKind::http && tls) {
        refused = co_await http_connect(*tls, upstream_, *target, early_reply);
      } else if (upstream_.kind == UpstreamKind::http) {
        refused = co_await http_connect(socket, upstream_, *target, early_reply);
      } else if (tls) {
        refused = co_await socks5_connect(*tls, upstream_, *target);
      } else {
        refused = co_await socks5_connect(socket, upstream_, *target);
      }
      // On a refusal, the socket or TLS stream is destroyed with this frame, which closes the
      // connection to the proxy.
      if (refused) co_return std::move(*refused);
    }
    // early_reply stays empty for SOCKS5 and for a connection opened without a target.
    if (tls) co_return Tunnel{std::move(tls), std::move(early_reply)};
    co_return Tunnel{std::move(socket), std::move(early_reply)};
  } catch (const boost::system::system_error& e) {
    if (watchdog.expired()) co_return TunnelError{504, "Gateway Timeout", "the upstream proxy did not answer in time"};
    std::string text = std::string(stage) + ": " + e.code().message();
    co_return bad_gateway(std::move(text));
  }
}

}  // namespace ondrask::pclient
