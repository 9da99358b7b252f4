#pragma once
// Strict reading of records that arrive as JSON. A record states its fields once:
//
//   struct IPInfo {
//     std::string ip;
//     std::optional<std::string> city;
//     static constexpr std::string_view json_name = "IPInfo";
//     static constexpr auto json_fields =
//         std::make_tuple(json::field("ip", &IPInfo::ip), json::field("city", &IPInfo::city));
//   };
//
// and reads from an object (any key order, unknown keys ignored) or from an array of exactly its
// field values in field order. A missing required field or a value of the wrong JSON type refuses
// the record; `std::optional` fields accept null or absence. Ports (std::uint16_t) accept only
// integers 0 to 65535. Duplicate keys are refused when the text is parsed (parse_strict).

#include <cstdint>
#include <functional>
#include <istream>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

namespace ondrask::json {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

class ReadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Nesting that real requests and records never reach. Writing a value back recurses once per level,
// so deeper text is refused before it is built.
inline constexpr int kMaxNestingDepth = 128;

// Parses JSON text; refuses a syntax error, an object that names a key twice and arrays or objects
// nested more than `max_depth` levels deep.
Json parse_strict(std::string_view text, int max_depth = kMaxNestingDepth);
// Takes the elements of a list as the text is read, instead of the value holding them: a list of a
// hundred thousand records is then at work before its text has all arrived.
class ListReader {
 public:
  virtual ~ListReader() = default;
  // Each element of the list, in order, once it is read whole.
  virtual void take(Json element) = 0;
};

// Asked as each list opens, with the value read so far and the keys that lead to the list: the
// reader that takes its elements (the list is then left empty in the value), or none.
using ListReaders = std::function<ListReader*(const Json& read_so_far, std::span<const std::string> keys)>;

// The same, reading the text as the stream gives it, the lists that `readers` takes left empty.
Json parse_strict(std::istream& text, const ListReaders& readers = {}, int max_depth = kMaxNestingDepth);
// Parses JSON text as it comes (a later duplicate key wins), refusing only a syntax error and
// nesting past `max_depth`: for files that others may have written.
Json parse_bounded(std::string_view text, int max_depth = kMaxNestingDepth);

template <class Record, class Member>
struct Field {
  std::string_view name;
  Member Record::*member;
};

template <class Record, class Member>
constexpr Field<Record, Member> field(std::string_view name, Member Record::*member) {
  return {name, member};
}

// A short description of a JSON value for messages: `integer 42`, `string "x"`, `null`.
std::string describe(const Json& value);

template <class T>
concept JsonRecord = requires {
  T::json_name;
  T::json_fields;
};

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};

