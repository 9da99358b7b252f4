#include "browser/preferences_rewrite.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json_string.h"
#include "core/strict_json.h"

namespace ondrask::browser {
namespace {

using Json = nlohmann::json;

// Writes compact JSON while the parser reads. An object's members are written one after the
// other as they come; when the object closes, its members are put in key order in one pass.
class Rewriter : public nlohmann::json_sax<Json> {
 public:
  explicit Rewriter(std::size_t size_hint) { out_.reserve(size_hint + 2); }

  std::string take() { return std::move(out_); }

  bool null() override { return scalar("null"); }
  bool boolean(bool value) override { return scalar(value ? "true" : "false"); }
  bool number_integer(number_integer_t value) override { return number(value); }
  bool number_unsigned(number_unsigned_t value) override { return number(value); }
  bool number_float(number_float_t value, const string_t&) override { return scalar(Json(value).dump()); }
  bool string(string_t& value) override {
    before_value();
    json::append_string(out_, value);
    return true;
  }
  bool binary(binary_t&) override { return false; }

  bool start_object(std::size_t) override { return open(Container::Kind::object); }
  bool key(string_t& name) override {
    auto& object = open_.back();
    Member member{offset(), 0, removed(object.role, name)};
    json::append_string(out_, name);
    member.key_end = offset();
    out_ += ':';
    object.members.push_back(member);
    object.profile_next = object.role == Role::root && name == "profile";
    return true;
  }
  bool end_object() override {
    close_object();
    return true;
  }
  bool start_array(std::size_t) override {
    if (!open(Container::Kind::array)) return false;
    out_ += '[';
    return true;
  }
  bool end_array() override {
    out_ += ']';
    open_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  // The root object and its object "profile" lose members; no other object does.
  enum class Role { root, profile, other };

  struct Member {
    std::uint32_t key_begin;  // the key's opening quote in out_
    std::uint32_t key_end;    // past its closing quote
    bool removed;
    std::uint32_t end = 0;    // past its value
  };

  struct Container {
    enum class Kind { object, array } kind;
    Role role;
    std::uint32_t begin;  // the object's members start here; an array's '['
    std::vector<Member> members{};
    std::size_t elements = 0;
    bool profile_next = false;  // the root's member being read is "profile"
  };

  static bool removed(Role role, const std::string& name) {
    if (role == Role::root) return name == "exit_type" || name == "sessions" || name == "alternate_error_pages";
    return role == Role::profile && name == "exit_type";
  }

  std::uint32_t offset() const { return static_cast<std::uint32_t>(out_.size()); }

  void before_value() {
    if (open_.empty() || open_.back().kind != Container::Kind::array) return;
    if (open_.back().elements++ > 0) out_ += ',';
  }
  bool scalar(std::string_view text) {
    before_value();
    out_ += text;
    return true;
  }
  template <class Number>
  bool number(Number value) {
    std::array<char, 24> digits;
    auto end = std::to_chars(digits.data(), digits.data() + digits.size(), value).ptr;
    return scalar(std::string_view(digits.data(), static_cast<std::size_t>(end - digits.data())));
  }
  bool open(Container::Kind kind) {
    // As deep as the bounded parser goes, no deeper: writing a value back recurses nowhere here,
    // but a document it would refuse is refused alike.
    if (open_.size() >= static_cast<std::size_t>(ondrask::json::kMaxNestingDepth)) return false;
    before_value();
    Role role = Role::other;
    if (open_.empty()) role = kind == Container::Kind::object ? Role::root : Role::other;
    else if (kind == Container::Kind::object && open_.back().profile_next) role = Role::profile;
    open_.push_back({kind, role, offset()});
    return true;
  }

  // The next byte of an escaped key's text, undoing json::append_string(); `at` moves past it.
  static unsigned char unescaped(std::string_view key, std::size_t& at) {
    char c = key[at++];
    if (c != '\\') return static_cast<unsigned char>(c);
    switch (key[at++]) {
      case 'b': return '\b';
      case 'f': return '\f';
      case 'n': return '\n';
      case 'r': return '\r';
      case 't': return '\t';
      case 'u': {
        unsigned value = 0;
        std::from_chars(key.data() + at, key.data() + at + 4, value, 16);
        at += 4;
        return static_cast<unsigned char>(value);
      }
      default: return static_cast<unsigned char>(key[at - 1]);  // '"' or '\\'
    }
  }
  std::string_view key_text(const Member& member) const {
    return std::string_view(out_).substr(member.key_begin + 1, member.key_end - member.key_begin - 2);
  }
  // Byte order of the keys themselves, not of their escaped form.
  bool key_less(const Member& a, const Member& b) const { return compare_keys(key_text(a), key_text(b)) < 0; }
  static int compare_keys(std::string_view a, std::string_view b) {
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
      unsigned char x = unescaped(a, i), y = unescaped(b, j);
      if (x != y) return x < y ? -1 : 1;
    }
    return (i < a.size()) - (j < b.size());
  }

  void close_object() {
    auto& object = open_.back();
    auto& members = object.members;
    for (std::size_t i = 0; i < members.size(); ++i)
      members[i].end = i + 1 < members.size() ? members[i + 1].key_begin : offset();
    std::stable_sort(members.begin(), members.end(), [&](const Member& a, const Member& b) { return key_less(a, b); });
    std::string sorted;
    sorted.reserve(out_.size() - object.begin + members.size() + 2);
    sorted += '{';
    for (std::size_t i = 0; i < members.size(); ++i) {
      const auto& member = members[i];
      bool overridden = i + 1 < members.size() && compare_keys(key_text(member), key_text(members[i + 1])) == 0;
      if (member.removed || overridden) continue;
      if (sorted.size() > 1) sorted += ',';
      sorted.append(out_, member.key_begin, member.end - member.key_begin);
    }
    sorted += '}';
    out_.resize(object.begin);
    out_ += sorted;
    open_.pop_back();
  }

  std::string out_;
  std::vector<Container> open_;
};

}  // namespace

std::optional<std::string> rewrite_preferences(std::string_view text) {
  Rewriter rewriter(text.size());
  if (!Json::sax_parse(text.begin(), text.end(), &rewriter)) return std::nullopt;
  return rewriter.take();
}

}  // namespace ondrask::browser
