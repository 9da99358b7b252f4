#pragma once
// One request of the page as it arrives over the script-message handler: the JSON text
// {"cmd": <command name>, "args": <arguments>}. Read strictly and with bounded nesting, so nothing
// the page sends can exhaust a thread's stack when a service later stores, copies or writes it.

#include <istream>
#include <string>
#include <string_view>

#include "core/result.h"
#include "core/strict_json.h"

namespace ondrask::host {

struct PageRequest {
  std::string command;
  json::Json args;  // null when the request has none
};

// The request, or the refusal that the page receives before any service runs.
Result<PageRequest> read_page_request(std::string_view text);
// The same, read as the stream gives its text.
Result<PageRequest> read_page_request(std::istream& text);

// The refusal of a command that no service or table knows.
std::string command_not_found(std::string_view command);

}  // namespace ondrask::host
