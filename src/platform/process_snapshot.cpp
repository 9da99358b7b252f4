#include "platform/process_snapshot.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "platform/descriptor.h"

namespace ondrask::platform {
namespace {

// The state letter of /proc/<pid>/stat: after the last ')' that closes the command name.
char process_state(pid_t pid) {
  std::string path = "/proc/" + std::to_string(pid) + "/stat";
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return '\0';
  char buffer[512];
  ssize_t n = ::read(fd, buffer, sizeof buffer - 1);
  ::close(fd);
  if (n <= 0) return '\0';
  buffer[n] = '\0';
  const char* close = std::strrchr(buffer, ')');
  if (!close || close[1] != ' ') return '\0';
  return close[2];
}

constexpr std::string_view kIpv6Wildcard = "00000000000000000000000000000000";

// Local addresses, as /proc/net/tcp{,6} print them, that receive connections to 127.0.0.1 (the
// IPv6 wildcard only where its socket is not IPv6-only).
bool receives_loopback(std::string_view address) {
  static constexpr std::string_view kReceiving[] = {
      "0100007F",                          // 127.0.0.1
      "00000000",                          // 0.0.0.0
      kIpv6Wildcard,                       // ::
      "0000000000000000FFFF00000100007F",  // ::ffff:127.0.0.1
      "0000000000000000FFFF000000000000",  // ::ffff:0.0.0.0
  };
  return std::find(std::begin(kReceiving), std::end(kReceiving), address) != std::end(kReceiving);
}

// The same for an address as the kernel's socket diagnostics give it (network byte order).
bool receives_loopback(int family, const std::uint32_t (&address)[4]) {
  const std::uint32_t loopback = htonl(INADDR_LOOPBACK), mapped = htonl(0xffff);
  if (family == AF_INET) return address[0] == loopback || address[0] == 0;
  bool v4_mapped = address[0] == 0 && address[1] == 0 && address[2] == mapped;
  bool any = address[0] == 0 && address[1] == 0 && address[2] == 0 && address[3] == 0;
  return any || (v4_mapped && (address[3] == loopback || address[3] == 0));
}

// Whether a diagnosed IPv6 socket takes IPv6 connections alone: the kernel adds that to every
// listener's report. An IPv6-only socket on the wildcard address receives nothing sent to
// 127.0.0.1.
bool ipv6_only(nlmsghdr* header) {
  auto* attributes = static_cast<char*>(NLMSG_DATA(header)) + NLMSG_ALIGN(sizeof(inet_diag_msg));
  auto* attribute = reinterpret_cast<rtattr*>(attributes);
  int left = static_cast<int>(header->nlmsg_len) - static_cast<int>(NLMSG_LENGTH(sizeof(inet_diag_msg)));
  for (; RTA_OK(attribute, left); attribute = RTA_NEXT(attribute, left))
    if (attribute->rta_type == INET_DIAG_SKV6ONLY && RTA_PAYLOAD(attribute) >= 1)
      return *static_cast<const std::uint8_t*>(RTA_DATA(attribute)) != 0;
  return false;
}

// Asks the kernel's socket diagnostics for the family's listening TCP sockets: a walk of the
// listeners alone, where /proc/net/tcp walks every socket. False when they cannot be asked.
bool add_diagnosed_listeners(int family, std::uint16_t port, std::vector<ino_t>& inodes) {
  Descriptor netlink(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (!netlink) return false;
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } message{};
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  message.request.sdiag_family = static_cast<std::uint8_t>(family);
  message.request.sdiag_protocol = IPPROTO_TCP;
  message.request.idiag_states = 1u << TCP_LISTEN;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(netlink.get(), &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0)
    return false;
  alignas(nlmsghdr) char buffer[16384];
  while (true) {
    ssize_t n = ::recv(netlink.get(), buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    int left = static_cast<int>(n);
    for (auto* header = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(header, left); header = NLMSG_NEXT(header, left)) {
      if (header->nlmsg_type == NLMSG_DONE) return true;
      if (header->nlmsg_type == NLMSG_ERROR) return false;
      if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY) continue;
      const auto* socket = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
      if (ntohs(socket->id.idiag_sport) != port || !receives_loopback(family, socket->id.idiag_src)) continue;
      if (family == AF_INET6 && ipv6_only(header)) continue;
      inodes.push_back(socket->idiag_inode);
    }
  }
}

// A listener of /proc/net/tcp or tcp6 whose address receives connections to 127.0.0.1 if its
// socket is not IPv6-only, which the tables do not tell.
struct TableListener {
  ino_t inode;
  bool ipv6_wildcard;
};

void add_listeners(const char* table, std::uint16_t port, std::vector<TableListener>& listeners) {
  constexpr std::string_view kListen = "0A";
  std::ifstream in(table);
  std::string line;
  std::getline(in, line);  // the header
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
    ino_t inode = 0;
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode))
      continue;
    auto colon = local.find(':');
    if (state != kListen || colon == std::string::npos) continue;
    unsigned local_port = 0;
    auto [end, error] = std::from_chars(local.data() + colon + 1, local.data() + local.size(), local_port, 16);
    auto address = std::string_view(local).substr(0, colon);
    if (error != std::errc() || local_port != port || !receives_loopback(address)) continue;
    listeners.push_back({inode, address == kIpv6Wildcard});
  }
}

