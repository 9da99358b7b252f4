#pragma once
// The eleven fields of an instance record, stated once: in field order (column A to K), each
// field's name (its JSON key), its column header and its member in either record type. Every
// other list of the fields is derived from this table.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

namespace ondrask::excel {

template <class Record, class Member>
struct RecordField {
  std::string_view name;
  std::string_view header;  // compared and written byte for byte
  Member Record::*member;
};

template <class Record>
constexpr auto record_fields() {
  using Text = std::string;
  using Optional = std::optional<std::string>;
  return std::make_tuple(RecordField<Record, Optional>{"id", "ID", &Record::id},
                         RecordField<Record, Text>{"name", "名称", &Record::name},
                         RecordField<Record, Optional>{"engine", "内核", &Record::engine},
                         RecordField<Record, Optional>{"protocol", "协议", &Record::protocol},
                         RecordField<Record, Optional>{"host", "代理主机", &Record::host},
                         RecordField<Record, Optional>{"port", "代理端口", &Record::port},
                         RecordField<Record, Optional>{"username", "代理账号", &Record::username},
                         RecordField<Record, Optional>{"password", "代理密码", &Record::password},
                         RecordField<Record, Optional>{"tag", "标签", &Record::tag},
                         RecordField<Record, Optional>{"default_url", "默认浏览器url", &Record::default_url},
                         RecordField<Record, Optional>{"browser_debug_port", "浏览器远程调试端口",
                                                       &Record::browser_debug_port});
}

// Whether the table names every member of a record type: a member added to the type alone would
// be silently left out of every exchange.
template <class Record>
constexpr bool table_covers() {
  std::size_t size = 0;
  std::apply([&](const auto&... fields) { ((size += sizeof(std::declval<Record&>().*fields.member)), ...); },
             record_fields<Record>());
  return size == sizeof(Record);
}

// Calls visit(k, field) for each field in order, k counting from 0.
template <class Record, class Visit>
constexpr void for_each_field(Visit&& visit) {
  std::apply(
      [&](const auto&... fields) {
        std::size_t k = 0;
        (visit(k++, fields), ...);
      },
      record_fields<Record>());
}

// A field's value, or nullptr when it is absent (`name` never is).
template <class Record>
const std::string* field_value(const Record& record, std::size_t k) {
  const std::string* value = nullptr;
  for_each_field<Record>([&](std::size_t i, const auto& field) {
    if (i != k) return;
    const auto& member = record.*field.member;
    if constexpr (std::is_same_v<std::remove_cvref_t<decltype(member)>, std::string>)
      value = &member;
    else
      value = member ? &*member : nullptr;
  });
  return value;
}

// Moves every field into the field of the same name of another record type.
template <class To, class From>
To move_fields(From&& from) {
  To to;
  [&]<std::size_t... K>(std::index_sequence<K...>) {
    constexpr auto from_fields = record_fields<std::remove_cvref_t<From>>();
    constexpr auto to_fields = record_fields<To>();
    ((to.*std::get<K>(to_fields).member = std::forward<From>(from).*std::get<K>(from_fields).member), ...);
  }(std::make_index_sequence<std::tuple_size_v<decltype(record_fields<To>())>>());
  return to;
}

}  // namespace ondrask::excel
