#include "command_message.h"

namespace devtools::detail {

std::optional<std::string> build_command(std::int64_t id, std::string_view method,
                                         const CdpClient::Params& params) {
  // nlohmann's object is a std::map<std::string, ...>: its keys compare as unsigned bytes, so
  // the members come out in ascending byte order, and assignment lets the later pair stand.
  nlohmann::json params_object = nlohmann::json::object();
  for (const auto& [name, value] : params) params_object[name] = value;
  try {
    return R"({"id":)" + std::to_string(id) + R"(,"method":)" + nlohmann::json(method).dump() +
           R"(,"params":)" + params_object.dump() + "}";
  } catch (const nlohmann::json::type_error&) {
    return std::nullopt;  // text that is not UTF-8 cannot go into a text frame
  }
}

}  // namespace devtools::detail
