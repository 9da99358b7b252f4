#pragma once
// The answer channel of one request of the page. It is answered exactly once: a value resolves the
// page's pending call, a text rejects it. A reply dropped without an answer (a task that ended
// through a broken invariant) rejects the call, so no promise of the page is left pending.

#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <variant>

#include <nlohmann/json.hpp>

namespace ondrask::host {

// A resolution carries the reply as JSON text, so records keep their declared key order.
struct Resolution {
  std::string json;
  nlohmann::json value() const { return nlohmann::json::parse(json); }
};
struct Rejection {
  std::string message;
};
using Answer = std::variant<Resolution, Rejection>;

inline constexpr std::string_view kUnansweredText = "命令意外结束，未返回结果";

class Reply {
 public:
  // The sink delivers the answer to the page; it may be called, and let go of, on any thread, so
  // what it keeps of a thread-bound peer is released where that peer lives.
  using Sink = std::function<void(Answer)>;

  Reply() = default;
  explicit Reply(Sink sink) : sink_(std::move(sink)) {}
  Reply(Reply&& other) noexcept : sink_(std::exchange(other.sink_, nullptr)) {}
  Reply& operator=(Reply&& other) noexcept {
    if (this != &other) {
      drop();
      sink_ = std::exchange(other.sink_, nullptr);
    }
    return *this;
  }
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  ~Reply() { drop(); }

  void resolve(const nlohmann::ordered_json& value) { answer(Resolution{dump(value)}); }
  template <class T>
    requires(!std::is_same_v<std::remove_cvref_t<T>, nlohmann::ordered_json>)
  void resolve(T&& value) {
    answer(Resolution{dump(nlohmann::json(std::forward<T>(value)))});
  }
  // A reply already written as JSON text (a large one is not parsed only to be written again).
  void resolve_text(std::string json) { answer(Resolution{std::move(json)}); }
  void reject(std::string message) { answer(Rejection{std::move(message)}); }
  bool answered() const { return !sink_; }

 private:
  void answer(Answer answer) {
    if (auto sink = std::exchange(sink_, nullptr)) sink(std::move(answer));
  }
  template <class J>
  static std::string dump(const J& value) {
    return value.dump(-1, ' ', false, J::error_handler_t::replace);
  }
  void drop() noexcept {
    try {
      answer(Rejection{std::string(kUnansweredText)});
    } catch (...) {
    }
  }

  Sink sink_;
};

}  // namespace ondrask::host
