#include "core/strict_json.h"

namespace ondrask::json {

namespace {

[[noreturn]] void refuse_depth(int max_depth) {
  throw ReadError("nested deeper than " + std::to_string(max_depth) + " levels");
}

// Builds the value as the parser reads it, and checks keys against the object being built: a
// record's whole list parses several times faster than through the parser's callback interface,
// which copies every key and value once more to offer it.
class ValueBuilder {
 public:
  ValueBuilder(int max_depth, bool refuse_duplicates, ListReaders readers = {})
      : max_depth_(max_depth), refuse_duplicates_(refuse_duplicates), readers_(std::move(readers)) {}

  template <class Input>
  Json build(Input&& input) && {
    const bool parsed = Json::sax_parse(std::forward<Input>(input), this);
    if (too_deep_) refuse_depth(max_depth_);
    if (!parsed) throw ReadError(syntax_error_);
    if (!duplicate_.empty()) throw ReadError("duplicate field `" + duplicate_ + "`");
    return std::move(root_);
  }

  bool null() { return place(nullptr); }
  bool boolean(bool value) { return place(value); }
  bool number_integer(Json::number_integer_t value) { return place(value); }
  bool number_unsigned(Json::number_unsigned_t value) { return place(value); }
  bool number_float(Json::number_float_t value, const std::string&) { return place(value); }
  bool string(std::string& value) { return place(std::move(value)); }
  bool binary(Json::binary_t&) { return false; }
  bool start_object(std::size_t) { return open(Json::value_t::object); }
  bool start_array(std::size_t) { return open(Json::value_t::array); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(std::string& name) {
    auto& members = open_.back()->get_ref<Json::object_t&>();
    auto [member, fresh] = members.try_emplace(std::move(name));
    if (!fresh && refuse_duplicates_ && duplicate_.empty()) duplicate_ = member->first;
    member_ = &member->second;
    if (readers_) key_ = member->first;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
    syntax_error_ = error.what();
    return false;
  }

 private:
  // The new value goes into the innermost open array, or under the key just read.
  template <class Value>
  Json* put(Value&& value) {
    if (open_.empty()) {
      root_ = Json(std::forward<Value>(value));
      return &root_;
    }
    if (auto* items = open_.back()->get_ptr<Json::array_t*>()) return &items->emplace_back(std::forward<Value>(value));
    *member_ = Json(std::forward<Value>(value));
    return member_;
  }
  template <class Value>
  bool place(Value&& value) {
    put(std::forward<Value>(value));
    if (taken_ && open_.size() == taken_depth_) hand_over();
    return true;
  }
  bool open(Json::value_t kind) {
    if (open_.size() >= static_cast<std::size_t>(max_depth_)) {
      too_deep_ = true;
      return false;
    }
    const bool under_key = !open_.empty() && open_.back()->is_object();
    open_.push_back(put(Json(kind)));
    if (!readers_) return true;
    keys_.push_back(under_key ? std::move(key_) : std::string());
    if (kind == Json::value_t::array && !taken_) {
      taken_ = readers_(root_, std::span<const std::string>(keys_).subspan(1));
      if (taken_) taken_depth_ = open_.size();
    }
    return true;
  }
  bool close() {
    open_.pop_back();
    if (!readers_) return true;
    keys_.pop_back();
    if (taken_ && open_.size() == taken_depth_) hand_over();
    if (taken_ && open_.size() < taken_depth_) taken_ = nullptr;
    return true;
  }
  // The element just read goes to the list's reader rather than into the list.
  void hand_over() {
    auto& items = open_.back()->get_ref<Json::array_t&>();
    taken_->take(std::move(items.back()));
    items.pop_back();
  }

  int max_depth_;
  bool refuse_duplicates_;
  ListReaders readers_;
  std::vector<std::string> keys_;  // with readers: the key (or "") under which each open value sits
  std::string key_;
  ListReader* taken_ = nullptr;
  std::size_t taken_depth_ = 0;  // how many values are open while the taken list is the innermost
  Json root_;
  std::vector<Json*> open_;
  Json* member_ = nullptr;
  bool too_deep_ = false;
  std::string syntax_error_;
  std::string duplicate_;
};

}  // namespace

Json parse_strict(std::string_view text, int max_depth) {
  return ValueBuilder(max_depth, true).build(text);
}

Json parse_strict(std::istream& text, const ListReaders& readers, int max_depth) {
  return ValueBuilder(max_depth, true, readers).build(text);
}

// A later duplicate key wins, as it does for other readers of the same files.
Json parse_bounded(std::string_view text, int max_depth) {
  return ValueBuilder(max_depth, false).build(text);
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
