#pragma once
// The wire form of one command: {"id":<id>,"method":<method>,"params":{...}}, compact, with the
// parameters in ascending byte order of their names and the later of two equal names winning.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "devtools/cdp_client.h"

namespace devtools::detail {

// Absent when the method or a parameter holds text that is not valid UTF-8.
std::optional<std::string> build_command(std::int64_t id, std::string_view method,
                                         const CdpClient::Params& params);

}  // namespace devtools::detail
