/*
 * Runs real servers and proxies on loopback as test peers, and makes a small certificate authority
 * for the TLS peers. Each start helper writes a config into a temporary directory, then Peer
 * spawns the program. Peer waits until that very process owns a loopback listener on each port,
 * and records readiness instead of throwing. A picked port can be taken by a parallel test first,
 * so starts retry on fresh ports up to five times. Destroying a Peer sends its stop signal and
 * kills after five seconds. It then reaps the peer and kills the helpers it had forked.
 */
#include "peers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "platform/process_snapshot.h"

namespace ondrask::testing {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Owner read-write plus group and others read, so peers running as other users can read their
// configs.
void write_file(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                            fs::perms::others_read);
}

// A file that cannot be opened gives an empty string. children_of relies on this for processes
// that vanish during its scan.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

namespace {

// Port and address are converted to network byte order, as sockaddr_in requires.
sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// Peers that drop root (nginx workers, squid) must reach their files.
void open_to_peers(const TempDir& dir) { fs::permissions(dir.path(), fs::perms::all); }

// Orphaned helpers of a stopped peer come to this process instead of the non-reaping PID 1.
const bool subreaper = [] { return ::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0; }();

// A port picked free may still be taken by a test beside this one before the peer binds it; the
// peer then starts again on another.
std::unique_ptr<Peer> on_a_free_port(const std::function<std::unique_ptr<Peer>(std::uint16_t)>& start) {
  // Each attempt starts on a new free_port. The fifth peer is returned even when not ready, so
  // callers must check ready().
  for (int attempt = 1;; ++attempt) {
    auto peer = start(free_port());
    if (peer->ready() || attempt == 5) return peer;
  }
}

// The comm field in /proc/<pid>/stat sits in parentheses and may itself contain spaces or ')'.
// Parsing therefore starts two bytes past the last ')', at the state letter, then reads the parent
// pid. Names that are not numbers give 0 from atoi and are skipped, and so is an empty stat from a
// process that has just exited.
std::vector<pid_t> children_of(pid_t parent) {
  std::vector<pid_t> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    pid_t pid = std::atoi(entry.path().filename().c_str());
    if (pid <= 0) continue;
    std::string stat = read_file(entry.path() / "stat");
    auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    char state;
    pid_t ppid;
    if (rest >> state >> ppid && ppid == parent) found.push_back(pid);
  }
  return found;
}

}  // namespace

