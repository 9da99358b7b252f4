/*
 * Drives start_browser and stop_browser end to end against a fake browser found on PATH, each call
 * run to completion through TestApp::run. The fake writes a launch record (arguments, environment,
 * pid) into the profile folder, and the tests read it to check the command line. running_children
 * and RUNNING_BROWSERS show which processes and registry entries are left afterwards. Cases cover
 * argument order, the HTTP bridge added for a proxy, refusals before and after the profile folder
 * is made, failed starts of the bridge or the browser, and a duplicate id.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "browser/launch.h"
#include "browser/running_browsers.h"
#include "platform/process_snapshot.h"
#include "test_app.h"

namespace ondrask::browser {
namespace {

using namespace ondrask::testing;
using nlohmann::json;

class Launch : public ::testing::Test {
 protected:
  Result<RunningBrowserInfo> start(LaunchRequest request) { return app.run(start_browser(app, std::move(request))); }
  void stop(const std::string& id) { app.run(stop_browser(app, id)); }
  std::filesystem::path profile(const std::string& id) { return app.app_data_dir() / "browsers" / id; }

  FakeBrowserOnPath fake;
  // Declared after fake, so it is destroyed first, as members go in reverse order of declaration.
  TestApp app;
};

TEST_F(Launch, TheCommandLineFollowsTheRequest) {
  // The debug port stays bound to this test and never listens: no one else can take it, the fake
  // browser cannot serve on it, and the stop's DevTools close is refused at once. The command line
  // and the reply are all this test looks at.
  boost::asio::io_context context;
  // Bound to a kernel-chosen port but never listening, so connections to it are refused while the
  // port stays taken.
  boost::asio::ip::tcp::socket held(context);
  held.open(boost::asio::ip::tcp::v4());
  held.bind({boost::asio::ip::make_address("127.0.0.1"), 0});
  const std::uint16_t debug_port = held.local_endpoint().port();
  struct Case {
    std::string name;
    LaunchRequest request;
    std::vector<std::string> tail;  // after the three fixed arguments
    std::uint16_t reply_port;
  };
  // An optional field left unset or empty adds no argument, while a debug port of 0 still adds its
  // switch; the start page comes after every switch.
  std::vector<Case> cases{
      {"nothing optional", {.id = "plain", .engine = "chrome"}, {}, 0},
      {"debug port 0", {.id = "zero", .engine = "edge", .browser_debug_port = 0}, {"--remote-debugging-port=0"}, 0},
      {"empty start page and extensions",
       {.id = "empty", .engine = "brave", .default_url = "", .load_extensions = ""},
       {},
       0},
      {"proxy fields without a port are ignored",
       {.id = "hostonly", .engine = "chrome", .protocol = "socks5", .host = "127.0.0.1", .username = "u", .password = "p"},
       {},
       0},
      {"everything, start page last",
       {.id = "full",
        .engine = "chrome",
        .default_url = "https://start.invalid/a b?c=1",
        .browser_debug_port = debug_port,
        .load_extensions = "/ext/one,/ext/two"},
       {"--load-extension=/ext/one,/ext/two", "--remote-debugging-port=" + std::to_string(debug_port),
        "https://start.invalid/a b?c=1"},
       debug_port},
  };
  for (const auto& c : cases) {
    const auto& id = c.request.id;
    auto reply = start(c.request);
    ASSERT_TRUE(reply.ok()) << c.name << ": " << reply.error();
    // An nlohmann object keeps its keys sorted, so its dump is a stable text to compare with the
    // reply's written JSON.
    EXPECT_EQ(json::object({{"debug_port", c.reply_port}, {"id", id}}).dump(), ondrask::json::write(*reply).dump()) << c.name;
    auto record = wait_for_launch_record(profile(id));
    ASSERT_TRUE(record.is_object()) << c.name;
    std::vector<std::string> expected{"--user-data-dir=" + profile(id).string(), "--no-first-run",
                                      "--no-default-browser-check"};
    expected.insert(expected.end(), c.tail.begin(), c.tail.end());
    EXPECT_EQ(record["args"].get<std::vector<std::string>>(), expected) << c.name;
    EXPECT_EQ(record["env"]["PATH"], std::getenv("PATH")) << c.name;  // the application's environment
    // Each case is stopped so the next one starts alone and the registry ends empty.
    stop(id);
  }
  EXPECT_EQ(RUNNING_BROWSERS().size(), 0u);
}

TEST_F(Launch, AProxyWithPortZeroAndNoProtocolGetsAnHttpBridge) {
  // Port 0 with a host counts as a proxy, unlike a host with no port at all, and with no protocol
  // the browser is pointed at the bridge over HTTP.
  LaunchRequest request{.id = "proxied", .engine = "chrome", .host = "127.0.0.1", .port = 0};
  auto reply = start(request);
  ASSERT_TRUE(reply.ok()) << reply.error();
  auto record = wait_for_launch_record(profile("proxied"));
  auto args = record["args"].get<std::vector<std::string>>();
  ASSERT_EQ(args.size(), 4u);
  const std::string prefix = "--proxy-server=http://127.0.0.1:";
  // rfind at position 0 is a starts-with test; what follows the prefix is the bridge's local port.
  ASSERT_EQ(args[3].rfind(prefix, 0), 0u) << args[3];
  auto local_port = args[3].substr(prefix.size());

  // The bridge is our second child and listens there.
  auto children = running_children();
  EXPECT_EQ(children.size(), 2u);
  boost::asio::io_context context;
  boost::asio::ip::tcp::socket socket(context);
  boost::system::error_code ec;
  socket.connect({boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(std::stoi(local_port))}, ec);
  EXPECT_FALSE(ec) << ec.message();
  socket.close();

  stop("proxied");
  // Waiting for the exit watchers first lets both children be reaped before the check.
  ASSERT_TRUE(wait_for_exit_watchers(std::chrono::seconds(20)));
  EXPECT_TRUE(running_children().empty());
}

TEST_F(Launch, AnUnsupportedEngineFailsAfterTheFolderIsMade) {
  auto reply = start({.id = "ff", .engine = "firefox"});
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error(), "不支持的浏览器类型");
  // The folder is made before the engine is checked, so a refused engine still leaves it behind.
  EXPECT_TRUE(std::filesystem::is_directory(profile("ff")));
  EXPECT_EQ(RUNNING_BROWSERS().size(), 0u);
}

TEST_F(Launch, AStartPageThatWouldReadAsASwitchIsRefused) {
  // A page beginning with a dash would be parsed as a browser switch; both forms are refused
  // before any child starts.
  for (const std::string page : {"--utility-cmd-prefix=/bin/sh", "-x"}) {
    auto reply = start({.id = "switch", .engine = "chrome", .default_url = page});
    ASSERT_FALSE(reply.ok()) << page;
    EXPECT_EQ(reply.error(), "无效的默认网址: " + page);
  }
  EXPECT_TRUE(running_children().empty());
}

TEST_F(Launch, ABrowserThatCannotStartTakesItsBridgeDown) {
  TempDir bin;
  std::ofstream(bin.path() / "google-chrome") << "not a program";
  ::chmod((bin.path() / "google-chrome").c_str(), 0644);
  ScopedEnv path("PATH", path_with_first(bin.path()));
  auto reply = start({.id = "broken", .engine = "chrome", .protocol = "http", .host = "127.0.0.1", .port = 9});
  path.restore();
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error(), "启动浏览器失败: Permission denied");
  EXPECT_TRUE(running_children().empty());
  EXPECT_EQ(RUNNING_BROWSERS().size(), 0u);
}

TEST_F(Launch, ABridgeThatCannotStartStartsNoBrowser) {
  TempDir empty_resources;
  // With no bridge program among the resources its start fails with ENOENT, and the browser's
  // launch record never appears.
  app.set_resource_dir(empty_resources.path());
  auto reply = start({.id = "nobridge", .engine = "chrome", .protocol = "socks5", .host = "127.0.0.1", .port = 1080});
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error(), "启动代理失败: No such file or directory");
  EXPECT_FALSE(std::filesystem::exists(profile("nobridge") / "fake-browser-launch.json"));
  EXPECT_TRUE(running_children().empty());
}

TEST_F(Launch, ASecondStartOfARunningIdIsRefused) {
  ASSERT_TRUE(start({.id = "twice", .engine = "chrome"}).ok());
  auto first_pid = wait_for_launch_record(profile("twice"))["pid"];
  auto again = start({.id = "twice", .engine = "edge"});
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), "浏览器实例已在运行: twice");
  // The same pid shows the refused second start, asking for another engine, did not touch the
  // running browser.
  EXPECT_EQ(wait_for_launch_record(profile("twice"))["pid"], first_pid);  // not relaunched
  EXPECT_EQ(running_children().size(), 1u);
  stop("twice");
  ASSERT_TRUE(start({.id = "twice", .engine = "chrome"}).ok()) << "a stopped id starts again";
  stop("twice");
}

}  // namespace
}  // namespace ondrask::browser
