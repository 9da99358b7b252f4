/*
 * Turns the user's proxy choice into the bridge's configuration, with one local inbound on the
 * given port and one outbound to the upstream, then writes it as compact JSON. build_proxy_config
 * maps the protocol text to the outbound protocol, and to_json_text writes the structure field by
 * field through the to_json helpers, in the order they insert the keys.
 */
#include "browser/proxy/proxy_config.h"

#include "core/strict_json.h"

namespace ondrask::proxy {
namespace {

// Lower-cases for comparison with the ASCII protocol names. Of all code points outside ASCII, only
// KELVIN SIGN (U+212A) has a full Unicode lower-case mapping into ASCII letters ("k"), so it is the
// one other code point that can turn a text into a known protocol name.
std::string lower_for_comparison(std::string_view text) {
  static constexpr std::string_view kelvin = "\xE2\x84\xAA";
  std::string lower;
  lower.reserve(text.size());
  // Only ASCII A to Z are shifted; every other byte, including the bytes of other multi-byte
  // sequences, is copied unchanged. For example "SOC", KELVIN SIGN, "S5" becomes "socks5".
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text.substr(i).starts_with(kelvin)) {
      lower += 'k';
      // Steps past the rest of the sequence, and the loop's increment moves past its last byte.
      i += kelvin.size() - 1;
    } else {
      char c = text[i];
      lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
  }
  return lower;
}

using json::OrderedJson;

OrderedJson to_json(const ProxyInbound& in) {
  return {{"port", in.port},
          {"listen", in.listen},
          {"protocol", in.protocol},
          {"settings", {{"auth", in.settings.auth}, {"udp", in.settings.udp}, {"ip", in.settings.ip}}}};
}

OrderedJson to_json(const ProxyServer& server) {
  auto users = OrderedJson::array();
  for (const auto& u : server.users) users.push_back({{"user", u.user}, {"pass", u.pass}});
  return {{"address", server.address}, {"port", server.port}, {"users", users}};
}

OrderedJson to_json(const ProxyOutbound& out) {
  auto servers = OrderedJson::array();
  for (const auto& s : out.settings.servers) servers.push_back(to_json(s));
  OrderedJson object = {{"protocol", out.protocol}, {"settings", {{"servers", servers}}}};
  // streamSettings is added only when the outbound has them (https); otherwise the key is absent
  // rather than null.
  if (out.streamSettings) {
    const auto& stream = *out.streamSettings;
    object["streamSettings"] = {{"network", stream.network},
                                {"security", stream.security},
                                {"tlsSettings", {{"allowInsecure", stream.tlsSettings.allowInsecure}}}};
  }
  return object;
}

}  // namespace

ProxyHelperConfig build_proxy_config(std::uint16_t local_port, std::string_view protocol, std::string host,
                                     std::uint16_t port, std::optional<std::string> username,
                                     std::optional<std::string> password) {
  ProxyOutbound outbound;
  auto lower = lower_for_comparison(protocol);
  // Any text that is not a socks name becomes http, unknown names included; only https also adds
  // default stream settings.
  if (lower == "socks5" || lower == "socks") {
    outbound.protocol = "socks";
  } else {
    outbound.protocol = "http";
    if (lower == "https") outbound.streamSettings = ProxyStreamSettings{};
  }

  ProxyServer server{std::move(host), port, {}};
  // Users are added only when both name and password are given; otherwise users is an empty array.
  if (username && password) server.users.push_back({std::move(*username), std::move(*password)});
  outbound.settings.servers.push_back(std::move(server));

  ProxyInbound inbound;
  inbound.port = local_port;
  // The inbound keeps its default values for every field except the port.
  return {{std::move(inbound)}, {std::move(outbound)}};
}

std::string to_json_text(const ProxyHelperConfig& config) {
  auto inbounds = OrderedJson::array();
  for (const auto& in : config.inbounds) inbounds.push_back(to_json(in));
  auto outbounds = OrderedJson::array();
  for (const auto& out : config.outbounds) outbounds.push_back(to_json(out));
  return json::dump_compact(OrderedJson{{"inbounds", inbounds}, {"outbounds", outbounds}});
}

}  // namespace ondrask::proxy
