// Measures the bridge against its upstream used directly: bulk throughput through a CONNECT
// tunnel and as plain proxied requests, new tunnels per second, the bridge's resident memory idle,
// with open tunnels and after them, and its descriptors with thousands of used tunnels and when
// idle again.
// Everything runs on loopback: an nginx origin, squid as the upstream, the bridge in between.
//
//   bridge_bench [size in MiB, default 1024] [tunnels, default 1000] [used tunnels, default 9000]
// With BRIDGE_BENCH_BASE=<another build's pclient> both bridges are measured in turns, side by side.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>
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

// The lowest resident size once the bridge has given back what a burst took: read once its
// connections are gone (its descriptors back to `idle_descriptors`), until no new low has come
// for two seconds. A bound stops the wait.
double settled_rss_mib(pid_t pid, std::size_t idle_descriptors) {
  const auto give_up = Clock::now() + std::chrono::seconds(30);
  while (descriptors(pid) > idle_descriptors && Clock::now() < give_up) usleep(100 * 1000);
  double lowest = rss_mib(pid);
  auto last_low = Clock::now();
  while (Clock::now() - last_low < std::chrono::seconds(2) && Clock::now() < give_up) {
    usleep(250 * 1000);
    double now = rss_mib(pid);
    if (now < lowest - 0.01) {
      lowest = now;
      last_low = Clock::now();
    }
  }
  return lowest;
}

std::string fixed(double value, int digits = 1) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", digits, value);
  return text;
}

void row(const std::vector<std::string>& cells) {
  std::printf("| %-36s |", cells[0].c_str());
  for (std::size_t i = 1; i < cells.size(); ++i) std::printf(" %14s |", cells[i].c_str());
  std::printf("\n");
}

// One bridge under measurement: this build's, or another build's given for comparison.
struct Measured {
  std::string name;
  proxy::StartedBridge started;
  double connect = 0, plain = 0, rate = 0;
  double idle = 0, busy = 0, after_burst = 0, used_rss = 0, after_used = 0;
  std::size_t idle_descriptors = 0, used_descriptors = 0, after_descriptors = 0;
  pid_t pid() const { return started.process->pid(); }
};

}  // namespace

