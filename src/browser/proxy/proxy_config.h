#pragma once
// The bridge program's configuration document: one local HTTP inbound without authentication and
// one outbound to the upstream proxy. Key names, order and the omission of `streamSettings` are a
// wire format shared with the bridge program.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ondrask::proxy {

struct ProxyInboundSettings {
  std::string auth = "noauth";
  bool udp = true;
  std::string ip = "127.0.0.1";
};

struct ProxyInbound {
  std::uint16_t port = 0;
  std::string listen = "127.0.0.1";
  std::string protocol = "http";
  ProxyInboundSettings settings;
};

struct ProxyUser {
  std::string user;
  std::string pass;
};

struct ProxyServer {
  std::string address;
  std::uint16_t port = 0;
  std::vector<ProxyUser> users;
};

struct ProxyOutboundSettings {
  std::vector<ProxyServer> servers;
};

struct ProxyTlsSettings {
  bool allowInsecure = false;
};

struct ProxyStreamSettings {
  std::string network = "tcp";
  std::string security = "tls";
  ProxyTlsSettings tlsSettings;
};

struct ProxyOutbound {
  std::string protocol;  // "http" or "socks"
  ProxyOutboundSettings settings;
  std::optional<ProxyStreamSettings> streamSettings;  // only for an https upstream
};

struct ProxyHelperConfig {
  std::vector<ProxyInbound> inbounds;
  std::vector<ProxyOutbound> outbounds;
};

// Builds the document for an upstream. The protocol is compared case-insensitively: socks5/socks
// map to "socks", https to "http" over TLS, anything else to "http". Credentials are written only
// when both the user name and the password are given (even when empty).
ProxyHelperConfig build_proxy_config(std::uint16_t local_port, std::string_view protocol, std::string host,
                                     std::uint16_t port, std::optional<std::string> username,
                                     std::optional<std::string> password);

// The document as compact JSON text, keys in declared order.
std::string to_json_text(const ProxyHelperConfig& config);

}  // namespace ondrask::proxy
