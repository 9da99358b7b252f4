#pragma once
// Just enough HTTP/1.x for a forwarding proxy: the client's request head, the target it names, the
// head sent on to the upstream, the upstream's status line, and the bridge's own error replies.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace ondrask::pclient {

// Bounds of what the bridge buffers before it knows where a connection goes.
inline constexpr std::size_t kMaxRequestHead = 64 * 1024;
inline constexpr std::size_t kMaxResponseHead = 16 * 1024;

struct Header {
  std::string name;
  std::string value;
};

struct RequestHead {
  std::string method;
  std::string target;
  std::string version;  // "HTTP/1.1" or "HTTP/1.0"
  std::vector<Header> headers;
};

// A host (IPv6 without brackets) and a port.
struct Authority {
  std::string host;
  std::uint16_t port = 0;
};

struct AbsoluteTarget {
  Authority authority;
  std::string host_header;     // the authority as written in the URI
  std::string path_and_query;  // origin form, "/" at least
};

struct StatusLine {
  int code = 0;
  std::string reason;
};

struct ResponseHead {
  StatusLine status;
  std::string version;  // "HTTP/1.1" or "HTTP/1.0"
  std::vector<Header> headers;
};

// Where a message body ends.
struct BodyFraming {
  enum Kind { none, sized, chunked, until_close } kind = none;
  std::uint64_t length = 0;
};

// Who sent a message. A request's field values may hold no control byte but HTAB: the origin
// could read one otherwise than the bridge does. A response's are taken as a browser takes them,
// refusing only what would end or split a line.
enum class Sender { client, origin };

// Whether `line` (without its CRLF) is a field "name: value" as heads from `sender` may hold it.
bool is_field_line(std::string_view line, Sender sender);

// The size that a chunk-size line (with its CRLF) gives: hex digits, then extensions
// ";name[=value]" (a token or a quoted string) with optional blanks around; none for anything else.
std::optional<std::uint64_t> parse_chunk_line(std::string_view line);

// Parses a head that ends with CRLF CRLF (included).
Result<RequestHead> parse_request_head(std::string_view head);
Result<ResponseHead> parse_response_head(std::string_view head);

// The request body's framing. Ambiguous framing, which two parsers could read differently, is
// refused: Transfer-Encoding beside Content-Length, differing lengths, codings other than chunked.
Result<BodyFraming> request_framing(const RequestHead& head);
// The response body's framing for a request with `method`.
Result<BodyFraming> response_framing(const ResponseHead& head, std::string_view method);

// Whether the connection may carry another message after this one.
bool keeps_alive(std::string_view version, const std::vector<Header>& headers);
// Whether the client waits for "100 Continue" before it sends the body.
bool expects_continue(const RequestHead& head);

// A port in decimal digits only, 1 to 65535 (of a request target or the command line).
std::optional<std::uint16_t> parse_port(std::string_view text);

// "host:port" or "[v6]:port" as a CONNECT target.
Result<Authority> parse_connect_target(std::string_view target);

// "http://host[:port][/path][?query]" as a plain proxied request names it.
Result<AbsoluteTarget> parse_absolute_http(std::string_view target);

// The authority as it goes into a request line or a Host header.
std::string authority_text(const Authority& authority);

// The request head to send on: absolute form to an HTTP upstream (which then needs
// `proxy_authorization`), origin form to the origin through a tunnel. Host is the target's
// authority; hop-by-hop headers are dropped, and the connection is kept for further requests.
std::string forwarded_request(const RequestHead& head, const AbsoluteTarget& target, bool absolute_form,
                              const std::optional<std::string>& proxy_authorization);
// The response head to send to the client, hop-by-hop headers dropped.
std::string forwarded_response(const ResponseHead& head, bool keep_alive);

// "Basic <base64(user:pass)>".
std::string basic_credentials(std::string_view user, std::string_view pass);

Result<StatusLine> parse_status_line(std::string_view head);

// A complete reply of the bridge itself, closing the connection.
std::string error_response(int code, std::string_view reason, std::string_view text);

}  // namespace ondrask::pclient