int main(int argc, char** argv) {
  const long size_mib = argc > 1 ? std::stol(argv[1]) : 1024;
  const int tunnels = argc > 2 ? std::stoi(argv[2]) : 1000;
  const int used_tunnels = argc > 3 ? std::stoi(argv[3]) : 9000;
  // Another build's bridge, measured in turns with this one (e.g. the base of a change).
  const char* base_program = std::getenv("BRIDGE_BENCH_BASE");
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

    std::vector<std::pair<std::string, std::filesystem::path>> programs = {
        {"bridge", std::filesystem::path(ONDRASK_TEST_BIN_DIR) / "tools" / "pclient"}};
    if (base_program) programs.emplace_back("base bridge", base_program);
    std::vector<Measured> bridges;
    for (const auto& [name, program] : programs) {
      auto started = run(proxy::start_proxy_program(
          program, proxy::ProxyOptions{"http", "127.0.0.1", squid->port(), kUser, kPass}));
      if (!started) throw std::runtime_error(name + ": " + started.error());
      const rlimit bridge_limit{kBridgeDescriptors, kBridgeDescriptors};
      if (prlimit(started->process->pid(), RLIMIT_NOFILE, &bridge_limit, nullptr) != 0)
        throw std::runtime_error("cannot set the limit");
      bridges.push_back(Measured{name, std::move(*started)});
    }
    usleep(200 * 1000);
    for (auto& bridge : bridges) {
      bridge.idle_descriptors = descriptors(bridge.pid());
      bridge.idle = settled_rss_mib(bridge.pid(), bridge.idle_descriptors);
    }

    const std::string url = "http://127.0.0.1:" + std::to_string(origin->http_port) + "/big.bin";
    const std::string credentials = kUser + ":" + kPass;
    for (auto& bridge : bridges) {  // warm the page cache and both peers
      download(bridge.started.port, "", url);
      download(bridge.started.port, "", url, false);
    }
    // In turns, each round in another order, so that the machine's moods fall on every column
    // alike; the best of the rounds counts.
    auto in_turn = [&](int round) {
      std::vector<Measured*> order;
      for (auto& bridge : bridges) order.push_back(&bridge);
      std::rotate(order.begin(), order.begin() + round % order.size(), order.end());
      return order;
    };
    double direct = 0, plain_direct = 0;
    for (int round = 0; round < 5; ++round) {
      for (auto* bridge : in_turn(round))
        bridge->connect = std::max(bridge->connect, download(bridge->started.port, "", url));
      direct = std::max(direct, download(squid->port(), credentials, url));
      for (auto* bridge : in_turn(round))
        bridge->plain = std::max(bridge->plain, download(bridge->started.port, "", url, false));
      plain_direct = std::max(plain_direct, download(squid->port(), credentials, url, false));
    }

    const std::string target = "127.0.0.1:" + std::to_string(origin->http_port);
    const std::string plain_connect = "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n\r\n";
    const std::string authed_connect = "CONNECT " + target + " HTTP/1.1\r\nHost: " + target +
                                       "\r\nProxy-Authorization: " + pclient::basic_credentials(kUser, kPass) +
                                       "\r\n\r\n";
    const int rate_count = 1000;
    double direct_rate = 0;
    for (int round = 0; round < 4; ++round) {
      for (auto* bridge : in_turn(round))
        bridge->rate = std::max(bridge->rate, tunnels_per_second(bridge->started.port, plain_connect, rate_count));
      direct_rate = std::max(direct_rate, tunnels_per_second(squid->port(), authed_connect, rate_count));
    }

    for (auto& bridge : bridges) {
      std::vector<int> open;
      for (int i = 0; i < tunnels; ++i) open.push_back(open_tunnel(bridge.started.port, plain_connect));
      usleep(200 * 1000);
      bridge.busy = rss_mib(bridge.pid());
      for (int fd : open) ::close(fd);
      bridge.after_burst = settled_rss_mib(bridge.pid(), bridge.idle_descriptors);
    }

    // Tunnels that have all carried a request and its response, all open at once.
    for (auto& bridge : bridges) {
      std::vector<int> open;
      for (int i = 0; i < used_tunnels; ++i) {
        open.push_back(open_tunnel(bridge.started.port, plain_connect));
        use_tunnel(open.back());
      }
      usleep(200 * 1000);
      bridge.used_descriptors = descriptors(bridge.pid());
      bridge.used_rss = rss_mib(bridge.pid());
      for (int fd : open) ::close(fd);
      bridge.after_used = settled_rss_mib(bridge.pid(), bridge.idle_descriptors);
      bridge.after_descriptors = descriptors(bridge.pid());
    }

    std::printf("Bridge benchmark: %ld MiB download, %d tunnels/s samples, %d open tunnels (upstream: squid)\n\n",
                size_mib, rate_count, tunnels);
    const bool compared = bridges.size() > 1;
    // A row: each bridge's figure, the direct figure and this bridge's ratios to it and to the base.
    auto line = [&](const std::string& what, double (*value)(const Measured&), int digits,
                    std::optional<double> of_direct = std::nullopt) {
      std::vector<std::string> cells{what};
      for (const auto& bridge : bridges) cells.push_back(fixed(value(bridge), digits));
      const double mine = value(bridges.front());
      cells.push_back(of_direct ? fixed(*of_direct, digits) : "-");
      cells.push_back(of_direct ? fixed(mine / *of_direct, 2) : "-");
      if (compared) cells.push_back(value(bridges[1]) > 0 ? fixed(mine / value(bridges[1]), 2) : "-");
      row(cells);
    };
    std::vector<std::string> header{"measure"};
    for (const auto& bridge : bridges) header.push_back(bridge.name);
    header.insert(header.end(), {"squid direct", "bridge/direct"});
    if (compared) header.push_back("bridge/base");
    row(header);
    row(std::vector<std::string>(header.size(), "--------------"));
    line("CONNECT download (MB/s)", [](const Measured& b) { return b.connect / 1e6; }, 1, direct / 1e6);
    line("plain HTTP download (MB/s)", [](const Measured& b) { return b.plain / 1e6; }, 1, plain_direct / 1e6);
    line("new tunnels per second", [](const Measured& b) { return b.rate; }, 0, direct_rate);
    line("RSS idle (MiB)", [](const Measured& b) { return b.idle; }, 2);
    line("RSS, " + std::to_string(tunnels) + " open tunnels (MiB)", [](const Measured& b) { return b.busy; }, 2);
    line("RSS idle after them, settled (MiB)", [](const Measured& b) { return b.after_burst; }, 2);
    line(std::to_string(used_tunnels) + " used tunnels: descriptors",
         [](const Measured& b) { return static_cast<double>(b.used_descriptors); }, 0);
    line(std::to_string(used_tunnels) + " used tunnels: RSS (MiB)", [](const Measured& b) { return b.used_rss; }, 2);
    line("RSS idle after them, settled (MiB)", [](const Measured& b) { return b.after_used; }, 2);
    line("descriptors idle before", [](const Measured& b) { return static_cast<double>(b.idle_descriptors); }, 0);
    line("descriptors idle after", [](const Measured& b) { return static_cast<double>(b.after_descriptors); }, 0);
    std::printf("\nTargets: throughput ratios >= 0.90; idle RSS <= 4 MiB; the bridge's descriptor limit is %lu.\n",
                static_cast<unsigned long>(kBridgeDescriptors));
  } catch (const std::exception& e) {
    std::cerr << "bridge_bench: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
