#include "core/strict_json.h"

#include <set>

namespace ondrask::json {

namespace {

bool opens_level(Json::parse_event_t event) {
  return event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start;
}

[[noreturn]] void refuse_depth(int max_depth) {
  throw ReadError("nested deeper than " + std::to_string(max_depth) + " levels");
}

}  // namespace

Json parse_strict(std::string_view text, int max_depth) {
  // One set of seen keys per open object; a key met twice in the same object refuses the text.
  std::vector<std::set<std::string>> open_objects;
  std::string duplicate;
  auto watch = [&](int depth, Json::parse_event_t event, Json& parsed) {
    if (opens_level(event) && depth >= max_depth) refuse_depth(max_depth);
    switch (event) {
      case Json::parse_event_t::object_start: open_objects.emplace_back(); break;
      case Json::parse_event_t::object_end: open_objects.pop_back(); break;
      case Json::parse_event_t::key: {
        auto key = parsed.get<std::string>();
        if (!open_objects.back().insert(key).second && duplicate.empty()) duplicate = key;
        break;
      }
      default: break;
    }
    return true;
  };
  Json value;
  try {
    value = Json::parse(text.begin(), text.end(), watch);
  } catch (const Json::exception& e) {
    throw ReadError(e.what());
  }
  if (!duplicate.empty()) throw ReadError("duplicate field `" + duplicate + "`");
  return value;
}

Json parse_bounded(std::string_view text, int max_depth) {
  auto watch = [&](int depth, Json::parse_event_t event, Json&) {
    if (opens_level(event) && depth >= max_depth) refuse_depth(max_depth);
    return true;
  };
  try {
    return Json::parse(text.begin(), text.end(), watch);
  } catch (const Json::exception& e) {
    throw ReadError(e.what());
  }
}

std::string describe(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "boolean `" + value.dump() + "`";
    case Json::value_t::string: return "string " + value.dump();
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "integer `" + value.dump() + "`";
    case Json::value_t::number_float: return "floating point `" + value.dump() + "`";
    case Json::value_t::array: return "an array";
    case Json::value_t::object: return "an object";
    default: return "a value of another kind";
  }
}

std::string dump_compact(const OrderedJson& value) {
  return value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

std::string dump_compact(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace ondrask::json