// Tries a connection every 20 ms until one succeeds or the limit passes. It shows only that
// something listens on the port, not which process.
bool wait_listening(std::uint16_t port, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    auto address = loopback(port);
    bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    if (connected) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

// A port counts only when one of its loopback listener inodes is among this process's own sockets,
// so a stranger already bound there does not pass. The process's sockets are re-read each round
// because it opens them while starting. Returns false as soon as the process exits.
bool wait_own_listeners(const platform::Process& process, const std::vector<std::uint16_t>& ports,
                        std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  auto listens_on = [&](std::uint16_t port) {
    auto own = platform::socket_inodes(process);
    return std::ranges::any_of(platform::loopback_listeners(port),
                               [&](ino_t inode) { return std::ranges::find(own, inode) != own.end(); });
  };
  while (!platform::has_exited(process)) {
    if (std::ranges::all_of(ports, listens_on)) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

// Looks only at direct children of this process. comm ends with a newline, hence the appended
// "\n".
std::vector<pid_t> children_named(const std::string& name) {
  std::vector<pid_t> named;
  for (pid_t pid : children_of(::getpid())) {
    std::string comm = read_file("/proc/" + std::to_string(pid) + "/comm");
    if (comm == name + "\n") named.push_back(pid);
  }
  return named;
}

// The pidfd becomes readable when the process exits. Success needs a normal exit with status 0, so
// a signal, a nonzero code or the timeout gives false.
bool run_program(const fs::path& program, const std::vector<std::string>& args) {
  auto process = platform::Process::spawn(program, args);
  if (!process) return false;
  pollfd ready{(*process)->pidfd(), POLLIN, 0};
  if (::poll(&ready, 1, 60000) != 1) return false;  // the destructor kills it
  int status = (*process)->wait();
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Throws only if spawning fails. A program that never listens on every port leaves ready_ false,
// and port_ is the first port given.
Peer::Peer(const fs::path& program, const std::vector<std::string>& args, const std::vector<std::uint16_t>& ports,
           int stop_signal)
    : port_(ports.front()), stop_signal_(stop_signal) {
  auto process = platform::Process::spawn(program, args);
  if (!process) throw std::runtime_error(program.string() + ": " + process.error());
  process_ = std::move(*process);
  ready_ = wait_own_listeners(*process_, ports);
}

// Helpers are listed before the signal, because once the peer exits its orphans are reparented and
// no longer show as its children. Waiting on the pidfd first means kill() is needed only when the
// peer ignores its stop signal for five seconds. Helpers are reaped here only when the subreaper
// call succeeded, since only then are they this process's children.
Peer::~Peer() {
  auto helpers = children_of(process_->pid());
  ::kill(process_->pid(), stop_signal_);  // still unreaped, so the pid is still ours
  pollfd ended{process_->pidfd(), POLLIN, 0};
  if (::poll(&ended, 1, 5000) != 1) process_->kill();
  process_->wait();
  for (pid_t helper : helpers) {
    ::kill(helper, SIGKILL);
    if (subreaper) ::waitpid(helper, nullptr, 0);
  }
}

// Built once per test process on first use, and the static directory lives until exit. A
// self-signed CA is made first, then a server key and request for localhost. The CA signs that
// request with the names from the ext file. Last comes a self-signed certificate with the same
// names, so it differs from the server one only in its issuer. If any step fails it throws, and
// the static is left unset.
const TestCa& test_ca() {
  static TempDir dir;
  static const TestCa ca = [] {
    open_to_peers(dir);
    const auto& d = dir.path();
    TestCa made{d / "ca.pem", d / "server.pem", d / "server.key", d / "untrusted.pem", d / "untrusted.key"};
    write_file(d / "ext", "subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1\n");
    const fs::path openssl = "/usr/bin/openssl";
    bool ok = run_program(openssl, {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", (d / "ca.key").string(),
                                    "-out", made.ca_file.string(), "-days", "2", "-subj", "/CN=Bridge Test CA"}) &&
              run_program(openssl, {"req", "-newkey", "rsa:2048", "-nodes", "-keyout", made.key.string(), "-out",
                                    (d / "server.csr").string(), "-subj", "/CN=localhost"}) &&
              run_program(openssl, {"x509", "-req", "-in", (d / "server.csr").string(), "-CA", made.ca_file.string(),
                                    "-CAkey", (d / "ca.key").string(), "-CAcreateserial", "-out",
                                    made.certificate.string(), "-days", "2", "-extfile", (d / "ext").string()}) &&
              run_program(openssl, {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                                    made.untrusted_key.string(), "-out", made.untrusted_certificate.string(), "-days",
                                    "2", "-subj", "/CN=localhost", "-addext",
                                    "subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1"});
    if (!ok) throw std::runtime_error("cannot make the test certificates");
    // openssl writes keys readable by the owner only; they are widened so peers that drop root can
    // load them.
    for (const auto& file : fs::directory_iterator(d))
      fs::permissions(file.path(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                       fs::perms::others_read);
    return made;
  }();
  return ca;
}

// Ports may already be taken when nginx tries to bind them, so the start is retried up to five
// times. The previous peer is reset first, so its ports are released before new ones are picked.
std::unique_ptr<Origin> start_origin() {
  auto origin = std::make_unique<Origin>();
  open_to_peers(origin->dir);
  const auto& d = origin->dir.path();
  const auto& ca = test_ca();
  fs::create_directories(d / "www");
  fs::permissions(d / "www", fs::perms::all);
  write_file(d / "www" / "index.html", "hello origin\n");
  std::string json = "default_type application/json; ";
  // As for any peer: the ports may be taken before nginx binds them.
  for (int attempt = 1; attempt <= 5 && !(origin->peer && origin->peer->ready()); ++attempt) {
    origin->peer.reset();
    origin->http_port = free_port();
    origin->https_port = free_port();
    // daemon off and master_process off keep the serving nginx as the spawned process itself,
    // which wait_own_listeners needs because it inspects that process's sockets. Every temp path
    // points into the directory. The HTTPS server uses the CA-signed certificate and serves JSON
    // answers of several shapes, plus a 404 and a redirect.
    write_file(d / "nginx.conf",
               "daemon off; master_process off; worker_processes 1; worker_rlimit_nofile 19000; pid " + (d / "nginx.pid").string() +
                   "; error_log " + (d / "error.log").string() + ";\n"
                   "events { worker_connections 18000; }\n"
                   "http { access_log off; client_body_temp_path " + (d / "t1").string() + "; proxy_temp_path " +
                   (d / "t2").string() + "; fastcgi_temp_path " + (d / "t3").string() + "; uwsgi_temp_path " +
                   (d / "t4").string() + "; scgi_temp_path " + (d / "t5").string() + ";\n"
                   "  server { listen 127.0.0.1:" + std::to_string(origin->http_port) + "; root " +
                   (d / "www").string() + ";\n"
                   "    location = /json { " + json + "return 200 '{\"ip\":\"192.0.2.1\"}'; }\n"
                   "    location = /host { return 200 '$http_host'; } }\n"
                   "  server { listen 127.0.0.1:" + std::to_string(origin->https_port) + " ssl; ssl_certificate " +
                   ca.certificate.string() + "; ssl_certificate_key " + ca.key.string() + ";\n"
                   "    location = /json { " + json + "return 200 '{\"ip\":\"203.0.113.7\",\"city\":\"Oslo\","
                   "\"country\":\"NO\",\"country_name\":null,\"org\":\"AS64500\"}'; }\n"
                   "    location = / { " + json + "return 200 '[\"198.51.100.9\", null, \"DE\", \"Germany\"]'; }\n"
                   "    location = /no-ip { " + json + "return 200 '{\"city\":\"Oslo\"}'; }\n"
                   "    location = /numeric-ip { " + json + "return 200 '{\"ip\":3405803783}'; }\n"
                   "    location = /missing { " + json + "return 404 '{\"ip\":\"203.0.113.7\"}'; }\n"
                   "    location = /redirect { return 302 /json; }\n"
                   "  }\n}\n");
    // SIGQUIT asks nginx for a graceful shutdown.
    origin->peer = std::make_unique<Peer>("/usr/sbin/nginx", std::vector<std::string>{"-p", d.string(), "-c",
                                                                                        (d / "nginx.conf").string()},
                                          std::vector{origin->http_port, origin->https_port}, SIGQUIT);
  }
  return origin;
}

// Requires the kUser and kPass login on a loopback port.
std::unique_ptr<Peer> start_microsocks(const TempDir&) {
  return on_a_free_port([](std::uint16_t port) {
    return std::make_unique<Peer>("/usr/bin/microsocks",
                                  std::vector<std::string>{"-i", "127.0.0.1", "-p", std::to_string(port), "-u", kUser,
                                                           "-P", kPass},
                                  std::vector{port}, SIGTERM);
  });
}

// The config is rewritten on each attempt with the new port, and -d keeps tinyproxy in the
// foreground.
std::unique_ptr<Peer> start_tinyproxy(const TempDir& dir) {
  open_to_peers(dir);
  return on_a_free_port([&](std::uint16_t port) {
    auto conf = dir.path() / "tinyproxy.conf";
    write_file(conf, "Port " + std::to_string(port) + "\nListen 127.0.0.1\nTimeout 30\nMaxClients 100\n"
                     "LogLevel Critical\nBasicAuth " + kUser + " " + kPass + "\n");
    return std::make_unique<Peer>("/usr/bin/tinyproxy", std::vector<std::string>{"-d", "-c", conf.string()},
                                  std::vector{port}, SIGTERM);
  });
}

std::unique_ptr<Peer> start_squid(const TempDir& dir, const std::string& access_rules) {
  open_to_peers(dir);
  const auto& d = dir.path();
  // The user, password and path are passed as $0, $1 and $2 rather than pasted into the script.
  // The hash comes from openssl passwd -apr1.
  bool hashed = run_program("/bin/sh", {"-c", "printf '%s:%s\\n' \"$0\" \"$(openssl passwd -apr1 \"$1\")\" > \"$2\"",
                                        kUser, kPass, (d / "passwd").string()});
  if (!hashed) throw std::runtime_error("cannot write the squid password file");
  fs::permissions(d / "passwd", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  return on_a_free_port([&](std::uint16_t port) {
    // access_rules are placed before the allow rule, so rules a caller adds are matched first.
    write_file(d / "squid.conf",
               "http_port 127.0.0.1:" + std::to_string(port) + "\npid_filename " + (d / "squid.pid").string() +
                   "\ncache deny all\ncache_mem 8 MB\naccess_log none\ncache_log /dev/null\ncoredump_dir " +
                   d.string() + "\nshutdown_lifetime 0 seconds\npinger_enable off\nmax_filedescriptors 19500\n"
                   "auth_param basic program /usr/lib/squid/basic_ncsa_auth " + (d / "passwd").string() +
                   "\nauth_param basic children 2 startup=1\n"
                   "acl authed proxy_auth REQUIRED\n" + access_rules +
                   "http_access allow authed\nhttp_access deny all\n");
    return std::make_unique<Peer>("/usr/sbin/squid",
                                  std::vector<std::string>{"-N", "-f", (d / "squid.conf").string()},
                                  std::vector{port}, SIGTERM);
  });
}

// trusted picks the CA-signed certificate, and otherwise the self-signed one with the same names.
// Each attempt writes a config named after its port.
std::unique_ptr<Peer> start_stunnel(const TempDir& dir, std::uint16_t backend, bool trusted) {
  open_to_peers(dir);
  const auto& ca = test_ca();
  return on_a_free_port([&](std::uint16_t port) {
    auto conf = dir.path() / ("stunnel-" + std::to_string(port) + ".conf");
    write_file(conf, "foreground = yes\npid =\ndebug = 0\n[proxy]\naccept = 127.0.0.1:" + std::to_string(port) +
                         "\nconnect = 127.0.0.1:" + std::to_string(backend) + "\ncert = " +
                         (trusted ? ca.certificate : ca.untrusted_certificate).string() + "\nkey = " +
                         (trusted ? ca.key : ca.untrusted_key).string() + "\n");
    return std::make_unique<Peer>("/usr/bin/stunnel4", std::vector<std::string>{conf.string()}, std::vector{port},
                                  SIGTERM);
  });
}

}  // namespace ondrask::testing
