#include "pclient/http_head.h"

#include <algorithm>
#include <charconv>

#include <boost/asio/ip/address.hpp>

#include "crypto/base64.h"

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
    // A zone id names an interface of this machine: meaningless to the upstream, and free text.
    auto literal = text.substr(1, close - 1);
    if (literal.find('%') != std::string_view::npos) return Failure{"invalid IPv6 address"};
    boost::system::error_code ec;
    auto address = boost::asio::ip::make_address_v6(std::string(literal), ec);
    if (ec) return Failure{"invalid IPv6 address"};
    authority.host = address.to_string();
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

// Control bytes (tab and DEL among them): no request target holds one, and what an origin or an
// upstream would make of them differs.
bool has_control_byte(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f;
  });
}

bool has_control_break(std::string_view line) {
  return line.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

void skip_blanks(std::string_view& text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
}

std::string_view take_token(std::string_view& text) {
  std::size_t length = 0;
  while (length < text.size() && is_token_char(text[length])) ++length;
  auto token = text.substr(0, length);
  text.remove_prefix(length);
  return token;
}

// A quoted string at the start of `text`, taken off it; false when there is none.
bool take_quoted_string(std::string_view& text) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  if (text.empty() || text.front() != '"') return false;
  for (std::size_t i = 1; i < text.size(); ++i) {
    if (text[i] == '"') {
      text.remove_prefix(i + 1);
      return true;
    }
    if (text[i] == '\\') {
      ++i;
      if (i == text.size() || (byte(i) < 0x20 && text[i] != '\t') || byte(i) == 0x7f) return false;
    } else if ((byte(i) < 0x20 && text[i] != '\t') || byte(i) == 0x7f) {
      return false;
    }
  }
  return false;
}

// The header lines after the first line, up to the empty line that ends the head.
Result<std::vector<Header>> parse_header_block(std::string_view block, Sender sender) {
  std::vector<Header> headers;
  block.remove_suffix(2);
  while (!block.empty()) {
    auto end = block.find("\r\n");
    auto line = block.substr(0, end);
    block.remove_prefix(end + 2);
    if (!is_field_line(line, sender)) return Failure{"malformed header line"};
    auto colon = line.find(':');
    headers.push_back({std::string(line.substr(0, colon)), std::string(trim(line.substr(colon + 1)))});
  }
  return headers;
}

std::vector<std::string> list_tokens(std::string_view value) {
  std::vector<std::string> tokens;
  while (!value.empty()) {
    auto comma = value.find(',');
    auto token = trim(value.substr(0, comma));
    if (!token.empty()) tokens.emplace_back(token);
    value = comma == std::string_view::npos ? std::string_view() : value.substr(comma + 1);
  }
  return tokens;
}

// Content-Length digits only; a list of equal values counts as one.
std::optional<std::uint64_t> parse_length(std::string_view value) {
  std::optional<std::uint64_t> length;
  for (const auto& item : list_tokens(value)) {
    std::uint64_t parsed = 0;
    auto [end, error] = std::from_chars(item.data(), item.data() + item.size(), parsed);
    if (error != std::errc() || end != item.data() + item.size() || (length && *length != parsed))
      return std::nullopt;
    length = parsed;
  }
  return length;
}

Result<BodyFraming> body_framing(const std::vector<Header>& headers) {
  std::optional<std::uint64_t> length;
  bool has_length = false;
  std::vector<std::string> codings;
  bool has_coding = false;
  for (const auto& header : headers) {
    if (iequals(header.name, "content-length")) {
      auto parsed = parse_length(header.value);
      if (!parsed || (length && *length != *parsed)) return Failure{"conflicting Content-Length"};
      length = parsed;
      has_length = true;
    } else if (iequals(header.name, "transfer-encoding")) {
      for (auto& coding : list_tokens(header.value)) codings.push_back(std::move(coding));
      has_coding = true;
    }
  }
  if (has_coding) {
    if (has_length) return Failure{"both Transfer-Encoding and Content-Length"};
    if (codings.empty() || !iequals(codings.back(), "chunked")) return Failure{"unsupported Transfer-Encoding"};
    return BodyFraming{BodyFraming::chunked};
  }
  if (has_length) return BodyFraming{*length == 0 ? BodyFraming::none : BodyFraming::sized, *length};
  return BodyFraming{};
}

// Headers that Connection names are hop-by-hop too.
std::vector<std::string> connection_listed(const std::vector<Header>& headers) {
  std::vector<std::string> listed;
  for (const auto& header : headers)
    if (iequals(header.name, "connection") || iequals(header.name, "proxy-connection"))
      for (auto& token : list_tokens(header.value)) listed.push_back(std::move(token));
  return listed;
}

bool is_hop_by_hop(std::string_view name, const std::vector<std::string>& listed) {
  for (auto hop : {"connection", "proxy-connection", "keep-alive", "proxy-authorization", "proxy-authenticate", "te",
                   "trailer", "upgrade"})
    if (iequals(name, hop)) return true;
  // What frames the message, and Host, are never dropped on the client's say-so.
  for (auto kept : {"host", "content-length", "transfer-encoding"})
    if (iequals(name, kept)) return false;
  return std::any_of(listed.begin(), listed.end(), [&](const std::string& l) { return iequals(name, l); });
}

}  // namespace

bool is_field_line(std::string_view line, Sender sender) {
  if (has_control_break(line)) return false;
  auto colon = line.find(':');
  // Also refuses obsolete line folding.
  if (colon == std::string_view::npos || !is_token(line.substr(0, colon))) return false;
  auto value = line.substr(colon + 1);
  if (sender == Sender::origin) return true;
  return std::none_of(value.begin(), value.end(), [](char c) {
    auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && c != '\t') || byte == 0x7f;
  });
}

