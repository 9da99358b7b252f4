#pragma once
// The page's event listeners. Events reach only listeners the page has registered; an event sent
// before the current page first listened for its name (the page was still starting) is held and
// delivered when it does. Used on the main thread only.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace ondrask::host {

inline constexpr std::string_view kPageEventName = "ondrask:event";

class EventHub {
 public:
  // Runs a script in the page.
  using Deliver = std::function<void(const std::string& script)>;

  explicit EventHub(Deliver deliver) : deliver_(std::move(deliver)) {}

  // Registers a listener of `event` with the page's handler number; answers the event id.
  std::uint32_t listen(std::string event, nlohmann::json handler);
  void unlisten(std::string_view event, std::uint32_t id);
  // Sends `event` to every listener of it, or holds it while the page has not listened yet.
  void emit(std::string_view event, const nlohmann::json& payload);
  // A new document was loaded: its listeners start afresh.
  void page_reset();

  static constexpr std::size_t kHeldLimit = 1024;

 private:
  struct Listener {
    std::string event;
    nlohmann::json handler;
  };
  void send(std::uint32_t id, const Listener& listener, const nlohmann::json& payload);

  Deliver deliver_;
  std::uint32_t next_id_ = 1;
  std::map<std::uint32_t, Listener> listeners_;
  std::set<std::string, std::less<>> listened_;
  std::deque<std::pair<std::string, nlohmann::json>> held_;
};

// The script that hands one event to the page.
std::string event_script(const nlohmann::json& detail);

}  // namespace ondrask::host