// Whether a socket may be bound to 127.0.0.1 at the port. Reusing the address, only a listener
// that receives connections there stands in the way; a failure for any other reason says nothing.
bool loopback_bindable(std::uint16_t port) {
  Descriptor probe(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!probe) return false;
  int on = 1;
  ::setsockopt(probe.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return ::bind(probe.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 || errno != EADDRINUSE;
}

}  // namespace

std::vector<ino_t> loopback_listeners(std::uint16_t port) {
  std::vector<ino_t> inodes;
  if (add_diagnosed_listeners(AF_INET, port, inodes) && add_diagnosed_listeners(AF_INET6, port, inodes)) return inodes;
  // Where the diagnostics are not to be had (an older kernel, a filter), the tables give the same.
  return loopback_listeners_in_tables(port);
}

std::vector<ino_t> loopback_listeners_in_tables(std::uint16_t port) {
  std::vector<TableListener> listeners;
  add_listeners("/proc/net/tcp", port, listeners);
  add_listeners("/proc/net/tcp6", port, listeners);
  // A listener on the IPv6 wildcard that is not IPv6-only holds 127.0.0.1's port as well: no
  // other listener receiving there could have been made beside it, and no socket can be bound
  // there while it listens. An IPv6-only one holds neither.
  bool others = std::any_of(listeners.begin(), listeners.end(), [](const auto& l) { return !l.ipv6_wildcard; });
  bool wildcard_receives = !others && !loopback_bindable(port);
  std::vector<ino_t> inodes;
  for (const auto& listener : listeners)
    if (!listener.ipv6_wildcard || wildcard_receives) inodes.push_back(listener.inode);
  return inodes;
}

std::vector<ino_t> socket_inodes(const Process& process) {
  std::vector<ino_t> inodes;
  std::string folder = "/proc/" + std::to_string(process.pid()) + "/fd";
  DIR* listing = ::opendir(folder.c_str());
  if (!listing) return inodes;
  constexpr std::string_view kSocket = "socket:[";
  while (dirent* entry = ::readdir(listing)) {
    char target[64];
    ssize_t n = ::readlinkat(::dirfd(listing), entry->d_name, target, sizeof target - 1);
    if (n <= 0) continue;
    std::string_view link(target, static_cast<std::size_t>(n));
    if (!link.starts_with(kSocket) || !link.ends_with(']')) continue;
    ino_t inode = 0;
    auto digits = link.substr(kSocket.size(), link.size() - kSocket.size() - 1);
    if (std::from_chars(digits.data(), digits.data() + digits.size(), inode).ec == std::errc()) inodes.push_back(inode);
  }
  ::closedir(listing);
  // Still running now, so it ran throughout: the listing was of our process, not of a successor.
  if (has_exited(process)) inodes.clear();
  return inodes;
}

std::vector<pid_t> process_snapshot() {
  std::vector<pid_t> pids;
  DIR* proc = ::opendir("/proc");
  if (!proc) return pids;
  while (dirent* entry = ::readdir(proc)) {
    pid_t pid = 0;
    const char* name = entry->d_name;
    const char* end = name + std::strlen(name);
    auto [rest, error] = std::from_chars(name, end, pid);
    if (error != std::errc() || rest != end || pid <= 0) continue;
    char state = process_state(pid);
    if (state == '\0' || state == 'Z' || state == 'X') continue;
    pids.push_back(pid);
  }
  ::closedir(proc);
  return pids;
}

bool has_exited(const Process& process) noexcept { return wait_exited(process, std::chrono::milliseconds(0)); }

bool wait_exited(const Process& process, std::chrono::milliseconds timeout) noexcept {
  pollfd descriptor{process.pidfd(), POLLIN, 0};
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    int result = ::poll(&descriptor, 1, static_cast<int>(std::max<long long>(0, left.count())));
    if (result > 0) return true;
    if (result == 0) return false;
    if (errno != EINTR) return true;  // a pidfd that cannot be polled: treat as ended
  }
}

}  // namespace ondrask::platform
