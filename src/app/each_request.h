#pragma once
// "ipc:each": one command run once per argument object, asked in one message of the page and
// answered in one. The page's reveal of ten thousand passwords is then one round trip through the
// window instead of ten thousand; the command, its arguments and its replies stay as they are.
//
//   request: {"cmd": "ipc:each", "args": {"cmd": <command name>, "each": [<arguments>, ...]}}
//   reply:   [<outcome>, ...] in the order of `each`, an outcome being {"value": <the run's reply>}
//            or {"error": <the run's error text>}

#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "core/strict_json.h"
#include "host/reply.h"

namespace ondrask::app {

inline constexpr std::string_view kEachCommand = "ipc:each";

struct EachRequest {
  std::string command;
  std::vector<json::Json> each;
};

// The runs asked for, or the refusal the page receives.
Result<EachRequest> read_each_request(json::Json args);

// One reply per run; once each has been answered (from any thread), `reply` is resolved with the
// list of outcomes. No run leaves the page waiting: a reply dropped unanswered counts as its error.
std::vector<host::Reply> gather_answers(std::size_t runs, host::Reply reply);

}  // namespace ondrask::app
