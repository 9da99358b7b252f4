#pragma once
// Decoding one argument of a request by key and kind. A refusal names the key and the command and
// gives the cause. A payload that is not a JSON object counts every key as missing.

#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "core/strict_json.h"

namespace ondrask::host {

std::string refusal(std::string_view key, std::string_view command, std::string_view cause);

namespace detail {

// From a payload that stays (`const json::Json`) or one whose argument is used up (`json::Json`).
template <class T, class Payload>
Result<T> argument(Payload& payload, std::string_view key, std::string_view command) {
  Payload* value = nullptr;
  if (payload.is_object()) {
    if (auto it = payload.find(std::string(key)); it != payload.end()) value = &*it;
  }
  if (!value) {
    if constexpr (json::IsOptional<T>::value) return T{};
    return Failure{refusal(key, command, "missing required key `" + std::string(key) + "`")};
  }
  try {
    return json::detail::read_value<T>(*value);
  } catch (const json::ReadError& e) {
    return Failure{refusal(key, command, e.what())};
  }
}

}  // namespace detail

template <class T>
Result<T> decode_arg(const json::Json& payload, std::string_view key, std::string_view command) {
  return detail::argument<T>(payload, key, command);
}

// decode_arg for an argument that is not needed afterwards (a large one): its strings move into the
// result, and the argument is left empty.
template <class T>
Result<T> take_arg(json::Json& payload, std::string_view key, std::string_view command) {
  return detail::argument<T>(payload, key, command);
}

}  // namespace ondrask::host
