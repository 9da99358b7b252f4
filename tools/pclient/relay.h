#pragma once
// Copies bytes both ways between the client and the upstream until both directions have ended.

#include <string>

#include "pclient/upstream.h"

namespace ondrask::pclient {

// Takes over both connections; `to_upstream` and `to_client` are sent first. Returns at once: the
// relay runs on the client socket's executor and closes both connections when it is done.
void start_relay(Tcp::socket client, Tunnel upstream, std::string to_upstream);

}  // namespace ondrask::pclient
