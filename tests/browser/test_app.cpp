#include "test_app.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "browser/running_browsers.h"
#include "core/logging.h"
#include "platform/process_snapshot.h"

namespace ondrask::testing {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "ondrask-test-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

TestApp::TestApp() : data_dir_(temp_.path() / "data"), resource_dir_(ONDRASK_TEST_RESOURCE_DIR) {}

TestApp::~TestApp() {
  // Nothing may outlive the handle that the watchers hold.
  browser::close_all_browsers_blocking(*this);
  browser::wait_for_exit_watchers(std::chrono::seconds(30));
  runtime_.join();
  blocking_.join();
}

void TestApp::emit(std::string_view event, const nlohmann::json& payload) {
  Event recorded{std::string(event), payload};
  std::function<void(const Event&)> hook;
  {
    std::lock_guard guard(mutex_);
    hook = hook_;
  }
  if (hook) hook(recorded);
  {
    std::lock_guard guard(mutex_);
    events_.push_back(std::move(recorded));
  }
  emitted_.notify_all();
}

Result<std::shared_ptr<store::SettingsStore>> TestApp::settings_store(std::string_view name) {
  return stores_.open_named(data_dir_, name);
}

void TestApp::on_emit(std::function<void(const Event&)> hook) {
  std::lock_guard guard(mutex_);
  hook_ = std::move(hook);
}

std::vector<Event> TestApp::events() {
  std::lock_guard guard(mutex_);
  return events_;
}

bool TestApp::wait_for_event(const std::string& name, const nlohmann::json& payload, std::size_t count,
                             std::chrono::milliseconds timeout) {
  std::unique_lock guard(mutex_);
  return emitted_.wait_for(guard, timeout, [&] {
    std::size_t seen = 0;
    for (const auto& event : events_)
      if (event.name == name && event.payload == payload) ++seen;
    return seen >= count;
  });
}

class LogCapture::Sink : public spdlog::sinks::base_sink<std::mutex> {
 public:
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

FakeBrowserOnPath::FakeBrowserOnPath() {
  for (const char* name : {"google-chrome", "microsoft-edge", "brave-browser"})
    std::filesystem::create_symlink(ONDRASK_FAKE_BROWSER, bin_.path() / name);
  const char* path = std::getenv("PATH");
  saved_path_ = path ? path : "";
  ::setenv("PATH", (bin_.path().string() + ":" + saved_path_).c_str(), 1);
}

FakeBrowserOnPath::~FakeBrowserOnPath() { ::setenv("PATH", saved_path_.c_str(), 1); }

namespace {
std::optional<nlohmann::json> read_json_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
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

Result<browser::RunningBrowserInfo> start_fake(TestApp& app, browser::LaunchRequest& request) {
  auto profile = app.app_data_dir() / "browsers" / request.id;
  for (int attempt = 0;; ++attempt) {
    std::filesystem::remove(profile / "fake-browser-launch.json");
    auto reply = app.run(browser::start_browser(app, request));
    if (!reply) return reply;
    auto record = wait_for_launch_record(profile);
    bool port_taken = request.browser_debug_port && *request.browser_debug_port != 0 && record.is_object() &&
                      record["port"] != *request.browser_debug_port;
    if (!port_taken || attempt == 5) return reply;
    discard_instance(request.id);
    request.browser_debug_port = free_port();
  }
}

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

std::uint16_t free_port() {
  boost::asio::io_context context;
  boost::asio::ip::tcp::acceptor acceptor(
      context, boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
  return acceptor.local_endpoint().port();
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
