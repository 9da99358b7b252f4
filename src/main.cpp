// The program's entry: log subscriber, how the web engine draws, the packaged configuration built on
// a start-up thread with an 8 MiB stack, then the application and its event loop on the main thread.

#include <pthread.h>

#include <cstring>
#include <iostream>
#include <optional>
#include <string_view>

#include "app/app_context.h"
#include "app/application.h"
#include "app/start_options.h"
#include "app/web_view.h"
#include "core/logging.h"

namespace {

constexpr std::size_t kStartupStackSize = 8 * 1024 * 1024;

struct StartupThread {
  std::optional<ondrask::app::AppContext> context;
};

void* create_context(void* data) {
  try {
    static_cast<StartupThread*>(data)->context = ondrask::app::build_app_context();
  } catch (...) {
  }
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  ondrask::log::install_subscriber();
  ondrask::app::prepare_web_engine();

  auto options = ondrask::app::read_start_options(argc, argv);

  StartupThread startup;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kStartupStackSize);
  pthread_t thread;
  if (int error = pthread_create(&thread, &attributes, &create_context, &startup); error != 0) {
    std::cerr << "unable to create thread with 8MiB stack: " << std::strerror(error) << "\n";
    return ondrask::app::kExitFailedStart;
  }
  pthread_attr_destroy(&attributes);
  pthread_join(thread, nullptr);
  if (!startup.context) {
    std::cerr << "failed to build the generated application configuration\n";
    return ondrask::app::kExitFailedStart;
  }

  ondrask::app::Application application(*startup.context, options);
  return application.run(argv[0]);
}
