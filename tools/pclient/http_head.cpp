#include "pclient/http_head.h"

#include <algorithm>
#include <charconv>

#include <boost/asio/ip/address.hpp>
#include <openssl/evp.h>

namespace ondrask::pclient {
namespace {

bool is_token_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_token(std::string_view text) { return !text.empty() && std::all_of(text.begin(), text.end(), is_token_char); }

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}


// Host characters of a registered name or IPv4 literal; anything that could end or split a
// request line or header is refused.
bool is_host_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("-._~!$&'()*+,;=%").find(c) != std::string_view::npos;
}

Result<Authority> parse_authority(std::string_view text, std::optional<std::uint16_t> default_port) {
  Authority authority;
  std::string_view port_text;
  bool has_port = false;
  if (text.starts_with('[')) {
    auto close = text.find(']');
    if (close == std::string_view::npos) return Failure{"unterminated IPv6 address"};
    authority.host = std::string(text.substr(1, close - 1));
    boost::system::error_code ec;
    boost::asio::ip::make_address_v6(authority.host, ec);
    if (ec) return Failure{"invalid IPv6 address"};
    auto rest = text.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return Failure{"invalid authority"};
      port_text = rest.substr(1);
      has_port = true;
    }
  } else {
    auto colon = text.rfind(':');
    if (colon != std::string_view::npos) {
      port_text = text.substr(colon + 1);
      has_port = true;
      text = text.substr(0, colon);
    }
    if (text.empty() || !std::all_of(text.begin(), text.end(), is_host_char)) return Failure{"invalid host"};
    authority.host = std::string(text);
  }
  if (has_port) {
    auto port = parse_port(port_text);
    if (!port) return Failure{"invalid port"};
    authority.port = *port;
  } else if (default_port) {
    authority.port = *default_port;
  } else {
    return Failure{"missing port"};
  }
  return authority;
}

bool is_hop_by_hop(std::string_view name, const std::vector<std::string>& listed) {
  for (auto hop : {"connection", "proxy-connection", "keep-alive", "proxy-authorization", "proxy-authenticate", "te",
                   "trailer"})
    if (iequals(name, hop)) return true;
  return std::any_of(listed.begin(), listed.end(), [&](const std::string& l) { return iequals(name, l); });
}

}  // namespace

Result<RequestHead> parse_request_head(std::string_view head) {
  if (!head.ends_with("\r\n\r\n")) return Failure{"incomplete request head"};
  head.remove_suffix(2);
  RequestHead request;
  bool first = true;
  while (!head.empty()) {
    auto end = head.find("\r\n");
    auto line = head.substr(0, end);
    head.remove_prefix(end + 2);
    if (line.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos)
      return Failure{"stray control character"};
    if (first) {
      first = false;
      auto sp1 = line.find(' ');
      auto sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
      if (sp2 == std::string_view::npos || line.find(' ', sp2 + 1) != std::string_view::npos)
        return Failure{"malformed request line"};
      request.method = std::string(line.substr(0, sp1));
      request.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
      request.version = std::string(line.substr(sp2 + 1));
      if (!is_token(request.method) || request.target.empty() ||
          (request.version != "HTTP/1.1" && request.version != "HTTP/1.0"))
        return Failure{"malformed request line"};
      continue;
    }
    auto colon = line.find(':');
    if (colon == std::string_view::npos || !is_token(line.substr(0, colon)))
      return Failure{"malformed header line"};  // also refuses obsolete line folding
    request.headers.push_back({std::string(line.substr(0, colon)), std::string(trim(line.substr(colon + 1)))});
  }
  if (first) return Failure{"empty request"};
  return request;
}

Result<Authority> parse_connect_target(std::string_view target) { return parse_authority(target, std::nullopt); }

