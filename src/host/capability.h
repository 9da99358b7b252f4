#pragma once
// The permission set `main-capability`: the host-service commands that the page of the window
// `main`, loaded from the application's own origin, may call. Nothing else is granted.

#include <string_view>

namespace ondrask::host {

inline constexpr std::string_view kMainWindowLabel = "main";
inline constexpr std::string_view kAppOrigin = "app://localhost";

// Whether `command` ("plugin:<service>|<command>") is granted to a request of `window` from a page
// of `origin` (scheme://host[:port]).
bool is_granted(std::string_view command, std::string_view window, std::string_view origin);

// The origin part of a URL: "app://localhost/browsers" -> "app://localhost".
std::string_view origin_of(std::string_view url);

}  // namespace ondrask::host
