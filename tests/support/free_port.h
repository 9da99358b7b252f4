#pragma once
// A loopback port for a server a test starts. The kernel's own choice (bind to port 0) comes from
// the ephemeral range, the same range it hands out to every outgoing connection: under parallel
// tests a client socket may take that port before the server binds it, and a connection to a
// port nobody listens on yet can even meet itself there. So the port is drawn at random from
// below that range, where no outgoing connection ever lands, and checked free right now.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <random>
#include <stdexcept>

namespace ondrask::testing {

namespace free_port_detail {

inline bool bindable(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return free;
}

}  // namespace free_port_detail

// A TCP port on 127.0.0.1 that was free a moment ago and lies outside the ephemeral range.
inline std::uint16_t free_port() {
  int ephemeral_low = 32768, ephemeral_high = 60999;
  std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> ephemeral_low >> ephemeral_high;
  // Below the range when there is room there, else above it.
  int low = 10000, high = ephemeral_low - 1;
  if (high - low < 1000) low = ephemeral_high + 1, high = 65535;
  if (high - low < 100) throw std::runtime_error("no loopback ports outside the ephemeral range");
  thread_local std::mt19937 random{std::random_device{}()};
  std::uniform_int_distribution<int> pick(low, high);
  for (int attempt = 0; attempt < 1000; ++attempt) {
    auto port = static_cast<std::uint16_t>(pick(random));
    if (free_port_detail::bindable(port)) return port;
  }
  throw std::runtime_error("no free loopback port");
}

}  // namespace ondrask::testing
