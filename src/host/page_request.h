#pragma once
// One request of the page as it arrives over the script-message handler: the JSON text
// {"cmd": <command name>, "args": <arguments>}. Read strictly and with bounded nesting, so nothing
// the page sends can exhaust a thread's stack when a service later stores, copies or writes it.

#include <functional>
#include <istream>
#include <memory>
#include <string>
#include <string_view>

#include "core/result.h"
#include "core/strict_json.h"
#include "host/reply.h"

namespace ondrask::host {

// A list argument that its command took element by element while the request was read; it answers
// the request in the command's place.
class TakenList : public json::ListReader {
 public:
  virtual void answer(Reply reply) = 0;
};

// Asked as each list argument opens, with the command, its arguments read so far and the list's key:
// a command's taker of that list, or none (the list is then read into the arguments).
using ListTakers =
    std::function<std::unique_ptr<TakenList>(std::string_view command, const json::Json& args, std::string_view key)>;

struct PageRequest {
  std::string command;
  json::Json args;  // null when the request has none
  std::unique_ptr<TakenList> taken;  // the list argument taken as it was read (then empty in `args`)
};

// The request, or the refusal that the page receives before any service runs.
Result<PageRequest> read_page_request(std::string_view text);
// The same, read as the stream gives its text, with its list arguments taken by `takers`.
Result<PageRequest> read_page_request(std::istream& text, const ListTakers& takers = {});

// The refusal of a command that no service or table knows.
std::string command_not_found(std::string_view command);

}  // namespace ondrask::host
