// The bridge program: a local HTTP proxy without authentication in front of one upstream proxy.
//   pclient -c env:<encrypted document> -p <port>

#include <csignal>
#include <utility>
#include <iostream>

#include <malloc.h>
#include <sys/resource.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "crypto/bridge_cipher.h"
#include "pclient/bridge_config.h"
#include "pclient/server.h"

namespace {

// Thousands of tunnels need two descriptors each.
void raise_descriptor_limit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

// Serves on a fresh event loop until a burst of connections is over; returns the listener, still
// open, for the next loop, or the failure.
ondrask::Result<int> serve_until_quiet(ondrask::pclient::UpstreamConnector& connector, std::uint16_t port,
                                       int listening) {
  using namespace ondrask;
  boost::asio::io_context context(1);
  pclient::Server server(context, connector);
  auto ready = listening < 0 ? server.listen(port) : server.adopt(listening);
  if (!ready) return Failure{ready.error()};
  boost::asio::co_spawn(context, server.run(), boost::asio::detached);
  context.run();
  return server.release_listener();
}

int fail(const std::string& message) {
  std::cerr << "pclient: " << message << "\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace ondrask;
  auto command_line = pclient::parse_command_line(argc, argv);
  pclient::wipe_arguments(argc, argv);
  if (!command_line) return fail(command_line.error() + "\nusage: pclient -c env:<document> -p <port>");

  auto document = crypto::decrypt(command_line->document);
  if (!document) return fail("cannot decrypt the configuration: " + document.error());
  auto upstream = pclient::read_upstream(*document);
  if (!upstream) return fail(upstream.error());

  std::signal(SIGPIPE, SIG_IGN);
  raise_descriptor_limit();

  // The event loop keeps a record for every socket that was ever open at once, and frees those
  // records only with the loop itself. Scattered through the heap between the memory of the
  // connections, they keep its pages resident even once free. So after each burst the loop is
  // rebuilt, and what it held goes back to the system.
  pclient::UpstreamConnector connector(std::move(*upstream), command_line->limits);
  for (int listening = -1;;) {
    auto next = serve_until_quiet(connector, command_line->port, listening);
    if (!next) return fail(next.error());
    if (*next < 0) return fail("lost the listening socket");
    listening = *next;
    ::malloc_trim(0);
  }
}
