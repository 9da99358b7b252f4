/*
 * Turns the page's JSON text into a command name and its arguments, refusing malformed input or a
 * missing string cmd; the stream form can hand one list argument to a command's taker while that
 * list is still being read.
 */
#include "host/page_request.h"

namespace ondrask::host {

namespace {

template <class Text>
Result<PageRequest> read_request(Text& text, const ListTakers& takers = {}) {
  json::Json request;
  std::unique_ptr<TakenList> taken;
  json::ListReaders readers;
  if (takers)
    readers = [&](const json::Json& so_far, std::span<const std::string> keys) -> json::ListReader* {
      // A list is taken only at args.<key>, only once per request, and only when cmd came before
      // args in the text; otherwise, or when the taker returns none, the list is read into the
      // arguments.
      if (taken || keys.size() != 2 || keys[0] != "args" || !so_far.contains("cmd") || !so_far["cmd"].is_string()) return nullptr;
      taken = takers(so_far["cmd"].get_ref<const std::string&>(), so_far["args"], keys[1]);
      return taken.get();
    };
  try {
    if constexpr (std::is_same_v<Text, std::istream>)
      request = json::parse_strict(text, readers);
    else
      request = json::parse_strict(text);
  } catch (const json::ReadError& e) {
    return Failure{std::string("invalid request: ") + e.what()};
  }
  if (!request.is_object() || !request.contains("cmd") || !request["cmd"].is_string())
    return Failure{std::string("invalid request: no command name")};
  PageRequest read{request["cmd"].get<std::string>(), {}, std::move(taken)};
  if (auto args = request.find("args"); args != request.end()) read.args = std::move(*args);
  return read;
}

}  // namespace

Result<PageRequest> read_page_request(std::string_view text) { return read_request(text); }

Result<PageRequest> read_page_request(std::istream& text, const ListTakers& takers) {
  return read_request(text, takers);
}

std::string command_not_found(std::string_view command) { return "command " + std::string(command) + " not found"; }

}  // namespace ondrask::host
