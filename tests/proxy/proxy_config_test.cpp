/*
 * Checks the exact JSON text that build_proxy_config yields for a bridge, as written by
 * to_json_text: a fixed inbound, then one outbound whose type, credentials and address follow the
 * arguments. Since whole strings are compared, key order and escaping are part of what each test
 * pins down.
 */
#include <gtest/gtest.h>

#include "browser/proxy/proxy_config.h"

namespace ondrask::proxy {
namespace {

// The inbound part, the same for every protocol; it ends with a comma so each expected document
// appends only its "outbounds" array.
const std::string kInbound =
    R"({"inbounds":[{"port":1080,"listen":"127.0.0.1","protocol":"http","settings":{"auth":"noauth","udp":true,"ip":"127.0.0.1"}}],)";

// Local port 1080 and upstream port 8080 are fixed, so only protocol, host and credentials vary
// between cases.
std::string document(std::string_view protocol, std::string host = "h", std::optional<std::string> user = {},
                     std::optional<std::string> pass = {}) {
  return to_json_text(build_proxy_config(1080, protocol, std::move(host), 8080, std::move(user), std::move(pass)));
}

TEST(ProxyConfig, ProtocolMapsCaseInsensitively) {
  const std::string socks = kInbound +
      R"("outbounds":[{"protocol":"socks","settings":{"servers":[{"address":"h","port":8080,"users":[]}]}}]})";
  const std::string http = kInbound +
      R"("outbounds":[{"protocol":"http","settings":{"servers":[{"address":"h","port":8080,"users":[]}]}}]})";
  const std::string https = kInbound +
      R"("outbounds":[{"protocol":"http","settings":{"servers":[{"address":"h","port":8080,"users":[]}]},)"
      R"("streamSettings":{"network":"tcp","security":"tls","tlsSettings":{"allowInsecure":false}}}]})";
  struct Case {
    std::string_view protocol;
    const std::string& expected;
  };
  // Only socks names, in any case, give a socks outbound, and https adds TLS stream settings;
  // anything else, the empty string and socks4 included, falls back to plain http.
  for (auto [protocol, expected] : std::initializer_list<Case>{
           {"socks5", socks}, {"SOCKS5", socks}, {"Socks", socks}, {"socks", socks},
           {"SOC\u212AS5", socks},  // KELVIN SIGN lower-cases to "k"
           {"https", https}, {"HTTPS", https},
           {"http", http}, {"HTTP", http}, {"", http}, {"socks4", http}, {"ftp", http}}) {
    EXPECT_EQ(document(protocol), expected) << protocol;
  }
}

TEST(ProxyConfig, CredentialsOnlyWhenBothArePresent) {
  auto users = [](std::optional<std::string> u, std::optional<std::string> p) {
    auto text = document("socks5", "h", std::move(u), std::move(p));
    auto start = text.find("\"users\":");
    // Cuts from "users": up to the closing "}]}}]}", so no credentials yields exactly "users":[].
    return text.substr(start, text.find("}]}}]}") - start);
  };
  EXPECT_EQ(users("u", "p"), R"("users":[{"user":"u","pass":"p"}])");
  // Empty strings still count as present.
  EXPECT_EQ(users("", ""), R"("users":[{"user":"","pass":""}])");
  EXPECT_EQ(users("u", std::nullopt), R"("users":[])");
  EXPECT_EQ(users(std::nullopt, "p"), R"("users":[])");
  EXPECT_EQ(users(std::nullopt, std::nullopt), R"("users":[])");
}

TEST(ProxyConfig, HostIsEscapedExactlyAsJsonRequires) {
  auto text = document("http", std::string("a\"b\\c/d\b\t\n\f\r\x01\x1f 代理"));
  EXPECT_NE(text.find(R"("address":"a\"b\\c/d\b\t\n\f\r\u0001\u001f 代理")"), std::string::npos) << text;
}

}  // namespace
}  // namespace ondrask::proxy
