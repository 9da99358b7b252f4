#include "host/page_request.h"

namespace ondrask::host {

namespace {

template <class Text>
Result<PageRequest> read_request(Text& text) {
  json::Json request;
  try {
    request = json::parse_strict(text);
  } catch (const json::ReadError& e) {
    return Failure{std::string("invalid request: ") + e.what()};
  }
  if (!request.is_object() || !request.contains("cmd") || !request["cmd"].is_string())
    return Failure{std::string("invalid request: no command name")};
  PageRequest read{request["cmd"].get<std::string>(), {}};
  if (auto args = request.find("args"); args != request.end()) read.args = std::move(*args);
  return read;
}

}  // namespace

Result<PageRequest> read_page_request(std::string_view text) { return read_request(text); }

Result<PageRequest> read_page_request(std::istream& text) { return read_request(text); }

std::string command_not_found(std::string_view command) { return "command " + std::string(command) + " not found"; }

}  // namespace ondrask::host
