#pragma once
// What the bridge is told on its command line: the encrypted document and the local port, and the
// upstream proxy that the decrypted document names.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace ondrask::pclient {

struct Credentials {
  std::string user;
  std::string pass;
};

enum class UpstreamKind { http, socks };

struct Upstream {
  UpstreamKind kind = UpstreamKind::http;
  std::string host;
  std::uint16_t port = 0;
  std::optional<Credentials> credentials;
  bool tls = false;            // the HTTP proxy is reached over TLS
  bool verify_peer = true;     // false only when the document says allowInsecure
};

// Time bounds of the bridge; only tests shorten them.
struct Limits {
  // Reaching the upstream proxy and its answer to the bridge's own handshake (SOCKS5 greeting,
  // CONNECT reply); an origin's thinking time is not bounded by it.
  std::chrono::milliseconds handshake{std::chrono::seconds(15)};
  // An exchange in which nothing has moved either way for this long ends, and a reply head must
  // come within it: a peer that went away without a word (a dropped network, a machine put to
  // sleep) would otherwise hold its sockets for good, while a slow origin or a long poll that
  // answers within five minutes is still served.
  std::chrono::milliseconds idle{std::chrono::seconds(300)};
};

struct CommandLine {
  std::string document;  // the encrypted document
  std::uint16_t port = 0;
  Limits limits;
};

// Reads "-c env:<document> -p <port>" (the options in any order), and for tests
// "--handshake-limit-ms <n>" and "--idle-limit-ms <n>" (1 to 86400000). "env:" followed by a
// variable name instead of the document takes the document from that environment variable, which
// only the same user can read in /proc; its value is then wiped and the variable removed.
Result<CommandLine> parse_command_line(int argc, const char* const* argv);

// Overwrites the arguments after the program name, so that the document (credentials and the key
// beside them) no longer shows in /proc/<pid>/cmdline and the process list.
void wipe_arguments(int argc, char** argv);

// Reads the outbound of the decrypted configuration document.
Result<Upstream> read_upstream(std::string_view document_json);

}  // namespace ondrask::pclient
