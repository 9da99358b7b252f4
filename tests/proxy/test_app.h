#pragma once
// The proxy suite's application handle and coroutine runner.

#include <filesystem>

#include "../support/run_coroutine.h"
#include "../support/test_app.h"

namespace ondrask::testing {

// `resources` (by default the build's bin folder, which holds tools/pclient) is both its resource
// and its data folder; its events go nowhere and it has no settings stores. Its IP-information
// endpoints are on loopback unless given.
class ProxyTestApp : public TestAppHandle {
 public:
  explicit ProxyTestApp(const std::filesystem::path& resources = ONDRASK_TEST_BIN_DIR,
                        NativeSettings settings = TestAppOptions::loopback_settings())
      : TestAppHandle({.resource_dir = resources,
                       .data_dir = resources,
                       .settings_stores = false,
                       .native_settings = std::move(settings)}) {}
};

}  // namespace ondrask::testing
