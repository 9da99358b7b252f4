#pragma once
// Settings of the native side. Each has a default and can be changed by a deployment through an
// environment variable of the same name in upper case with the ONDRASK_ prefix
// (ONDRASK_BRIDGE_PASSPHRASE, ONDRASK_IP_INFO_URL, ONDRASK_IP_INFO_HTTP_PROXY_URL).

#include <string>

namespace ondrask {

struct NativeSettings {
  // Passphrase of the bridge configuration's encryption: five lower-case ASCII letters.
  std::string bridge_passphrase = "vexil";
  // IP-information endpoint used without a proxy and through a bridge (path "/json").
  std::string ip_info_url = "https://ipinfo.io/json";
  // IP-information endpoint used through an upstream HTTP proxy (a host's root).
  std::string ip_info_http_proxy_url = "https://ipinfo.io/";

  // The defaults with the environment's overrides applied. A passphrase override that is not
  // five lower-case ASCII letters is ignored with a warning on standard error.
  static NativeSettings from_environment();
};

// The settings of this process, read from the environment once on first use.
const NativeSettings& native_settings();

}  // namespace ondrask
