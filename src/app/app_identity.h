#pragma once
// The application's identity as the packaged configuration carries it. Everything that names the
// product, its version or its per-user folders reads it from here.

#include <string_view>

namespace ondrask::app {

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

}  // namespace ondrask::app
