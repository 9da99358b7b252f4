#include <gtest/gtest.h>

#include "host/event_hub.h"
#include "host/reply.h"

namespace ondrask::host {
namespace {

using nlohmann::json;

TEST(EventHub, EventsSentWhileThePageStartsArriveWhenItListens) {
  std::vector<std::string> scripts;
  EventHub hub([&](const std::string& script) { scripts.push_back(script); });
  hub.emit("browser-exit", "early");
  hub.emit("other", 1);
  EXPECT_TRUE(scripts.empty());
  hub.listen("browser-exit", 1);
  ASSERT_EQ(scripts.size(), 1u);
  EXPECT_NE(scripts[0].find(R"("payload":"early")"), std::string::npos);
  EXPECT_EQ(scripts[0].find("other"), std::string::npos);

  // Once the page listened, an event without listeners (the page unlistened) is not held.
  hub.unlisten("browser-exit", 1);
  hub.emit("browser-exit", "unheard");
  hub.listen("browser-exit", 2);
  EXPECT_EQ(scripts.size(), 1u);

  // A new document starts afresh: held again until it listens.
  hub.page_reset();
  hub.emit("browser-exit", "after reload");
  EXPECT_EQ(scripts.size(), 1u);
  hub.listen("browser-exit", 3);
  EXPECT_EQ(scripts.size(), 2u);
}

TEST(EventHub, PayloadCannotBreakOutOfTheScript) {
  const std::string hostile = "\");alert(1);//\u2028</script>";
  auto script = event_script(json{{"event", "e"}, {"payload", hostile}});
  const std::string head = "{detail:", tail = "}));";
  ASSERT_EQ(script.rfind(tail), script.size() - tail.size());
  auto start = script.find(head) + head.size();
  // The detail is one ASCII-only JSON value that reads back to the payload.
  auto detail = json::parse(script.substr(start, script.size() - tail.size() - start));
  EXPECT_EQ(detail["payload"], hostile);
  for (unsigned char c : script) EXPECT_LT(c, 0x80);
}

TEST(Reply, AnswersOnceAndADroppedReplyRejects) {
  std::vector<Answer> answers;
  {
    Reply reply([&](Answer a) { answers.push_back(std::move(a)); });
    reply.resolve(1);
    reply.reject("late");
  }
  { Reply dropped([&](Answer a) { answers.push_back(std::move(a)); }); }
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(std::get<Resolution>(answers[0]).json, "1");
  EXPECT_EQ(std::get<Rejection>(answers[1]).message, kUnansweredText);
}

}  // namespace
}  // namespace ondrask::host
