#pragma once
// The application's identity: product name, version and identifier. At the ground floor, so that
// the per-user folders (platform), the window and the packaged configuration (app) read one copy.

#include <string_view>

namespace ondrask {

struct AppIdentity {
  std::string_view product_name;
  std::string_view version;
  std::string_view identifier;  // names the per-user folders and the single-instance objects
};

inline constexpr AppIdentity kAppIdentity{
    .product_name = "浏览器Vantorel",
    .version = "1.1.2",
    .identifier = "com.ondrask.app",
};

}  // namespace ondrask
