// The bridge program: a local HTTP proxy without authentication in front of one upstream proxy.
//   pclient -c env:<encrypted document> -p <port>

#include <csignal>
#include <utility>
#include <iostream>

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

  boost::asio::io_context context(1);
  pclient::Server server(context, std::move(*upstream));
  if (auto listening = server.listen(command_line->port); !listening) return fail(listening.error());
  boost::asio::co_spawn(context, server.run(), boost::asio::detached);
  context.run();
  return 0;
}
