/*
 * Tests CommandDispatcher's name lookup, argument decoding and command bodies through one fixture.
 * Dispatch builds a dispatcher over a TestAppHandle in a temporary folder, with a two-thread
 * runtime, a user-key source that answers at once with a fixed key, and an open_default that only
 * records URLs. call dispatches a command and waits on a condition variable for the Reply
 * callback, which may run on a runtime thread. rejection and resolution unwrap the answer and
 * record a failure when it is of the other kind. Decoding refusals read "invalid args `key` for
 * command `name`".
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include <boost/asio/thread_pool.hpp>

#include "commands/dispatcher.h"
#include "../support/temp_dir.h"
#include "../support/test_app.h"

namespace ondrask::commands {
namespace {

using nlohmann::json;

class Dispatch : public ::testing::Test {
 protected:
  // The temporary folder is both the resource and the data folder; events go nowhere.
  Dispatch() : app({.resource_dir = dir.path(), .data_dir = dir.path()}) {
    CommandEnvironment env;
    env.app = &app;
    env.runtime = runtime.get_executor();
    // Answers every key request at once with the same key, so protected text round-trips within
    // one test.
    env.user_keys = [](crypto::KeyUse, auto done) { done(crypto::UserKeys{{crypto::UserKey{1, 2, 3}}, {}}); };
    // Records the URL instead of opening anything, so NativeOpen can check what was handed over.
    env.open_default = [this](const std::string& url) { opened.push_back(url); };
    dispatcher = std::make_unique<CommandDispatcher>(std::move(env));
  }
  // The destructor body runs before any member is destroyed, so joining here lets queued command
  // bodies finish while dispatcher, opened and app still exist.
  ~Dispatch() override { runtime.join(); }

  // Dispatches and waits (bounded) for the one answer.
  std::optional<host::Answer> call(std::string_view name, json payload) {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<host::Answer> answer;
    // Counting answers lets a reply that is sent twice fail the check below.
    int answers = 0;
    host::Reply reply([&](host::Answer a) {
      std::lock_guard lock(mutex);
      answer = std::move(a);
      ++answers;
      done.notify_all();
    });
    // An unhandled name returns false at once; nothing is waited for and the result is empty.
    if (!dispatcher->dispatch_command(name, std::move(payload), reply)) return std::nullopt;
    std::unique_lock lock(mutex);
    // A timeout records a failure but still returns, and answer may then be empty.
    EXPECT_TRUE(done.wait_for(lock, std::chrono::seconds(30), [&] { return answer.has_value(); })) << name;
    EXPECT_EQ(answers, 1);
    return answer;
  }
  std::string rejection(std::string_view name, json payload) {
    auto answer = call(name, std::move(payload));
    if (!answer || !std::holds_alternative<host::Rejection>(*answer)) {
      ADD_FAILURE() << name << " was not rejected";
      return {};
    }
    return std::get<host::Rejection>(*answer).message;
  }
  json resolution(std::string_view name, json payload) {
    auto answer = call(name, std::move(payload));
    if (!answer || !std::holds_alternative<host::Resolution>(*answer)) {
      ADD_FAILURE() << name << " was not resolved: "
                    << (answer ? std::get<host::Rejection>(*answer).message : std::string("not handled"));
      return {};
    }
    return std::get<host::Resolution>(*answer).value();
  }

  testing::TempDir dir;
  testing::TestAppHandle app;
  boost::asio::thread_pool runtime{2};
  std::vector<std::string> opened;
  std::unique_ptr<CommandDispatcher> dispatcher;
};

TEST_F(Dispatch, NamesAreExactAndUnknownOnesAreNotHandled) {
  // Matching is exact: a different case, a trailing space and the empty name are all unhandled.
  for (const char* name : {"Protect_secret", "PROTECT_SECRET", "protect_secret ", "nope", ""})
    EXPECT_FALSE(call(name, json::object()).has_value()) << name;
}

TEST_F(Dispatch, StartBrowserDecodesInOrderAndStopsAtTheFirstRefusal) {
  struct Case {
    json payload;
    std::string refused_key;  // empty: decoding passes and the body answers
  };
  // Keys decode in a fixed order, id before engine and host before port, and the first bad key
  // names the refusal. port must be an integer from 0 to 65535. 1e3 is a floating-point literal,
  // so it is refused. A null browserDebugPort is accepted and unknown keys are ignored.
  const Case cases[] = {
      {json::object(), "id"},
      {{{"engine", "chrome"}}, "id"},
      {{{"id", "a"}}, "engine"},
      {{{"id", 1}, {"engine", 2}}, "id"},
      {{{"id", "a"}, {"engine", "none"}, {"port", 65536}}, "port"},
      {{{"id", "a"}, {"engine", "none"}, {"port", -1}}, "port"},
      {{{"id", "a"}, {"engine", "none"}, {"port", 80.5}}, "port"},
      {{{"id", "a"}, {"engine", "none"}, {"port", "80"}}, "port"},
      {{{"id", "a"}, {"engine", "none"}, {"host", 5}, {"port", -1}}, "host"},
      {{{"id", "a"}, {"engine", "none"}, {"browserDebugPort", 1e3}}, "browserDebugPort"},
      {{{"id", "a"}, {"engine", "none"}, {"loadExtensions", json::array()}}, "loadExtensions"},
      {json::array({"a", "none"}), "id"},  // not an object: every key is missing
      {{{"id", "a"}, {"engine", "none"}, {"port", 65535}, {"browserDebugPort", nullptr}, {"unknown", 1}}, ""},
  };
  for (const auto& c : cases) {
    auto text = rejection("start_browser", c.payload);
    if (c.refused_key.empty()) {
      // The body ran: the engine is unknown to it.
      EXPECT_EQ(text, "不支持的浏览器类型") << c.payload;
    } else {
      // The message must start with this text; more may follow it.
      EXPECT_EQ(text.rfind("invalid args `" + c.refused_key + "` for command `start_browser`", 0), 0u)
          << c.payload << " -> " << text;
    }
  }
}

TEST_F(Dispatch, OtherTasksRefuseWrongKindsAndRunWithoutArguments) {
  EXPECT_NE(rejection("stop_browser", {{"id", 42}}).find("`id` for command `stop_browser`"), std::string::npos);
  // Stopping an id that is not running resolves to null rather than failing.
  EXPECT_EQ(resolution("stop_browser", {{"id", "not-running"}}), nullptr);
  // A payload that is not an object is ignored by this command.
  EXPECT_EQ(resolution("get_running_browser_list", "not an object"), json::array());
  EXPECT_NE(rejection("find_browser", json::object()).find("`engine` for command `find_browser`"), std::string::npos);
  // Engine names are case-sensitive: "Chrome" passes decoding and is refused by the body.
  EXPECT_EQ(rejection("find_browser", {{"engine", "Chrome"}}), "不支持的浏览器类型");
}

TEST_F(Dispatch, PingRefusesOptionsOfTheWrongKind) {
  EXPECT_NE(rejection("ping", {{"options", "socks5://x"}}).find("`options` for command `ping`"), std::string::npos);
  // An options object without port is refused, and the message names `port`.
  EXPECT_NE(rejection("ping", {{"options", {{"protocol", "http"}, {"host", "127.0.0.1"}}}}).find("`port`"),
            std::string::npos);
}

TEST_F(Dispatch, ExcelCommandsDecodePathAndData) {
  auto file = (dir.path() / "list.xlsx").string();
  EXPECT_NE(rejection("export_excel", {{"path", file}}).find("`data` for command `export_excel`"), std::string::npos);
  EXPECT_NE(rejection("export_excel", {{"path", file}, {"data", {{{"id", "x"}}}}}).find("`data`"), std::string::npos);
  // An empty list still writes a workbook, which imports as an empty array.
  EXPECT_EQ(resolution("export_excel", {{"path", file}, {"data", json::array()}}), nullptr);
  EXPECT_TRUE(std::filesystem::exists(file));
  EXPECT_EQ(resolution("import_excel", {{"path", file}}), json::array());
  EXPECT_NE(rejection("import_excel", {{"path", nullptr}}).find("`path`"), std::string::npos);
}

// The page sends a whole list as arrays of the fields, in field order; a list of objects (other
// keys ignored) writes the same workbook.
TEST_F(Dispatch, AnExportTakesRecordsAsObjectsOrAsArraysOfTheirFieldsInOrder) {
  const auto as_objects = (dir.path() / "objects.xlsx").string(), as_arrays = (dir.path() / "arrays.xlsx").string();
  // The second record has only a name. isRunning and debugPort are outside the eleven fields and
  // are ignored.
  json objects = json::array({{{"id", "a"}, {"name", "实例 一"}, {"engine", "edge"}, {"protocol", "socks5"},
                               {"host", "10.0.0.1"}, {"port", "1080"}, {"username", "u"}, {"password", "p"},
                               {"tag", "x,y"}, {"default_url", "https://example.test/"},
                               {"browser_debug_port", "9222"}, {"isRunning", false}, {"debugPort", 9222}},
                              {{"name", "b"}}});
  json arrays = json::array({{"a", "实例 一", "edge", "socks5", "10.0.0.1", "1080", "u", "p", "x,y",
                              "https://example.test/", "9222"},
                             {nullptr, "b", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}});
  ASSERT_EQ(resolution("export_excel", {{"path", as_objects}, {"data", objects}}), nullptr);
  ASSERT_EQ(resolution("export_excel", {{"path", as_arrays}, {"data", arrays}}), nullptr);
  auto imported = resolution("import_excel", {{"path", as_arrays}});
  // Both forms must give identical imports.
  EXPECT_EQ(imported, resolution("import_excel", {{"path", as_objects}}));
  ASSERT_EQ(imported.size(), 2u);
  EXPECT_EQ(imported[0]["default_url"], "https://example.test/");
  EXPECT_EQ(imported[1]["name"], "b");
  // An array of another length is no record.
  EXPECT_NE(rejection("export_excel", {{"path", as_arrays}, {"data", json::array({json::array({"a", "b"})})}}).find("11 elements"),
            std::string::npos);
}

TEST_F(Dispatch, ImportAnswersTheRecordsAsAsciiJsonWithEveryKeyInOrder) {
  auto file = (dir.path() / "list.xlsx").string();
  json records = json::array({{{"id", "a"}, {"name", "实例 \"一\" 😀"}, {"engine", "chrome"}, {"password", "p\\w"}},
                              {{"name", "b"}, {"host", ""}, {"tag", "x,y"}}});
  ASSERT_EQ(resolution("export_excel", {{"path", file}, {"data", records}}), nullptr);
  auto answer = call("import_excel", {{"path", file}});
  ASSERT_TRUE(answer && std::holds_alternative<host::Resolution>(*answer));
  const auto& text = std::get<host::Resolution>(*answer).json;
  // Every byte of the answer text is below 0x80, so non-ASCII text and the emoji arrive escaped.
  EXPECT_TRUE(std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }));
  // ordered_json keeps the key order of the text, which plain json would sort.
  auto imported = nlohmann::ordered_json::parse(text);
  ASSERT_EQ(imported.size(), 2u);
  // Each record carries all eleven fields in this order, missing ones included.
  const std::vector<std::string> keys = {"id", "name", "engine", "protocol", "host", "port", "username",
                                         "password", "tag", "default_url", "browser_debug_port"};
  for (const auto& record : imported) {
    std::vector<std::string> seen;
    for (const auto& item : record.items()) seen.push_back(item.key());
    EXPECT_EQ(seen, keys);
  }
  EXPECT_EQ(imported[0]["name"], "实例 \"一\" 😀");
  EXPECT_EQ(imported[0]["password"], "p\\w");
  EXPECT_EQ(imported[0]["protocol"], nullptr);
  EXPECT_EQ(imported[1]["id"], nullptr);
  // A host exported as an empty string comes back as null.
  EXPECT_EQ(imported[1]["host"], nullptr);
  EXPECT_EQ(imported[1]["tag"], "x,y");
}

TEST_F(Dispatch, NativeOpenHandsTheTextOverAndAnswersNull) {
  EXPECT_EQ(resolution("native_open", {{"url", "no-handler:&x"}}), nullptr);
  EXPECT_NE(rejection("native_open", {{"url", nullptr}}).find("`url` for command `native_open`"), std::string::npos);
  // Only the first call reached open_default; the refused call opened nothing.
  EXPECT_EQ(opened, std::vector<std::string>{"no-handler:&x"});
}

TEST_F(Dispatch, SecretsRoundTripAndFollowTheMarkerRules) {
  auto protected_text = resolution("protect_secret", {{"text", "p@ss 密码"}}).get<std::string>();
  // Protected text carries the "enc1:" marker and does not contain the plain text.
  EXPECT_EQ(protected_text.rfind("enc1:", 0), 0u);
  EXPECT_EQ(protected_text.find("p@ss"), std::string::npos);
  EXPECT_EQ(resolution("unprotect_secret", {{"text", protected_text}}), "p@ss 密码");
  // Empty text stays empty, and unprotect returns text without the marker as it is.
  EXPECT_EQ(resolution("protect_secret", {{"text", ""}}), "");
  EXPECT_EQ(resolution("unprotect_secret", {{"text", "typed before"}}), "typed before");
  // Text with the marker but invalid base64 is refused.
  EXPECT_FALSE(rejection("unprotect_secret", {{"text", "enc1:not base64!"}}).empty());
  EXPECT_NE(rejection("protect_secret", {{"text", 5}}).find("`text` for command `protect_secret`"), std::string::npos);
}

}  // namespace
}  // namespace ondrask::commands
