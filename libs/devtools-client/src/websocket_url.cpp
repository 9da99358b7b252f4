/*
 * Reads a WebSocket URL into scheme, resolver host, non-default port, Host header text and request
 * target. parse_websocket_url strips the input, reads and lower-cases the scheme, skips the
 * slashes, cuts the authority off at the first path, query or fragment mark, and drops any user
 * info. It then reads a bracketed IPv6 host through inet_pton and inet_ntop, or a domain or opaque
 * host, checks the port, normalises the path and percent-encodes the query. The fragment never
 * reaches the result, and a file URL is refused.
 */
#include "websocket_url.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <vector>

namespace devtools::detail {
namespace {

bool is_special(std::string_view scheme) {
  return scheme == "ws" || scheme == "wss" || scheme == "http" || scheme == "https" ||
         scheme == "ftp" || scheme == "file";
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Leading and trailing C0 controls and spaces go, tabs and newlines anywhere go.
std::string strip_input(std::string_view input) {
  // The cast keeps bytes above 0x7f, which are negative as plain char, from counting as controls
  // and being stripped.
  auto is_c0_or_space = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  while (!input.empty() && is_c0_or_space(input.front())) input.remove_prefix(1);
  while (!input.empty() && is_c0_or_space(input.back())) input.remove_suffix(1);
  std::string out;
  for (char c : input)
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  return out;
}

int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  c = lower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A '%' without two hex digits after it is kept as it is, so "%zz" stays "%zz" and "%41"
    // becomes "A".
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

void percent_encode_into(std::string& out, char c, std::string_view extra_set) {
  auto byte = static_cast<unsigned char>(c);
  // Controls, DEL, bytes above 0x7e and the caller's extra characters become upper-case %XX; a
  // space in the set gives "%20", a byte 0xE9 gives "%E9".
  if (byte < 0x20 || byte > 0x7e || extra_set.find(c) != std::string_view::npos) {
    static constexpr char digits[] = "0123456789ABCDEF";
    out += '%';
    out += digits[byte >> 4];
    out += digits[byte & 0xf];
  } else {
    out += c;
  }
}

// One part of an IPv4 address in decimal, octal (leading 0) or hexadecimal (0x).
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  int base = 10;
  // "0x1f" reads as hexadecimal 31 and "010" as octal 8; a lone "0" stays decimal.
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    base = 16;
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    base = 8;
    part.remove_prefix(1);
  }
  // Only a bare prefix gets here, so "0x" counts as zero.
  if (part.empty()) return 0;
  std::uint64_t value = 0;
  for (char c : part) {
    int digit = hex_value(c);
    if (digit < 0 || digit >= base) return std::nullopt;
    value = value * base + digit;
    // Checked after each digit, so value never exceeds this cap times 16 and the multiplication
    // cannot wrap.
    if (value > 0xffffffffull * 256) return std::nullopt;  // far beyond any valid address
  }
  return value;
}

std::vector<std::string_view> split_dots(std::string_view host) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // Running to i == size pushes the last part: "a.b." gives "a", "b", "" and an empty host gives
  // one empty part.
  for (std::size_t i = 0; i <= host.size(); ++i) {
    if (i == host.size() || host[i] == '.') {
      parts.push_back(host.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

// A host whose last label is a number is an IPv4 address and must parse as one.
bool ends_in_number(std::string_view host) {
  auto parts = split_dots(host);
  // A trailing dot leaves an empty last label, which is dropped; a host that is one empty label
  // has no number.
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  // All decimal digits, including "08", count as a number; otherwise only a well-formed "0x" label
  // does, so "example.1a" stays a domain while "example.0x1f" must be IPv4.
  if (!last.empty() && std::all_of(last.begin(), last.end(), is_digit)) return true;
  return ipv4_number(last).has_value() && last.size() >= 2 && last[0] == '0' &&
         (last[1] == 'x' || last[1] == 'X');
}

std::optional<std::string> parse_ipv4(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.size() > 1 && parts.back().empty()) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto number = ipv4_number(part);
    if (!number) return std::nullopt;
    numbers.push_back(*number);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return std::nullopt;
  std::uint64_t limit = 1ull << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::nullopt;
  std::uint64_t address = numbers.back();
  // Part i lands in byte 3 - i, counting from the lowest byte.
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xff) + "." +
         std::to_string((address >> 8) & 0xff) + "." + std::to_string(address & 0xff);
}

std::optional<std::string> parse_ipv6(std::string_view inside_brackets) {
  std::array<unsigned char, 16> bytes{};
  std::string text(inside_brackets);
  // inet_pton both checks the text and yields the bytes; inet_ntop writes them back in compressed
  // form, so "0:0::1" becomes "::1".
  if (inet_pton(AF_INET6, text.c_str(), bytes.data()) != 1) return std::nullopt;
  std::array<char, INET6_ADDRSTRLEN> canonical{};
  if (!inet_ntop(AF_INET6, bytes.data(), canonical.data(), canonical.size())) return std::nullopt;
  return std::string(canonical.data());
}

// The host of a special URL: an IPv4 address or a lower-case ASCII domain. Names beyond ASCII
// would need IDNA processing, which a DevTools address never does.
std::optional<std::string> parse_domain_host(std::string_view raw) {
  // Decoding comes first, so an encoded forbidden character such as "%2F" is still refused, and a
  // '%' left over from a bad escape is refused too.
  std::string host = percent_decode(raw);
  if (host.empty()) return std::nullopt;
  constexpr std::string_view forbidden = " #%/:<>?@[\\]^|";
  for (char& c : host) {
    auto byte = static_cast<unsigned char>(c);
    // Controls, DEL and every byte beyond ASCII are refused; the rest is lower-cased in place.
    if (byte <= 0x1f || byte >= 0x7f || forbidden.find(c) != std::string_view::npos)
      return std::nullopt;
    c = lower(c);
  }
  if (ends_in_number(host)) return parse_ipv4(host);
  return host;
}

// The host of any other URL is opaque: kept as written, refused when it holds forbidden points.
std::optional<std::string> parse_opaque_host(std::string_view raw) {
  // Unlike a domain, '%' and bytes beyond ASCII pass and case is kept; only NUL and these
  // characters are refused.
  constexpr std::string_view forbidden = " #/:<>?@[\\]^|";
  for (char c : raw)
    if (static_cast<unsigned char>(c) == 0 || forbidden.find(c) != std::string_view::npos)
      return std::nullopt;
  // Checked after the loop, so an empty host gets no result.
  if (raw.empty()) return std::nullopt;
  return std::string(raw);
}

// Dot segments count whether written literally or percent-encoded; the double form ignores case in
// its escapes.
bool is_single_dot(std::string_view s) { return s == "." || s == "%2e" || s == "%2E"; }
bool is_double_dot(std::string_view s) {
  if (s.size() < 2) return false;
  std::string lowered;
  for (char c : s) lowered += lower(c);
  return lowered == ".." || lowered == ".%2e" || lowered == "%2e." || lowered == "%2e%2e";
}

std::string normalise_path(std::string_view raw, bool special) {
  std::string path(raw);
  // In special URLs a backslash separates segments just like a slash.
  if (special) std::replace(path.begin(), path.end(), '\\', '/');
  // Empty path: "/" for special schemes, "" otherwise, which the caller then turns into "/".
  if (path.empty()) return special ? "/" : "";
  std::vector<std::string> segments;
  // Skipping the leading slash keeps the first segment from being empty.
  auto parts = std::string_view(path).substr(path.front() == '/' ? 1 : 0);
  std::size_t start = 0;
  bool last_was_dot = false;
  for (std::size_t i = 0; i <= parts.size(); ++i) {
    if (i != parts.size() && parts[i] != '/') continue;
    auto segment = parts.substr(start, i - start);
    start = i + 1;
    last_was_dot = false;
    // ".." removes the last kept segment and stays at the root when none is left; "/a/b/.." gives
    // "/a/".
    if (is_double_dot(segment)) {
      if (!segments.empty()) segments.pop_back();
      last_was_dot = true;
    } else if (is_single_dot(segment)) {
      last_was_dot = true;
    } else {
      std::string encoded;
      // Segments that stay are percent-encoded with the path set on top of the controls and
      // non-ASCII bytes.
      for (char c : segment) percent_encode_into(encoded, c, " \"#<>?`{}");
      segments.push_back(std::move(encoded));
    }
  }
  std::string out;
  for (auto& segment : segments) out += "/" + segment;
  // A path ending in a dot segment keeps its trailing slash, "/a/." gives "/a/", and a path that
  // keeps nothing gives "/".
  if (last_was_dot || out.empty()) out += "/";
  return out;
}

}  // namespace

// Only these five schemes have a default; file and every non-special scheme get none.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "ws" || scheme == "http") return 80;
  if (scheme == "wss" || scheme == "https") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

std::optional<WebSocketAddress> parse_websocket_url(std::string_view url) {
  std::string input = strip_input(url);
  std::string_view rest = input;

  std::size_t colon = rest.find(':');
  // The scheme must be non-empty and start with a letter.
  if (colon == std::string_view::npos || colon == 0 || !is_alpha(rest[0])) return std::nullopt;
  WebSocketAddress address;
  for (char c : rest.substr(0, colon)) {
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
    address.scheme += lower(c);
  }
  rest.remove_prefix(colon + 1);
  bool special = is_special(address.scheme);
  if (address.scheme == "file") return std::nullopt;  // never has a host to connect to

  // Special schemes skip any run of slashes and backslashes, even none, so "ws:host/x" still reads
  // host "host"; other schemes need exactly the "//" start.
  if (special) {
    while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
  } else if (rest.substr(0, 2) == "//") {
    rest.remove_prefix(2);
  } else {
    return std::nullopt;  // no authority, so no host
  }

  // A backslash ends the authority only for special schemes, matching normalise_path.
  std::string_view authority_end = special ? "/\\?#" : "/?#";
  std::size_t end = rest.find_first_of(authority_end);
  std::string_view authority = rest.substr(0, end);
  std::string_view after = end == std::string_view::npos ? std::string_view{} : rest.substr(end);

  // The last '@' ends the user info, so "a@b@host" leaves "host".
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);

