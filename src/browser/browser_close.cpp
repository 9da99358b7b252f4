#include <devtools/cdp_client.h>

#include "browser/running_browsers.h"

namespace ondrask::browser {

std::string cannot_connect_failure() {
  return "连接CDP失败: " + devtools::to_string(devtools::CdpConnectError::CannotConnect);
}

Result<void> send_browser_close(std::uint16_t debug_port, std::stop_token stop) {
  devtools::CdpLimits limits;
  limits.stop = std::move(stop);
  auto client = devtools::CdpClient::connect("127.0.0.1", debug_port, limits);
  if (!client) return Failure{cannot_connect_failure()};
  auto reply = client->call("Browser.close", {});
  if (!reply) return Failure{"关闭浏览器失败: " + reply.error().to_string()};
  return {};
}

}  // namespace ondrask::browser
