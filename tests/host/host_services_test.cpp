/*
 * Drives HostServices through its handle entry point the way a page would, checking which commands
 * pass the grant and origin checks and what each granted plugin command answers. The Services
 * fixture builds the service from HostParts that point at a temporary directory, a scripted dialog
 * provider, a SQL service with the app's migrations, and an event hub whose page scripts are
 * captured. Blocking work runs on a private io_context. Each call posts a request, then runs that
 * context until the reply arrives, so the tests stay synchronous. File commands only admit paths
 * after a dialog pick, so those tests pick a folder first, and two tests swap in other executors
 * to check ordering and shutdown.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>

#include <boost/asio/execution.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include "core/app_identity.h"
#include "host/capability.h"
#include "host/host_services.h"
#include "host/migrations.h"
#include "../support/temp_dir.h"

namespace ondrask::host {
namespace {

using nlohmann::json;

// Answers every dialog at once from canned picks: open hands back the whole list, save hands back
// the first pick or nullopt when there are none, and message always confirms.
class ScriptedDialogs : public DialogProvider {
 public:
  // Set by a test before dialog|open; an empty list makes open answer null, as the last check of
  // ExistsAnswersOnlyForWhatTheUserPicked shows.
  std::vector<std::string> picks;
  void open(const DialogOptions&, std::function<void(std::vector<std::string>)> done) override { done(picks); }
  void save(const DialogOptions&, std::function<void(std::optional<std::string>)> done) override {
    done(picks.empty() ? std::nullopt : std::optional(picks.front()));
  }
  void message(MessageKind, const std::string&, const std::string&, std::function<void(bool)> done) override {
    done(true);
  }
};

class Services : public ::testing::Test {
 protected:
  // Relies on declaration order: dir precedes sql, and scripts precedes events, whose callback
  // appends every script meant for the page.
  Services() : sql(dir.path() / "config"), events([this](const std::string& script) { scripts.push_back(script); }) {
    // Migrations must be registered before any sql|load, so that loading kDatabaseUrl creates or
    // upgrades its tables.
    sql.add_migrations(std::string(kDatabaseUrl), migrations());
    // The default service posts its blocking work to io, which call() then runs by hand.
    services = std::make_unique<HostServices>(parts_with(io.get_executor()));
  }

  // Fills every part from the fixture's own members and leaves only the blocking executor to the
  // caller, so tests can substitute other executors; app_data is the data folder under the
  // temporary directory, and home is the directory itself.
  HostParts parts_with(boost::asio::any_io_executor blocking) {
    HostParts parts;
    parts.folders.app_data = dir.path() / "data";
    parts.product_name = kAppIdentity.product_name;
    parts.version = kAppIdentity.version;
    parts.folders.home = dir.path();
    parts.fs_scope = &scope;
    parts.stores = &stores;
    parts.dialogs = &dialogs;
    parts.sql = &sql;
    parts.events = &events;
    parts.blocking = std::move(blocking);
    return parts;
  }

  // Sends one request from the main window's own page and runs the blocking work to the end.
  Answer call(std::string_view command, json args = json::object(), std::string_view window = kMainWindowLabel,
              std::string_view origin = kAppOrigin) {
    std::optional<Answer> answer;
    services->handle(command, args, window, origin, Reply([&](Answer a) { answer = std::move(a); }));
    // A previous run() leaves the context stopped; without restart the next run() would return at
    // once and no answer would arrive.
    io.restart();
    io.run();
    EXPECT_TRUE(answer.has_value()) << command;
    // The missing answer is already recorded as a failure above; returning a rejection lets the
    // test carry on.
    return answer.value_or(Rejection{"no answer"});
  }
  // Expects success and returns the resolved value, recording the rejection's message as a failure
  // otherwise; a rejection yields a null json.
  json ok(std::string_view command, json args = json::object()) {
    auto answer = call(command, std::move(args));
    if (auto* rejected = std::get_if<Rejection>(&answer)) ADD_FAILURE() << command << ": " << rejected->message;
    return std::holds_alternative<Resolution>(answer) ? std::get<Resolution>(answer).value() : json();
  }
  // Expects a rejection and returns its message, or an empty string if the command resolved, so
  // tests can match the exact wording or only check that it is non-empty.
  std::string refused(std::string_view command, json args = json::object(), std::string_view window = kMainWindowLabel,
                      std::string_view origin = kAppOrigin) {
    auto answer = call(command, std::move(args), window, origin);
    EXPECT_TRUE(std::holds_alternative<Rejection>(answer)) << command;
    return std::holds_alternative<Rejection>(answer) ? std::get<Rejection>(answer).message : "";
  }

  testing::TempDir dir;
  boost::asio::io_context io;
  FsScope scope;
  store::StoreCollection stores;
  ScriptedDialogs dialogs;
  SqlService sql;
  std::vector<std::string> scripts;
  EventHub events;
  // Held by pointer so the constructor can create it only after the migrations are added.
  std::unique_ptr<HostServices> services;
};

// A command passes only when it is granted, named with the exact case, sent from the main window
// and sent from the app origin. origin_of keeps the scheme and host and drops path, query and
// fragment; a URL with no authority, such as about:blank, has no origin.
TEST_F(Services, OnlyGrantedCommandsOfTheMainWindowsOwnPagePass) {
  EXPECT_EQ(ok("plugin:app|version"), "1.1.2");
  EXPECT_EQ(ok("plugin:app|name"), "浏览器Vantorel");
  // Every ungranted command, including a differently cased granted name, is refused with the same
  // wording.
  for (const char* command : {"plugin:window|set_title", "plugin:sql|close", "plugin:fs|write_file",
                              "plugin:fs|remove", "plugin:app|Version", "plugin:shell|open", "start_browser"})
    EXPECT_EQ(refused(command), "command " + std::string(command) + " not allowed");
  // A wrong window or a wrong origin also refuses a granted command; only a non-empty message is
  // checked here.
  EXPECT_FALSE(refused("plugin:app|version", {}, "other").empty());
  EXPECT_FALSE(refused("plugin:app|version", {}, "main", "http://localhost").empty());
  EXPECT_FALSE(refused("plugin:app|version", {}, "main", "https://example.com").empty());
  EXPECT_EQ(origin_of("app://localhost/browsers/1/edit?x#y"), "app://localhost");
  EXPECT_EQ(origin_of("app://localhost"), "app://localhost");
  EXPECT_EQ(origin_of("about:blank"), "");
}

// load answers with its own URL, execute answers the pair [rows affected, last insert id], and
// select answers an array of objects keyed by column; a JSON null in values is stored as SQL NULL.
TEST_F(Services, SqlLoadMigratesAndStatementsRoundTrip) {
  EXPECT_EQ(ok("plugin:sql|load", {{"db", kDatabaseUrl}}), kDatabaseUrl);
  auto inserted = ok("plugin:sql|execute", {{"db", kDatabaseUrl},
                                            {"query", "INSERT INTO browsers (id, name, tag) VALUES ($1, $2, $3)"},
                                            {"values", {"id-1", "名称", nullptr}}});
  EXPECT_EQ(inserted, json::array({1, 1}));
  auto rows = ok("plugin:sql|select", {{"db", kDatabaseUrl}, {"query", "SELECT id, name, tag FROM browsers"}});
  EXPECT_EQ(rows, json::parse(R"([{"id":"id-1","name":"名称","tag":null}])"));
  // A select without a query is refused with a message that names the missing field.
  EXPECT_NE(refused("plugin:sql|select", {{"db", kDatabaseUrl}}).find("`query`"), std::string::npos);
}

// A pool of threads may start the work posted to it in any order: this executor holds it and runs
// it newest first when drained.
class NewestFirst {
 public:
  using Queue = std::vector<std::function<void()>>;
  NewestFirst(boost::asio::io_context& context, Queue& queue) : context_(&context), queue_(&queue) {}

  // These query and require members let Asio's any_io_executor wrap the type: it needs a context,
  // a never-blocking property and equality.
  boost::asio::execution_context& query(boost::asio::execution::context_t) const noexcept { return *context_; }
  static constexpr auto query(boost::asio::execution::blocking_t) noexcept {
    return boost::asio::execution::blocking.never;
  }
  // The executor is already never-blocking, so requiring that property returns a copy.
  NewestFirst require(boost::asio::execution::blocking_t::never_t) const { return *this; }
  template <typename Work>
  void execute(Work work) const {
    // The work may be move-only, so it is kept in a shared_ptr that fits in a copyable
    // std::function.
    auto held = std::make_shared<Work>(std::move(work));
    queue_->push_back([held] { (*held)(); });
  }
  // Two executors are equal when they feed the same queue.
  bool operator==(const NewestFirst& other) const noexcept { return queue_ == other.queue_; }

  // Pops from the back, so the newest work runs first; work posted while draining lands at the
  // back and runs before anything older.
  static void drain(Queue& queue) {
    while (!queue.empty()) {
      auto work = std::move(queue.back());
      queue.pop_back();
      work();
    }
  }

 private:
  boost::asio::io_context* context_;
  Queue* queue_;
};

// The executor runs the select before the load. The expected answers, load first and then a count
// of zero, hold only if the service keeps requests to one database in arrival order itself;
// otherwise the select would reach an unloaded database and be refused.
TEST_F(Services, SqlRequestsRunInTheOrderTheyArriveWhateverOrderThePoolTakesThem) {
  NewestFirst::Queue queue;
  HostServices pool_like(parts_with(NewestFirst(io, queue)));
  // The page sends a select right behind the first load, before the load has answered.
  std::vector<std::string> answers;
  auto record = [&](Answer answer) {
    auto* resolved = std::get_if<Resolution>(&answer);
    // Resolutions are kept as their JSON text, and rejections are prefixed so that a refusal shows
    // up as a mismatch.
    answers.push_back(resolved ? resolved->json : "refused: " + std::get<Rejection>(answer).message);
  };
  pool_like.handle("plugin:sql|load", {{"db", kDatabaseUrl}}, kMainWindowLabel, kAppOrigin, Reply(record));
  pool_like.handle("plugin:sql|select", {{"db", kDatabaseUrl}, {"query", "SELECT count(*) AS n FROM browsers"}},
                   kMainWindowLabel, kAppOrigin, Reply(record));
  NewestFirst::drain(queue);
  // load answers its URL as a JSON string, and a new database has no browsers yet, hence n is 0.
  EXPECT_EQ(answers, (std::vector<std::string>{json(kDatabaseUrl).dump(), R"([{"n":0}])"}));
}

// The pool is stopped and joined before the request arrives, so the posted work never runs; the
// test still expects the reply's callback to fire exactly once when pool and services are
// destroyed.
TEST_F(Services, SqlRequestsLeftWhenThePoolIsShutDownAreDropped) {
  // The application shuts its pools down before the services go, with requests still queued.
  auto pool = std::make_unique<boost::asio::thread_pool>(1);
  auto services_of_pool = std::make_unique<HostServices>(parts_with(pool->get_executor()));
  pool->stop();
  pool->join();
  int answered = 0;
  services_of_pool->handle("plugin:sql|load", {{"db", kDatabaseUrl}}, kMainWindowLabel, kAppOrigin,
                           Reply([&](Answer) { ++answered; }));
  // The pool goes first, as the comment above describes for the application, and the services
  // after it.
  pool.reset();
  services_of_pool.reset();
  EXPECT_EQ(answered, 1);  // dropped unanswered, the reply says so
}

// A path is refused until a directory dialog picks it. After the pick, paths below the folder are
// admitted, and exists answers false rather than refusing for a file that is missing.
TEST_F(Services, ExistsAnswersOnlyForWhatTheUserPicked) {
  auto folder = dir.path() / "extension";
  std::filesystem::create_directories(folder);
  EXPECT_EQ(refused("plugin:fs|exists", {{"path", folder.string()}}), "forbidden path: " + folder.string());

  dialogs.picks = {folder.string()};
  EXPECT_EQ(ok("plugin:dialog|open", {{"options", {{"directory", true}, {"title", "选择"}}}}), folder.string());
  EXPECT_EQ(ok("plugin:fs|exists", {{"path", folder.string()}}), true);
  EXPECT_EQ(ok("plugin:fs|exists", {{"path", (folder / "manifest.json").string()}}), false);
  // Climbing out of the picked folder is no way around the scope.
  auto outside = (folder / ".." / "..").string();
  EXPECT_EQ(refused("plugin:fs|exists", {{"path", outside}}), "forbidden path: " + outside);
  // A relative path is refused outright.
  EXPECT_FALSE(refused("plugin:fs|exists", {{"path", "relative"}}).empty());
  // The other granted commands that name a path answer for the scope in the same words.
  for (const char* command : {"plugin:fs|mkdir", "plugin:fs|read_dir", "plugin:fs|read_file",
                              "plugin:fs|read_text_file", "plugin:fs|read_text_file_lines"})
    EXPECT_EQ(refused(command, {{"path", outside}}), "forbidden path: " + outside) << command;

  dialogs.picks.clear();
  EXPECT_EQ(ok("plugin:dialog|open", {{"options", json::object()}}), nullptr);
}

// Picks a folder with recursive set, then reads it through every granted file command.
TEST_F(Services, GrantedFileCommandsReadWhatTheUserPicked) {
  auto folder = dir.path() / "picked";
  std::filesystem::create_directories(folder / "sub");
  // Written in binary mode so the CRLF and the missing final newline reach the file as given;
  // read_text_file must return them unchanged, while the line reader below splits on both kinds of
  // ending.
  std::ofstream(folder / "notes.txt", std::ios::binary) << "第一行\r\nsecond\n\nlast";
  // The explicit length keeps the zero byte that a C string would stop at; 0xff is not valid
  // UTF-8, so read_text_file refuses this file while read_file answers its bytes as numbers.
  std::ofstream(folder / "bytes.bin", std::ios::binary) << std::string("\x00\xff", 2);
  dialogs.picks = {folder.string()};
  ok("plugin:dialog|open", {{"options", {{"directory", true}, {"recursive", true}}}});
  auto path = [&](const char* name) { return json{{"path", (folder / name).string()}}; };

  // Equality of JSON arrays depends on order, so this expects the entries sorted by name.
  EXPECT_EQ(ok("plugin:fs|read_dir", {{"path", folder.string()}}),
            json::parse(R"([{"name":"bytes.bin","isDirectory":false,"isFile":true,"isSymlink":false},)"
                        R"({"name":"notes.txt","isDirectory":false,"isFile":true,"isSymlink":false},)"
                        R"({"name":"sub","isDirectory":true,"isFile":false,"isSymlink":false}])"));
  EXPECT_EQ(ok("plugin:fs|read_file", path("bytes.bin")), json::array({0, 255}));
  EXPECT_EQ(ok("plugin:fs|read_text_file", path("notes.txt")), "第一行\r\nsecond\n\nlast");
  EXPECT_NE(refused("plugin:fs|read_text_file", path("bytes.bin")).find("UTF-8"), std::string::npos);

  // read_text_file_lines answers a resource id. Each _next call then gives [line, done], keeps the
  // empty line, and keeps answering [null, true] once the lines run out.
  auto rid = ok("plugin:fs|read_text_file_lines", path("notes.txt"));
  std::vector<json> lines;
  for (int i = 0; i < 6; ++i) lines.push_back(ok("plugin:fs|read_text_file_lines_next", {{"rid", rid}}));
  EXPECT_EQ(json(lines), json::parse(R"([["第一行",false],["second",false],["",false],["last",false],[null,true],[null,true]])"));
  ok("plugin:resources|close", {{"rid", rid}});
  // After resources|close the id is gone, so next is refused.
  EXPECT_FALSE(refused("plugin:fs|read_text_file_lines_next", {{"rid", rid}}).empty());

  // mkdir answers null. It refuses a path that already exists, and a path whose parent is missing
  // unless options.recursive is true.
  EXPECT_EQ(ok("plugin:fs|mkdir", path("sub/made")), nullptr);
  EXPECT_TRUE(std::filesystem::is_directory(folder / "sub" / "made"));
  EXPECT_FALSE(refused("plugin:fs|mkdir", path("sub/made")).empty());  // exists already
  EXPECT_FALSE(refused("plugin:fs|mkdir", path("a/b")).empty());       // no parent without recursive
  EXPECT_EQ(ok("plugin:fs|mkdir", {{"path", (folder / "a/b").string()}, {"options", {{"recursive", true}}}}), nullptr);
}

// store|load answers a numeric resource id, and loading the same path again answers the same id.
// get answers [value, found], here [null, false] for a missing key. After save, the store
// collection opened by name on the native side sees the value, and the file exists under app_data.
TEST_F(Services, StoreByResourceIdSharedWithTheNativeSide) {
  auto rid = ok("plugin:store|load", {{"path", "store.settings"}});
  ASSERT_TRUE(rid.is_number_unsigned());
  EXPECT_EQ(ok("plugin:store|load", {{"path", "store.settings"}}), rid);
  EXPECT_EQ(ok("plugin:store|get", {{"rid", rid}, {"key", "browser_cache_path"}}), json::array({nullptr, false}));
  ok("plugin:store|set", {{"rid", rid}, {"key", "browser_cache_path"}, {"value", "/data/x"}});
  EXPECT_EQ(ok("plugin:store|has", {{"rid", rid}, {"key", "browser_cache_path"}}), true);
  ok("plugin:store|save", {{"rid", rid}});
  auto native = stores.open_named(dir.path() / "data", "store.settings");
  ASSERT_TRUE(native);
  EXPECT_EQ((*native)->get("browser_cache_path"), json("/data/x"));
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "data" / "store.settings"));
  // A path that leaves app_data is refused, and so is an unknown resource id.
  EXPECT_FALSE(refused("plugin:store|load", {{"path", "../outside"}}).empty());
  EXPECT_FALSE(refused("plugin:store|get", {{"rid", 999}, {"key", "k"}}).empty());
}

// resolve_directory maps the given code to the app_data folder set in HostParts and refuses an
// unknown code. join normalizes ".." segments, so /a plus b/../c gives /a/c, and basename strips a
// matching extension.
TEST_F(Services, PathResolvesTheAppDataFolder) {
  EXPECT_EQ(ok("plugin:path|resolve_directory", {{"directory", 14}}), (dir.path() / "data").string());
  EXPECT_EQ(ok("plugin:path|join", {{"paths", {"/a", "b/../c"}}}), "/a/c");
  EXPECT_EQ(ok("plugin:path|basename", {{"path", "/a/b.txt"}, {"ext", ".txt"}}), "b");
  EXPECT_FALSE(refused("plugin:path|resolve_directory", {{"directory", 99}}).empty());
}

TEST_F(Services, EventsGoToTheListenersThePageRegistered) {
  // listen answers an id. Emitting that event makes the hub produce one script carrying the
  // handler number that was registered. After unlisten with that id, emitting produces no script,
  // so scripts stays at one.
  auto id = ok("plugin:event|listen", {{"event", "browser-exit"}, {"handler", 3}});
  ok("plugin:event|emit", {{"event", "browser-exit"}, {"payload", "abc"}});
  ASSERT_EQ(scripts.size(), 1u);
  EXPECT_NE(scripts[0].find(R"("handler":3)"), std::string::npos) << scripts[0];
  ok("plugin:event|unlisten", {{"event", "browser-exit"}, {"eventId", id}});
  ok("plugin:event|emit", {{"event", "browser-exit"}, {"payload", "abc"}});
  EXPECT_EQ(scripts.size(), 1u);
}

}  // namespace
}  // namespace ondrask::host
