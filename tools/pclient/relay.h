#pragma once
// Copies bytes both ways between the client and the upstream until both directions have ended.

#include <chrono>
#include <memory>
#include <string>

#include "pclient/pipe_pool.h"
#include "pclient/upstream.h"

namespace ondrask::pclient {

// After one direction has ended, how long the other may stay silent before the tunnel is closed.
inline constexpr std::chrono::seconds kHalfClosedIdle{15};

// Takes over both connections; `to_upstream` and the tunnel's early reply are sent first. Returns
// at once: the relay runs on the client socket's executor and closes both connections when it is
// done. `pipes` must outlive it; `token` is held until then.
void start_relay(Tcp::socket client, Tunnel upstream, std::string to_upstream, PipePool& pipes,
                 std::shared_ptr<void> token);

}  // namespace ondrask::pclient
