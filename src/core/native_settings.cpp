/*
 * Builds the process's settings once: each starts at its struct default, and an environment
 * variable that is set replaces it, but a passphrase override counts only if it is five lower-case
 * ASCII letters.
 */
#include "core/native_settings.h"

#include <algorithm>
#include <cstdlib>
#include <iostream>

namespace ondrask {
namespace {

bool is_passphrase(const std::string& text) {
  return text.size() == 5 && std::all_of(text.begin(), text.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

void override_from(const char* variable, std::string& value) {
  if (const char* set = std::getenv(variable)) value = set;
}

}  // namespace

NativeSettings NativeSettings::from_environment() {
  NativeSettings settings;
  // The override lands in a copy first, so a rejected value leaves the default in place. A set but
  // empty variable is rejected too.
  std::string passphrase = settings.bridge_passphrase;
  override_from("ONDRASK_BRIDGE_PASSPHRASE", passphrase);
  if (is_passphrase(passphrase)) {
    settings.bridge_passphrase = passphrase;
  } else {
    std::cerr << "ONDRASK_BRIDGE_PASSPHRASE must be five lower-case ASCII letters; the default is used\n";
  }
  override_from("ONDRASK_IP_INFO_URL", settings.ip_info_url);
  override_from("ONDRASK_IP_INFO_HTTP_PROXY_URL", settings.ip_info_http_proxy_url);
  return settings;
}

const NativeSettings& native_settings() {
  // A function-local static, so the environment is read on the first call only.
  static const NativeSettings settings = NativeSettings::from_environment();
  return settings;
}

}  // namespace ondrask
