/*
 * Helpers for the browser tests, which steer a fake browser through JSON files in its profile
 * folder: fake-browser.json is written before a launch, and the fake leaves
 * fake-browser-launch.json and fake-browser-exit.json for the readers here. TestApp runs command
 * bodies on its own pool, and on destruction closes browsers and ends exit watchers before joining
 * that pool. LogCapture gathers spdlog messages as "level|message" in a locked list. The process
 * helpers scan the platform's process snapshot and read parent ids from /proc.
 */
#include "test_app.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <spdlog/sinks/base_sink.h>

#include "browser/running_browsers.h"
#include "core/logging.h"
#include "platform/process_snapshot.h"

namespace ondrask::testing {

// Appends after a colon so inherited flags stay in effect: "detect_leaks=1" gives
// "detect_leaks=1:report_globals=0", and an unset or empty variable gives just "report_globals=0".
std::string lighter_child_sanitizer_options() {
  const char* inherited = std::getenv("ASAN_OPTIONS");
  std::string options = inherited && *inherited ? std::string(inherited) + ":" : "";
  return options + "report_globals=0";
}

TestApp::TestApp()
    : TestAppHandle({.resource_dir = ONDRASK_TEST_RESOURCE_DIR, .record_events = true, .blocking_threads = 4}) {}

// Browsers are closed and watchers ended first; join then waits for bodies still queued on
// runtime_ before any member is destroyed.
TestApp::~TestApp() {
  browser::close_all_browsers_blocking(*this);
  browser::end_exit_watchers();
  runtime_.join();
}

class LogCapture::Sink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  // base_sink holds mutex_ while it calls sink_it_, so locking it here gives a consistent copy
  // even while other threads log.
  std::vector<std::string> snapshot() {
    std::lock_guard guard(mutex_);
    return lines_;
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& message) override {
    lines_.push_back(std::string(spdlog::level::to_string_view(message.level).data(),
                                 spdlog::level::to_string_view(message.level).size()) +
                     "|" + std::string(message.payload.data(), message.payload.size()));
  }
  void flush_() override {}

 private:
  std::vector<std::string> lines_;
};

LogCapture::LogCapture() : sink_(std::make_shared<Sink>()) {
  log::install_subscriber(log::Filter::info_default(), sink_);
}

// The sink stays installed (the loggers keep it alive); the next capture replaces it.
LogCapture::~LogCapture() = default;

std::vector<std::string> LogCapture::lines() { return sink_->snapshot(); }

bool LogCapture::contains(const std::string& line) {
  for (const auto& l : lines())
    if (l == line) return true;
  return false;
}

// bin_ is declared before path_, so the temporary folder exists before PATH is set to start with
// it.
FakeBrowserOnPath::FakeBrowserOnPath() : path_("PATH", path_with_first(bin_.path())) {
  for (const char* name : {"google-chrome", "microsoft-edge", "brave-browser"})
    std::filesystem::create_symlink(ONDRASK_FAKE_BROWSER, bin_.path() / name);
}

namespace {
std::optional<nlohmann::json> read_json_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  // Parsing without exceptions turns a partly written or invalid file into a discarded value, so a
  // poller simply tries again.
  auto value = nlohmann::json::parse(in, nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}
}  // namespace

nlohmann::json wait_for_launch_record(const std::filesystem::path& user_data_dir, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (auto record = read_json_file(user_data_dir / "fake-browser-launch.json")) return *record;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return nullptr;
}

// Makes at most six attempts. A start refused for the requested debug port, or a launch record
// showing that the browser bound another port, leads to a fresh free_port() and another try; the
// sixth attempt's reply is returned as it is.
Result<browser::RunningBrowserInfo> start_fake(TestApp& app, browser::LaunchRequest& request) {
  auto profile = app.app_data_dir() / "browsers" / request.id;
  for (int attempt = 0;; ++attempt) {
    // Drops the previous attempt's record so the wait below reads only this launch's record.
    std::filesystem::remove(profile / "fake-browser-launch.json");
    auto reply = app.run(browser::start_browser(app, request));
    bool port_refused = !reply && request.browser_debug_port &&
                        reply.error() == browser::debug_port_in_use(*request.browser_debug_port);
    if (port_refused && attempt < 5) {
      request.browser_debug_port = free_port();
      continue;
    }
    if (!reply) return reply;
    auto record = wait_for_launch_record(profile);
    // A requested 0 leaves the choice to the browser, so only a nonzero port is compared; a
    // missing record (JSON null) counts as no clash.
    bool port_taken = request.browser_debug_port && *request.browser_debug_port != 0 && record.is_object() &&
                      record["port"] != *request.browser_debug_port;
    if (!port_taken || attempt == 5) return reply;
    discard_instance(request.id);
    request.browser_debug_port = free_port();
  }
}

// The entry leaves the table first, so nothing else finds it while it is killed; only the proxy is
// waited for.
void discard_instance(const std::string& id) {
  auto entry = browser::RUNNING_BROWSERS().remove(id);
  if (!entry) return;
  entry->browser->kill();
  if (entry->proxy) {
    entry->proxy->kill();
    entry->proxy->wait();
  }
}

std::string exit_reason(const std::filesystem::path& user_data_dir) {
  auto record = read_json_file(user_data_dir / "fake-browser-exit.json");
  return record ? record->value("reason", "") : "";
}

void set_fake_behaviour(const std::filesystem::path& user_data_dir, const nlohmann::json& behaviour) {
  std::filesystem::create_directories(user_data_dir);
  std::ofstream(user_data_dir / "fake-browser.json") << behaviour.dump();
}

bool process_running(pid_t pid) {
  for (pid_t live : platform::process_snapshot())
    if (live == pid) return true;
  return false;
}

bool wait_process_gone(pid_t pid, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (process_running(pid)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Each /proc/<pid>/stat begins "pid (name) state ppid"; the name may hold spaces or parentheses,
// so the text is split two characters past the last ')': "12 (a) b) S 99 ..." gives state "S" and
// parent "99", compared as text with our own pid.
std::vector<pid_t> running_children() {
  std::vector<pid_t> children;
  std::string self = std::to_string(::getpid());
  for (pid_t pid : platform::process_snapshot()) {
    // A process may end while we read: plain reads just come back short.
    int fd = ::open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    char buffer[512];
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    if (n <= 0) continue;
    std::string text(buffer, static_cast<std::size_t>(n));
    auto close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 2));
    std::string state, parent;
    rest >> state >> parent;
    if (parent == self) children.push_back(pid);
  }
  return children;
}

}  // namespace ondrask::testing