namespace detail {

// Reads from a value that stays (`const Json`) or from one that is used up (`Json`): a used-up
// value gives its strings to the result and a list frees each element once read, so a request of
// a hundred thousand records is not held twice over.
template <class T, class Source>
T read_value(Source& value);

inline std::uint16_t read_port(const Json& value) {
  if (value.is_number_unsigned() && value.get<std::uint64_t>() <= 65535)
    return static_cast<std::uint16_t>(value.get<std::uint64_t>());
  if (value.is_number_integer() && !value.is_number_unsigned()) {
    auto n = value.get<std::int64_t>();
    if (n >= 0 && n <= 65535) return static_cast<std::uint16_t>(n);
  }
  throw ReadError("expected an integer from 0 to 65535, found " + describe(value));
}

template <class Record>
constexpr std::size_t field_count = std::tuple_size_v<std::remove_cvref_t<decltype(Record::json_fields)>>;

template <class Record, class Source>
Record read_record(Source& value) {
  Record record{};
  if (value.is_object()) {
    std::apply(
        [&](const auto&... f) {
          (
              [&] {
                using Member = std::remove_cvref_t<decltype(record.*(f.member))>;
                auto it = value.find(std::string(f.name));
                try {
                  if (it == value.end()) {
                    if constexpr (IsOptional<Member>::value) return;
                    throw ReadError("missing field");
                  }
                  record.*(f.member) = read_value<Member>(*it);
                } catch (const ReadError& e) {
                  throw ReadError("field `" + std::string(f.name) + "` of " + std::string(Record::json_name) +
                                  ": " + e.what());
                }
              }(),
              ...);
        },
        Record::json_fields);
    return record;
  }
  if (value.is_array()) {
    constexpr auto count = field_count<Record>;
    if (value.size() != count)
      throw ReadError("expected " + std::string(Record::json_name) + " as an array of " + std::to_string(count) +
                      " elements, found " + std::to_string(value.size()));
    std::size_t index = 0;
    std::apply(
        [&](const auto&... f) {
          (
              [&] {
                using Member = std::remove_cvref_t<decltype(record.*(f.member))>;
                try {
                  record.*(f.member) = read_value<Member>(value[index++]);
                } catch (const ReadError& e) {
                  throw ReadError("field `" + std::string(f.name) + "` of " + std::string(Record::json_name) +
                                  ": " + e.what());
                }
              }(),
              ...);
        },
        Record::json_fields);
    return record;
  }
  throw ReadError("expected " + std::string(Record::json_name) + " as an object or an array, found " +
                  describe(value));
}

template <class T, class Source>
T read_value(Source& value) {
  constexpr bool used_up = !std::is_const_v<Source>;
  if constexpr (IsOptional<T>::value) {
    if (value.is_null()) return std::nullopt;
    return read_value<typename T::value_type>(value);
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (!value.is_string()) throw ReadError("expected a string, found " + describe(value));
    if constexpr (used_up) return std::move(value.template get_ref<std::string&>());
    return value.template get<std::string>();
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!value.is_boolean()) throw ReadError("expected a boolean, found " + describe(value));
    return value.template get<bool>();
  } else if constexpr (std::is_same_v<T, std::uint16_t>) {
    return read_port(value);
  } else if constexpr (IsVector<T>::value) {
    if (!value.is_array()) throw ReadError("expected an array, found " + describe(value));
    T items;
    items.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
      try {
        items.push_back(read_value<typename T::value_type>(value[i]));
      } catch (const ReadError& e) {
        throw ReadError("element " + std::to_string(i) + ": " + e.what());
      }
      if constexpr (used_up) value[i] = nullptr;
    }
    return items;
  } else {
    static_assert(JsonRecord<T>, "no strict JSON reading for this type");
    return read_record<T>(value);
  }
}

}  // namespace detail

// Reads one value of type T.
template <class T>
T read(const Json& value) {
  return detail::read_value<T>(value);
}

// Reads one value of type T from a value that is not needed afterwards: its strings move into the
// result, and what is left of it is not to be read again.
template <class T>
T take(Json&& value) {
  return detail::read_value<T>(value);
}

// Parses text strictly and reads one record from it.
template <class T>
T read_text(std::string_view text) {
  return read<T>(parse_strict(text));
}

// Writes a value with the keys of records in declared order; every field is written, absent
// optional values as null.
template <class T>
OrderedJson write(const T& value) {
  if constexpr (IsOptional<T>::value) {
    return value ? write(*value) : OrderedJson(nullptr);
  } else if constexpr (IsVector<T>::value) {
    auto items = OrderedJson::array();
    for (const auto& item : value) items.push_back(write(item));
    return items;
  } else if constexpr (JsonRecord<T>) {
    auto object = OrderedJson::object();
    std::apply([&](const auto&... f) { ((object[std::string(f.name)] = write(value.*(f.member))), ...); },
               T::json_fields);
    return object;
  } else {
    return OrderedJson(value);
  }
}

// Compact JSON text: no whitespace, non-ASCII unescaped, control characters as \b \t \n \f \r or
// \u00xx with lower-case digits, "/" unescaped.
std::string dump_compact(const OrderedJson& value);
std::string dump_compact(const Json& value);

}  // namespace ondrask::json
