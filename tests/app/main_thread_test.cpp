// Objects of the main thread that a reply keeps, while other threads answer or drop the reply.
#include "app/main_thread.h"

#include <functional>
#include <latch>
#include <thread>

#include <glib.h>
#include <gtest/gtest.h>

#include "host/reply.h"

namespace ondrask::app {
namespace {

// Stands for the web view's objects that a reply keeps: records where it is released.
struct Held {
  std::thread::id* released_on;
  ~Held() { *released_on = std::this_thread::get_id(); }
};

// The test's thread plays the main thread: it owns the default main context while the test runs.
TEST(MainThread, WhatAReplyKeepsIsReleasedOnTheMainThreadWhicheverThreadLetsGoLast) {
  ASSERT_TRUE(g_main_context_acquire(g_main_context_default()));
  struct Case {
    const char* name;
    std::function<void(host::Reply)> end;  // run on a worker
  };
  const Case cases[] = {
      {"answered on a worker", [](host::Reply reply) { reply.resolve(nullptr); }},
      {"rejected on a worker", [](host::Reply reply) { reply.reject("no"); }},
      {"dropped unanswered on a worker", [](host::Reply) {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::thread::id released_on;
    int answers = 0;
    std::latch answer_ran(1);
    auto held = owned_by_main(std::make_unique<Held>(Held{&released_on}));
    // As the window's replies do: the answer is queued to the main thread, and the worker lets go
    // of its copy only once the main thread has run the answer (the widest case of the race).
    host::Reply reply([held = std::move(held), &answers, &answer_ran](host::Answer) {
      run_on_main([held, &answers] { ++answers; });
      answer_ran.wait();
    });
    std::thread worker(c.end, std::move(reply));
    while (answers == 0) g_main_context_iteration(nullptr, TRUE);
    answer_ran.count_down();
    worker.join();
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    EXPECT_EQ(answers, 1);
    EXPECT_EQ(released_on, std::this_thread::get_id());
  }
  g_main_context_release(g_main_context_default());
}

}  // namespace
}  // namespace ondrask::app
