// Measures the bridge against its upstream used directly: bulk throughput through a CONNECT
// tunnel and as plain proxied requests, new tunnels per second, the bridge's resident memory idle,
// with open tunnels and after them, and its descriptors with thousands of used tunnels and when
// idle again.
// Everything runs on loopback: an nginx origin, squid as the upstream, the bridge in between.
//
//   bridge_bench [size in MiB, default 1024] [tunnels, default 1000] [used tunnels, default 9000]

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include <curl/curl.h>

#include "browser/proxy/bridge_process.h"
#include "peers.h"
#include "pclient/http_head.h"
#include "test_app.h"

namespace {

using namespace ondrask;
using namespace ondrask::testing;
using Clock = std::chrono::steady_clock;

std::size_t discard(char*, std::size_t size, std::size_t count, void*) { return size * count; }

// Bytes per second of one download through an HTTP proxy: in a CONNECT tunnel, or as a plain
// proxied request.
double download(std::uint16_t proxy, const std::string& credentials, const std::string& url, bool tunnel = true) {
  CURL* curl = curl_easy_init();
  std::string address = "http://127.0.0.1:" + std::to_string(proxy);
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROXY, address.c_str());
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "");
  curl_easy_setopt(curl, CURLOPT_HTTPPROXYTUNNEL, tunnel ? 1L : 0L);
  if (!credentials.empty()) curl_easy_setopt(curl, CURLOPT_PROXYUSERPWD, credentials.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);
  curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, 512L * 1024);
  auto begin = Clock::now();
  CURLcode code = curl_easy_perform(curl);
  double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
  curl_off_t bytes = 0;
  curl_easy_getinfo(curl, CURLINFO_SIZE_DOWNLOAD_T, &bytes);
  curl_easy_cleanup(curl);
  if (code != CURLE_OK) throw std::runtime_error(std::string("download failed: ") + curl_easy_strerror(code));
  return static_cast<double>(bytes) / seconds;
}

int connect_loopback(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    throw std::runtime_error("cannot connect to the proxy");
  }
  return fd;
}

// Opens a tunnel and waits for the proxy's reply head; the socket stays open.
int open_tunnel(std::uint16_t proxy, const std::string& request) {
  int fd = connect_loopback(proxy);
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string head;
  char c;
  while (!head.ends_with("\r\n\r\n") && ::recv(fd, &c, 1, 0) == 1) head += c;
  if (!head.starts_with("HTTP/1.1 200") && !head.starts_with("HTTP/1.0 200"))
    throw std::runtime_error("tunnel refused: " + head.substr(0, head.find('\r')));
  return fd;
}

double tunnels_per_second(std::uint16_t proxy, const std::string& request, int count) {
  auto begin = Clock::now();
  for (int i = 0; i < count; ++i) ::close(open_tunnel(proxy, request));
  return count / std::chrono::duration<double>(Clock::now() - begin).count();
}

// Sends a request on an open tunnel and reads until the origin's page has come back.
void use_tunnel(int fd) {
  static const std::string get = "GET /index.html HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  ::send(fd, get.data(), get.size(), MSG_NOSIGNAL);
  std::string reply;
  char buffer[4096];
  while (reply.find("hello origin\n") == std::string::npos) {
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) throw std::runtime_error("a used tunnel ended early");
    reply.append(buffer, static_cast<std::size_t>(n));
  }
}