  std::string_view raw_host;
  std::string_view raw_port;
  bool has_port = false;
  // A bracketed host is IPv6: the resolver gets it bare and the Host header keeps the brackets;
  // after ']' only nothing or ':' and a port may follow.
  if (!authority.empty() && authority.front() == '[') {
    std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    auto ipv6 = parse_ipv6(authority.substr(1, close - 1));
    if (!ipv6) return std::nullopt;
    address.host = *ipv6;
    address.host_header = "[" + *ipv6 + "]";
    std::string_view tail = authority.substr(close + 1);
    if (!tail.empty()) {
      if (tail.front() != ':') return std::nullopt;
      raw_port = tail.substr(1);
      has_port = true;
    }
  } else {
    // The first ':' splits host from port, so a second colon lands in the port text and fails the
    // digit check.
    std::size_t port_colon = authority.find(':');
    raw_host = authority.substr(0, port_colon);
    if (port_colon != std::string_view::npos) {
      raw_port = authority.substr(port_colon + 1);
      has_port = true;
    }
    auto host = special ? parse_domain_host(raw_host) : parse_opaque_host(raw_host);
    if (!host) return std::nullopt;
    address.host = *host;
    address.host_header = *host;
  }

  if (has_port && !raw_port.empty()) {
    if (!std::all_of(raw_port.begin(), raw_port.end(), is_digit)) return std::nullopt;
    std::size_t first = raw_port.find_first_not_of('0');
    std::string_view digits = first == std::string_view::npos ? "0" : raw_port.substr(first);
    if (digits.size() > 5) return std::nullopt;
    unsigned value = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (value > 65535) return std::nullopt;
    // default_port gives no value for non-special schemes, so any explicit port there is kept and
    // added to the Host header.
    if (default_port(address.scheme) != static_cast<std::uint16_t>(value)) {
      address.port = static_cast<std::uint16_t>(value);
      address.host_header += ":" + std::to_string(value);
    }
  }

  // The path ends at the first '?' or '#'; what follows '#' is never used.
  std::string_view path = after.substr(0, after.find_first_of("?#"));
  std::string target = normalise_path(path, special);
  if (target.empty()) target = "/";
  std::size_t question = after.find('?');
  if (question != std::string_view::npos) {
    std::string_view query = after.substr(question);
    query = query.substr(0, query.find('#'));
    std::string encoded = "?";
    // Special schemes also encode the apostrophe in the query.
    for (char c : query.substr(1)) percent_encode_into(encoded, c, special ? " \"#<>'" : " \"#<>");
    target += encoded;
  }
  address.target = std::move(target);
  return address;
}

}  // namespace devtools::detail