Result<AbsoluteTarget> parse_absolute_http(std::string_view target) {
  constexpr std::string_view scheme = "http://";
  if (target.size() < scheme.size() || !iequals(target.substr(0, scheme.size()), scheme))
    return Failure{"only absolute http:// targets can be proxied"};
  target.remove_prefix(scheme.size());
  auto authority_end = target.find_first_of("/?#");
  auto authority_text = target.substr(0, authority_end);
  auto authority = parse_authority(authority_text, 80);
  if (!authority) return Failure{authority.error()};
  AbsoluteTarget result{std::move(*authority), std::string(authority_text), "/"};
  if (authority_end != std::string_view::npos) {
    auto rest = target.substr(authority_end);
    rest = rest.substr(0, rest.find('#'));
    if (rest.starts_with('/')) {
      result.path_and_query = std::string(rest);
    } else if (!rest.empty()) {
      result.path_and_query = "/" + std::string(rest);
    }
  }
  return result;
}

std::string authority_text(const Authority& authority) {
  bool v6 = authority.host.find(':') != std::string::npos;
  return (v6 ? "[" + authority.host + "]" : authority.host) + ":" + std::to_string(authority.port);
}

std::string forwarded_request(const RequestHead& head, const AbsoluteTarget& target, bool absolute_form,
                              const std::optional<std::string>& proxy_authorization) {
  std::vector<std::string> listed;  // headers that Connection names are hop-by-hop too
  bool has_host = false;
  for (const auto& header : head.headers) {
    if (iequals(header.name, "host")) has_host = true;
    if (!iequals(header.name, "connection") && !iequals(header.name, "proxy-connection")) continue;
    std::string_view value = header.value;
    while (!value.empty()) {
      auto comma = value.find(',');
      auto token = trim(value.substr(0, comma));
      if (!token.empty()) listed.emplace_back(token);
      value = comma == std::string_view::npos ? std::string_view() : value.substr(comma + 1);
    }
  }
  std::string out = head.method + " ";
  out += absolute_form ? "http://" + target.host_header + target.path_and_query : target.path_and_query;
  out += " " + head.version + "\r\n";
  if (!has_host) out += "Host: " + target.host_header + "\r\n";
  for (const auto& header : head.headers) {
    if (is_hop_by_hop(header.name, listed)) continue;
    out += header.name + ": " + header.value + "\r\n";
  }
  if (absolute_form && proxy_authorization) out += "Proxy-Authorization: " + *proxy_authorization + "\r\n";
  out += "Connection: close\r\n\r\n";
  return out;
}

std::string basic_credentials(std::string_view user, std::string_view pass) {
  std::string plain = std::string(user) + ":" + std::string(pass);
  std::string encoded(4 * ((plain.size() + 2) / 3), '\0');
  int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                                reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size()));
  encoded.resize(static_cast<std::size_t>(written));
  return "Basic " + encoded;
}

Result<StatusLine> parse_status_line(std::string_view head) {
  auto line = head.substr(0, head.find("\r\n"));
  if (!line.starts_with("HTTP/1.") || line.size() < 12 || line[8] != ' ') return Failure{"malformed status line"};
  int code = 0;
  auto digits = line.substr(9, 3);
  auto [end, error] = std::from_chars(digits.data(), digits.data() + 3, code);
  if (error != std::errc() || end != digits.data() + 3 || code < 100 || code > 599 ||
      (line.size() > 12 && line[12] != ' '))
    return Failure{"malformed status line"};
  return StatusLine{code, std::string(line.size() > 13 ? trim(line.substr(13)) : std::string_view())};
}

std::string error_response(int code, std::string_view reason, std::string_view text) {
  std::string body = std::string(text) + "\n";
  return "HTTP/1.1 " + std::to_string(code) + " " + std::string(reason) +
         "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

std::optional<std::uint16_t> parse_port(std::string_view text) {
  unsigned value = 0;
  if (text.empty() || text.size() > 5) return std::nullopt;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value == 0 || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

}  // namespace ondrask::pclient
