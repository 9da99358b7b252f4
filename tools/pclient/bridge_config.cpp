#include "pclient/bridge_config.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include <nlohmann/json.hpp>

#include "pclient/http_head.h"

namespace ondrask::pclient {
namespace {

bool is_variable_name(std::string_view text) {
  auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
  if (text.empty() || !letter(text.front())) return false;
  return std::all_of(text.begin(), text.end(), [&](char c) { return letter(c) || (c >= '0' && c <= '9'); });
}

// The value is overwritten where it lies, in the block that /proc/<pid>/environ shows.
Result<std::string> take_variable(const std::string& name) {
  char* value = std::getenv(name.c_str());
  if (!value) return Failure{"the environment variable " + name + " is not set"};
  std::string document = value;
  std::memset(value, 0, document.size());
  ::unsetenv(name.c_str());
  return document;
}

// A day at most: deadlines are reckoned on the steady clock in nanoseconds, which a bound of
// centuries would overflow.
constexpr std::uint64_t kMaxLimitMs = 24 * 60 * 60 * 1000;

std::optional<std::chrono::milliseconds> parse_milliseconds(std::string_view text) {
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value == 0 || value > kMaxLimitMs)
    return std::nullopt;
  return std::chrono::milliseconds(value);
}

}  // namespace

Result<CommandLine> parse_command_line(int argc, const char* const* argv) {
  std::optional<std::string> document;
  std::optional<std::uint16_t> port;
  Limits limits;
  for (int i = 1; i < argc; i += 2) {
    std::string_view option = argv[i];
    if (i + 1 >= argc) return Failure{"option " + std::string(option) + " needs a value"};
    std::string_view value = argv[i + 1];
    if (option == "-c") {
      if (!value.starts_with("env:")) return Failure{"the configuration must be given as env:<document>"};
      auto text = value.substr(4);
      if (is_variable_name(text)) {
        auto taken = take_variable(std::string(text));
        if (!taken) return Failure{taken.error()};
        document = std::move(*taken);
      } else {
        document = std::string(text);
      }
    } else if (option == "-p") {
      port = parse_port(value);
      if (!port) return Failure{"the port must be a number from 1 to 65535"};
    } else if (option == "--handshake-limit-ms" || option == "--idle-limit-ms") {
      auto limit = parse_milliseconds(value);
      if (!limit)
        return Failure{"option " + std::string(option) + " needs a number of milliseconds from 1 to " +
                       std::to_string(kMaxLimitMs)};
      (option == "--idle-limit-ms" ? limits.idle : limits.handshake) = *limit;
    } else {
      return Failure{"unknown option " + std::string(option)};
    }
  }
  if (!document || !port) return Failure{"both -c and -p are required"};
  return CommandLine{std::move(*document), *port, limits};
}

void wipe_arguments(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) std::memset(argv[i], 0, std::strlen(argv[i]));
}

Result<Upstream> read_upstream(std::string_view document_json) {
  try {
    auto document = nlohmann::json::parse(document_json);
    const auto& outbound = document.at("outbounds").at(0);
    const auto& server = outbound.at("settings").at("servers").at(0);
    Upstream upstream;
    auto protocol = outbound.at("protocol").get<std::string>();
    if (protocol == "http") {
      upstream.kind = UpstreamKind::http;
    } else if (protocol == "socks") {
      upstream.kind = UpstreamKind::socks;
    } else {
      return Failure{"unsupported outbound protocol " + protocol};
    }
    upstream.host = server.at("address").get<std::string>();
    upstream.port = server.at("port").get<std::uint16_t>();
    if (auto users = server.find("users"); users != server.end() && !users->empty()) {
      upstream.credentials = Credentials{users->at(0).at("user").get<std::string>(),
                                         users->at(0).at("pass").get<std::string>()};
    }
    if (auto stream = outbound.find("streamSettings"); stream != outbound.end() && !stream->is_null()) {
      upstream.tls = stream->value("security", std::string()) == "tls";
      if (auto tls = stream->find("tlsSettings"); tls != stream->end())
        upstream.verify_peer = !tls->value("allowInsecure", false);
    }
    if (upstream.host.empty()) return Failure{"the outbound has no server address"};
    return upstream;
  } catch (const nlohmann::json::exception& e) {
    return Failure{std::string("unreadable configuration document: ") + e.what()};
  }
}

}  // namespace ondrask::pclient
