#pragma once
// Real peers for the proxy tests, started on free loopback ports as children of the test and
// stopped and reaped by it: an nginx origin (plain and TLS), microsocks, tinyproxy, squid and
// stunnel, with a CA and a server certificate for 127.0.0.1/localhost made per test process.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "../support/free_port.h"
#include "../support/temp_dir.h"
#include "platform/process.h"

namespace ondrask::testing {

void write_file(const std::filesystem::path& path, const std::string& text);
std::string read_file(const std::filesystem::path& path);

// Polls a TCP connection to 127.0.0.1:port for at most `limit`.
bool wait_listening(std::uint16_t port, std::chrono::milliseconds limit = std::chrono::seconds(10));
// Waits at most `limit` until the process itself listens on 127.0.0.1 at every one of `ports`;
// false as soon as it ends. A mere connection could reach another program that took a port first.
bool wait_own_listeners(const platform::Process& process, const std::vector<std::uint16_t>& ports,
                        std::chrono::milliseconds limit = std::chrono::seconds(10));
// Children of this process whose command name is `name` (e.g. "pclient").
std::vector<pid_t> children_named(const std::string& name);
// Runs a program to completion (bounded); true when it exits 0.
bool run_program(const std::filesystem::path& program, const std::vector<std::string>& args);

// A server the test started on loopback `ports` (the first is its port()); ready() once it listens
// on all of them itself. Stopped with `stop_signal`, then killed if it lingers; its own helper
// processes are reaped too.
class Peer {
 public:
  Peer(const std::filesystem::path& program, const std::vector<std::string>& args,
       const std::vector<std::uint16_t>& ports, int stop_signal);
  ~Peer();
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;
  std::uint16_t port() const { return port_; }
  bool ready() const { return ready_; }

 private:
  std::shared_ptr<platform::Process> process_;
  std::uint16_t port_;
  int stop_signal_;
  bool ready_ = false;
};

struct TestCa {
  std::filesystem::path ca_file;
  std::filesystem::path certificate;  // for localhost, 127.0.0.1 and ::1, signed by the CA
  std::filesystem::path key;
  std::filesystem::path untrusted_certificate;  // self-signed for the same names
  std::filesystem::path untrusted_key;
};
// Made once per test process.
const TestCa& test_ca();

inline const std::string kUser = "bridge-user";
inline const std::string kPass = "s3cret-pass.1";

// The origin serves dir/www over plain HTTP: /index.html ("hello origin\n"), /json (ip 192.0.2.1)
// and /host (the Host header it was sent); and the IP-information stand-in over TLS:
// /json and / answer IPInfo objects; /no-ip, /numeric-ip, /missing (404 with an ip) and
// /redirect (to /json) its faults.
struct Origin {
  TempDir dir;
  std::unique_ptr<Peer> peer;
  std::uint16_t http_port = 0;
  std::uint16_t https_port = 0;
};
std::unique_ptr<Origin> start_origin();

// The peers' files go into `dir`, which they open to everyone: peers that drop root (squid)
// must still reach them.
std::unique_ptr<Peer> start_microsocks(const TempDir& dir);  // with kUser/kPass
std::unique_ptr<Peer> start_tinyproxy(const TempDir& dir);   // BasicAuth kUser/kPass (401 on bad ones)
// Basic auth kUser/kPass (407 on bad ones); `access_rules` (squid.conf lines) come before the rule
// that allows authenticated clients.
std::unique_ptr<Peer> start_squid(const TempDir& dir, const std::string& access_rules = {});
// TLS in front of 127.0.0.1:backend with the CA's certificate, or a self-signed one.
std::unique_ptr<Peer> start_stunnel(const TempDir& dir, std::uint16_t backend, bool trusted = true);

}  // namespace ondrask::testing
