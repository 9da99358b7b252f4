// The native cost of the instance manager with the fake browser and no proxy: start_browser alone
// and with 50 starts at once, and a stop that closes over DevTools (median and 99th percentile per
// case); and the clean-up of a valid Preferences file near its 32 MiB bound: its time, the peak of
// the resident memory above what it started from, and what is still held afterwards.
//
//   browser_bench [rounds, default 20]

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "browser/launch.h"
#include "browser/running_browsers.h"
#include "core/logging.h"
#include "browser/user_data_dir.h"
#include "test_app.h"

namespace {

using namespace ondrask;
using namespace ondrask::browser;
using namespace ondrask::testing;
using Clock = std::chrono::steady_clock;

double millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void report(const char* name, std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  auto at = [&](double q) { return samples[std::min(samples.size() - 1, static_cast<std::size_t>(q * samples.size()))]; };
  std::printf("%-34s n=%4zu  median %8.2f ms  p99 %8.2f ms\n", name, samples.size(), at(0.5), at(0.99));
}

double timed_start(TestApp& app, LaunchRequest request) {
  auto begin = Clock::now();
  auto reply = app.run(start_browser(app, std::move(request)));
  auto elapsed = millis(Clock::now() - begin);
  if (!reply) {
    std::fprintf(stderr, "start failed: %s\n", reply.error().c_str());
    std::exit(1);
  }
  return elapsed;
}

// A field of /proc/self/status in MiB ("VmRSS", "VmHWM").
double status_mib(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with(field + ":")) return std::atof(line.c_str() + field.size() + 1) / 1024.0;
  return 0;
}

// A profile's preferences as a browser writes them (compact), of about `size` bytes: mostly the
// small members of per-site settings, with some longer texts.
void write_large_preferences(const std::filesystem::path& user_data_dir, std::size_t size) {
  std::string text = R"({"exit_type":"Crashed","profile":{"exit_type":"Crashed","name":"Person 1","content_settings":{"exceptions":{"site_engagement":{)";
  for (int i = 0; text.size() < size; ++i) {
    if (i > 0) text += ',';
    auto n = std::to_string(100000 + i);
    text += R"("https://s)" + n + R"(.example:443,*":{"last_modified":"13350000)" + n +
            R"(","setting":{"lastEngagementTime":1.3350000123e16,"rawScore":4.5,"pointsAddedToday":0,"hours":[0,1,2,3,4,5,6,7],"on":true,"note":"\u00e9\"q\""}})";
  }
  text += R"(}}}},"sessions":{"event_log":[]}})";
  std::filesystem::create_directories(user_data_dir / "Default");
  std::ofstream(user_data_dir / "Default" / "Preferences", std::ios::binary) << text;
}

void bench_clean_preferences(const std::filesystem::path& user_data_dir) {
  constexpr std::size_t kSize = 30 * 1024 * 1024;
  write_large_preferences(user_data_dir, kSize);
  ::malloc_trim(0);
  std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from now
  double before = status_mib("VmRSS");
  auto begin = Clock::now();
  clean_preferences(user_data_dir);
  double elapsed = millis(Clock::now() - begin);
  double peak = status_mib("VmHWM") - before;
  double held = status_mib("VmRSS") - before;
  std::printf("%-34s %.0f MiB  %8.2f ms  peak +%.0f MiB  held after +%.0f MiB\n", "clean_preferences, one file",
              kSize / 1048576.0, elapsed, peak, held);
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::atoi(argv[1]) : 20;
  log::install_subscriber();
  FakeBrowserOnPath fake;
  TestApp app;

  std::vector<double> single;
  for (int i = 0; i < rounds * 5; ++i) {
    single.push_back(timed_start(app, {.id = "one-" + std::to_string(i), .engine = "chrome"}));
    app.run(stop_browser(app, "one-" + std::to_string(i)));
  }
  report("start_browser, 1 at a time", single);

  std::vector<double> concurrent;
  for (int round = 0; round < rounds; ++round) {
    std::vector<std::future<double>> starts;
    for (int i = 0; i < 50; ++i)
      starts.push_back(std::async(std::launch::async, [&, i] {
        return timed_start(app, {.id = "many-" + std::to_string(i), .engine = "chrome"});
      }));
    for (auto& start : starts) concurrent.push_back(start.get());
    close_all_browsers_blocking(app);
  }
  report("start_browser, 50 at once", concurrent);

  std::vector<double> stops;
  for (int i = 0; i < rounds * 5; ++i) {
    auto id = "cdp-" + std::to_string(i);
    timed_start(app, {.id = id, .engine = "chrome", .browser_debug_port = free_port()});
    wait_for_launch_record(app.app_data_dir() / "browsers" / id);  // the endpoint is up
    auto begin = Clock::now();
    app.run(stop_browser(app, id));
    stops.push_back(millis(Clock::now() - begin));
  }
  report("stop_browser over DevTools", stops);
  wait_for_exit_watchers(std::chrono::seconds(30));

  bench_clean_preferences(app.app_data_dir() / "browsers" / "large");
  return 0;
}