std::optional<std::uint64_t> parse_chunk_line(std::string_view line) {
  if (!line.ends_with("\r\n")) return std::nullopt;
  line.remove_suffix(2);
  auto digits = std::min(line.find_first_not_of("0123456789abcdefABCDEF"), line.size());
  std::uint64_t size = 0;
  if (digits == 0 || digits > 16) return std::nullopt;
  std::from_chars(line.data(), line.data() + digits, size, 16);
  auto rest = line.substr(digits);
  for (;;) {
    skip_blanks(rest);
    if (rest.empty()) return size;
    if (rest.front() != ';') return std::nullopt;
    rest.remove_prefix(1);
    skip_blanks(rest);
    if (take_token(rest).empty()) return std::nullopt;
    skip_blanks(rest);
    if (rest.empty() || rest.front() != '=') continue;
    rest.remove_prefix(1);
    skip_blanks(rest);
    if (!take_quoted_string(rest) && take_token(rest).empty()) return std::nullopt;
  }
}

Result<RequestHead> parse_request_head(std::string_view head) {
  if (!head.ends_with("\r\n\r\n")) return Failure{"incomplete request head"};
  auto line_end = head.find("\r\n");
  auto line = head.substr(0, line_end);
  if (line.empty()) return Failure{"empty request"};
  if (has_control_break(line)) return Failure{"stray control character"};
  auto sp1 = line.find(' ');
  auto sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos || line.find(' ', sp2 + 1) != std::string_view::npos)
    return Failure{"malformed request line"};
  RequestHead request;
  request.method = std::string(line.substr(0, sp1));
  request.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
  request.version = std::string(line.substr(sp2 + 1));
  if (!is_token(request.method) || request.target.empty() || has_control_byte(request.target) ||
      (request.version != "HTTP/1.1" && request.version != "HTTP/1.0"))
    return Failure{"malformed request line"};
  auto headers = parse_header_block(head.substr(line_end + 2), Sender::client);
  if (!headers) return Failure{headers.error()};
  request.headers = std::move(*headers);
  return request;
}

Result<ResponseHead> parse_response_head(std::string_view head) {
  if (!head.ends_with("\r\n\r\n")) return Failure{"incomplete response head"};
  auto status = parse_status_line(head);
  if (!status) return Failure{status.error()};
  auto line_end = head.find("\r\n");
  if (has_control_break(head.substr(0, line_end))) return Failure{"stray control character"};
  auto headers = parse_header_block(head.substr(line_end + 2), Sender::origin);
  if (!headers) return Failure{headers.error()};
  return ResponseHead{std::move(*status), std::string(head.substr(0, 8)), std::move(*headers)};
}

Result<BodyFraming> request_framing(const RequestHead& head) {
  auto framing = body_framing(head.headers);
  if (!framing) return framing;
  if (framing->kind == BodyFraming::until_close) return Failure{"a request body must have a length"};
  return framing;
}

Result<BodyFraming> response_framing(const ResponseHead& head, std::string_view method) {
  int code = head.status.code;
  if (method == "HEAD" || code / 100 == 1 || code == 204 || code == 304) return BodyFraming{};
  auto framing = body_framing(head.headers);
  if (!framing) return framing;
  bool framed = std::any_of(head.headers.begin(), head.headers.end(), [](const Header& h) {
    return iequals(h.name, "content-length") || iequals(h.name, "transfer-encoding");
  });
  if (!framed) return BodyFraming{BodyFraming::until_close};
  return framing;
}

bool keeps_alive(std::string_view version, const std::vector<Header>& headers) {
  bool close = false;
  bool keep_alive = false;
  for (const auto& header : headers) {
    if (!iequals(header.name, "connection") && !iequals(header.name, "proxy-connection")) continue;
    for (const auto& token : list_tokens(header.value)) {
      if (iequals(token, "close")) close = true;
      if (iequals(token, "keep-alive")) keep_alive = true;
    }
  }
  if (close) return false;
  return version == "HTTP/1.1" || keep_alive;
}

bool expects_continue(const RequestHead& head) {
  return std::any_of(head.headers.begin(), head.headers.end(), [](const Header& h) {
    return iequals(h.name, "expect") && iequals(h.value, "100-continue");
  });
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
  auto listed = connection_listed(head.headers);
  std::string out = head.method + " ";
  out += absolute_form ? "http://" + target.host_header + target.path_and_query : target.path_and_query;
  out += " " + head.version + "\r\n";
  // The absolute form names the origin; a Host header of the client's may not name another.
  out += "Host: " + target.host_header + "\r\n";
  for (const auto& header : head.headers) {
    if (iequals(header.name, "host") || is_hop_by_hop(header.name, listed)) continue;
    if (iequals(header.name, "expect") && iequals(header.value, "100-continue")) continue;  // answered here
    out += header.name + ": " + header.value + "\r\n";
  }
  if (absolute_form && proxy_authorization) out += "Proxy-Authorization: " + *proxy_authorization + "\r\n";
  out += "Connection: keep-alive\r\n\r\n";
  return out;
}

std::string forwarded_response(const ResponseHead& head, bool keep_alive) {
  auto listed = connection_listed(head.headers);
  std::string out = "HTTP/1.1 " + std::to_string(head.status.code) + " " + head.status.reason + "\r\n";
  for (const auto& header : head.headers) {
    if (is_hop_by_hop(header.name, listed)) continue;
    out += header.name + ": " + header.value + "\r\n";
  }
  out += keep_alive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
  return out;
}

std::string basic_credentials(std::string_view user, std::string_view pass) {
  return "Basic " + crypto::base64_encode(std::string(user) + ":" + std::string(pass));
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