std::size_t descriptors(pid_t pid) {
  return static_cast<std::size_t>(std::distance(
      std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd"), std::filesystem::directory_iterator()));
}

double rss_mib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmRSS:")) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}

void row(const std::string& what, const std::string& bridge, const std::string& direct, const std::string& ratio) {
  std::printf("| %-34s | %14s | %14s | %7s |\n", what.c_str(), bridge.c_str(), direct.c_str(), ratio.c_str());
}

std::string fixed(double value, int digits = 1) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", digits, value);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  const long size_mib = argc > 1 ? std::stol(argv[1]) : 1024;
  const int tunnels = argc > 2 ? std::stoi(argv[2]) : 1000;
  const int used_tunnels = argc > 3 ? std::stoi(argv[3]) : 9000;
  constexpr rlim_t kBridgeDescriptors = 20000;
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
  curl_global_init(CURL_GLOBAL_DEFAULT);

  try {
    TempDir dir;
    auto origin = start_origin();
    auto squid = start_squid(dir);
    if (!origin->peer->ready() || !squid->ready()) throw std::runtime_error("the peers did not start");
    {
      // Page-cached zeros: the disk never limits the figures.
      std::ofstream big(origin->dir.path() / "www" / "big.bin", std::ios::binary);
      std::vector<char> block(1 << 20, 0);
      for (long i = 0; i < size_mib; ++i) big.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    std::filesystem::permissions(origin->dir.path() / "www" / "big.bin", std::filesystem::perms::all);

    auto started = run(proxy::start_proxy_program(std::filesystem::path(ONDRASK_TEST_BIN_DIR) / "tools" / "pclient",
                                                  proxy::ProxyOptions{"http", "127.0.0.1", squid->port(), kUser, kPass}));
    if (!started) throw std::runtime_error("bridge: " + started.error());
    const pid_t pid = started->process->pid();
    const rlimit bridge_limit{kBridgeDescriptors, kBridgeDescriptors};
    if (prlimit(pid, RLIMIT_NOFILE, &bridge_limit, nullptr) != 0) throw std::runtime_error("cannot set the limit");
    usleep(200 * 1000);
    const double idle = rss_mib(pid);
    const std::size_t idle_descriptors = descriptors(pid);

    const std::string url = "http://127.0.0.1:" + std::to_string(origin->http_port) + "/big.bin";
    const std::string credentials = kUser + ":" + kPass;
    download(started->port, "", url);  // warm the page cache and both peers
    double through_bridge = 0, direct = 0, plain_through_bridge = 0, plain_direct = 0;
    download(started->port, "", url, false);
    for (int round = 0; round < 2; ++round) {
      through_bridge = std::max(through_bridge, download(started->port, "", url));
      direct = std::max(direct, download(squid->port(), credentials, url));
      plain_through_bridge = std::max(plain_through_bridge, download(started->port, "", url, false));
      plain_direct = std::max(plain_direct, download(squid->port(), credentials, url, false));
    }

    const std::string target = "127.0.0.1:" + std::to_string(origin->http_port);
    const std::string plain_connect = "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n\r\n";
    const std::string authed_connect = "CONNECT " + target + " HTTP/1.1\r\nHost: " + target +
                                       "\r\nProxy-Authorization: " + pclient::basic_credentials(kUser, kPass) +
                                       "\r\n\r\n";
    const int rate_count = 2000;
    double bridge_rate = tunnels_per_second(started->port, plain_connect, rate_count);
    double direct_rate = tunnels_per_second(squid->port(), authed_connect, rate_count);

    std::vector<int> open;
    for (int i = 0; i < tunnels; ++i) open.push_back(open_tunnel(started->port, plain_connect));
    usleep(200 * 1000);
    const double busy = rss_mib(pid);
    for (int fd : open) ::close(fd);
    open.clear();
    usleep(2000 * 1000);  // the tunnels end, and the bridge settles
    const double after_burst = rss_mib(pid);

    // Tunnels that have all carried a request and its response, all open at once.
    for (int i = 0; i < used_tunnels; ++i) {
      open.push_back(open_tunnel(started->port, plain_connect));
      use_tunnel(open.back());
    }
    usleep(200 * 1000);
    const std::size_t used_descriptors = descriptors(pid);
    const double used_rss = rss_mib(pid);
    for (int fd : open) ::close(fd);
    open.clear();
    usleep(2000 * 1000);
    const double after_used = rss_mib(pid);
    const std::size_t after_descriptors = descriptors(pid);

    std::printf("Bridge benchmark: %ld MiB download, %d tunnels/s samples, %d open tunnels (upstream: squid)\n\n",
                size_mib, rate_count, tunnels);
    row("measure", "bridge", "squid direct", "ratio");
    row("----------------------------------", "--------------", "--------------", "-------");
    row("CONNECT download (MB/s)", fixed(through_bridge / 1e6), fixed(direct / 1e6),
        fixed(through_bridge / direct, 2));
    row("plain HTTP download (MB/s)", fixed(plain_through_bridge / 1e6), fixed(plain_direct / 1e6),
        fixed(plain_through_bridge / plain_direct, 2));
    row("new tunnels per second", fixed(bridge_rate, 0), fixed(direct_rate, 0), fixed(bridge_rate / direct_rate, 2));
    row("bridge RSS idle (MiB)", fixed(idle, 2), "-", "-");
    row("bridge RSS, " + std::to_string(tunnels) + " open tunnels (MiB)", fixed(busy, 2), "-", "-");
    row("bridge RSS idle after them (MiB)", fixed(after_burst, 2), "-", "-");
    row(std::to_string(used_tunnels) + " used tunnels: descriptors", std::to_string(used_descriptors), "-", "-");
    row(std::to_string(used_tunnels) + " used tunnels: RSS (MiB)", fixed(used_rss, 2), "-", "-");
    row("bridge RSS idle after them (MiB)", fixed(after_used, 2), "-", "-");
    row("descriptors idle, before / after", std::to_string(idle_descriptors) + " / " + std::to_string(after_descriptors),
        "-", "-");
    std::printf("\nTargets: throughput ratios >= 0.90; idle RSS <= 4 MiB; the bridge's descriptor limit is %lu.\n",
                static_cast<unsigned long>(kBridgeDescriptors));
  } catch (const std::exception& e) {
    std::cerr << "bridge_bench: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
