/*
 * Keeps the page's listeners and delivers events to them as scripts run in the page. emit holds an
 * event whose name the current page has never listened for. The first listen of that name sends
 * the held events of that name, in order, to that listener alone.
 */
#include "host/event_hub.h"

namespace ondrask::host {

using Json = nlohmann::json;

std::string event_script(const Json& detail) {
  // ASCII-only JSON is a valid JavaScript expression whatever the payload holds.
  return "window.dispatchEvent(new CustomEvent(\"" + std::string(kPageEventName) +
         "\",{detail:" + detail.dump(-1, ' ', true, Json::error_handler_t::replace) + "}));";
}

std::uint32_t EventHub::listen(std::string event, Json handler) {
  const auto id = next_id_++;
  auto& listener = listeners_[id] = Listener{event, std::move(handler)};
  if (listened_.insert(event).second) {
    std::deque<std::pair<std::string, Json>> keep;
    for (auto& [name, payload] : held_) {
      if (name == event)
        send(id, listener, payload);
      else
        keep.emplace_back(std::move(name), std::move(payload));
    }
    held_ = std::move(keep);
  }
  return id;
}

void EventHub::unlisten(std::string_view event, std::uint32_t id) {
  if (auto it = listeners_.find(id); it != listeners_.end() && it->second.event == event) listeners_.erase(it);
}

void EventHub::emit(std::string_view event, const Json& payload) {
  if (!listened_.contains(event)) {
    // At the limit, the oldest held event is dropped to make room.
    if (held_.size() == kHeldLimit) held_.pop_front();
    held_.emplace_back(std::string(event), payload);
    return;
  }
  for (const auto& [id, listener] : listeners_)
    if (listener.event == event) send(id, listener, payload);
}

// held_ and next_id_ are kept, so events sent between documents wait for the new page and ids are
// never reused.
void EventHub::page_reset() {
  listeners_.clear();
  listened_.clear();
}

void EventHub::send(std::uint32_t id, const Listener& listener, const Json& payload) {
  Json detail = {{"event", listener.event}, {"id", id}, {"payload", payload}};
  if (!listener.handler.is_null()) detail["handler"] = listener.handler;
  deliver_(event_script(detail));
}

}  // namespace ondrask::host
