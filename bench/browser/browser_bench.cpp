// The native cost of the instance manager with the fake browser and no proxy: start_browser alone
// and with 50 starts at once, and a stop that closes over DevTools. Prints median and 99th
// percentile per case.
//
//   browser_bench [rounds, default 20]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <vector>

#include "browser/launch.h"
#include "browser/running_browsers.h"
#include "core/logging.h"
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
  return 0;
}
