/*
 * Exercises CdpClient against FakeDevtoolsServer, whose sessions play scripted coroutines:
 * discovery and connect failures, how commands are written, which frames count as the reply, what
 * happens on close, how stop requests end waits, and error text. finishes runs a blocking step on
 * another thread and flags it when it outlives hang_guard; answer_with turns a list of frames into
 * a script that answers one command; connect_to gives a connected client or throws.
 */
#include <chrono>
#include <functional>
#include <future>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "devtools/cdp_client.h"
#include "fake_devtools_server.h"

namespace devtools {
namespace {

using namespace std::chrono_literals;
using testing::FakeDevtoolsServer;
using testing::Session;
using Json = nlohmann::json;

// A generous bound that tells "ended at once" from "ran into the reply time limit" below.
constexpr auto hang_guard = 30s;

// Only the reply limit is raised, so a reply test that does not lower it cannot end by timing out
// within hang_guard.
CdpLimits long_limits() {
  CdpLimits limits;
  limits.reply_timeout = 120s;
  return limits;
}

// Runs `work` on its own thread and fails the test when it does not finish within the guard.
template <class Work>
auto finishes(Work work) {
  // std::launch::async forces a separate thread; the EXPECT records a hang, and get then still
  // waits for the result.
  auto result = std::async(std::launch::async, std::move(work));
  EXPECT_EQ(result.wait_for(hang_guard), std::future_status::ready) << "blocked beyond the guard";
  return result.get();
}

struct Frame {
  // Close sends a close frame and Cut drops the connection without one; both end the script, so no
  // frame after them is sent.
  enum Kind { Text, Binary, Close, Cut } kind;
  std::string payload;
};

// Reads one command, then sends the frames in order.
FakeDevtoolsServer::Script answer_with(std::vector<Frame> frames) {
  // frames is captured by value so the script keeps its own copy after answer_with returns.
  return [frames](Session& session) -> boost::asio::awaitable<void> {
    co_await session.read();
    for (const auto& frame : frames) {
      switch (frame.kind) {
        case Frame::Text: co_await session.send_text(frame.payload); break;
        case Frame::Binary: co_await session.send_binary(frame.payload); break;
        case Frame::Close: co_await session.send_close(); co_return;
        case Frame::Cut: session.cut(); co_return;
      }
    }
  };
}

CdpClient connect_to(const FakeDevtoolsServer& server, const CdpLimits& limits = long_limits()) {
  auto client = CdpClient::connect("127.0.0.1", server.port(), limits);
  // Throwing stops a test that needs a client with the connect error in its message.
  if (!client) throw std::runtime_error("connect failed: " + to_string(client.error()));
  return std::move(client).value();
}

TEST(CdpConnect, FailsWhenNothingListens) {
  // With nothing listening, discovery finds no reply and connect reports CannotConnect.
  auto client = CdpClient::connect("127.0.0.1", testing::unused_port());
  ASSERT_FALSE(client);
  EXPECT_EQ(to_string(client.error()), "CannotConnect");
}

TEST(CdpConnect, FollowsOnlyATextWebSocketAddressWhateverTheStatus) {
  // This script reads one command and sends nothing back.
  FakeDevtoolsServer server(answer_with({}));
  std::string port = std::to_string(server.port());
  struct Case {
    unsigned status;
    std::string body;
    bool connects;
  };
  // The 404 case connects, so the status code is ignored. The top level must be an object whose
  // webSocketDebuggerUrl is a string that parses as a URL and leads to a working handshake. The
  // padding alone is 1 << 20 bytes, already at max_body_size in discovery, so the body limit fails
  // the read before the address is used.
  const std::vector<Case> cases = {
      {404, R"({"webSocketDebuggerUrl":"{url}"})", true},
      {200, R"({"Browser":"Chrome/1"})", false},
      {200, R"({"webSocketDebuggerUrl":42})", false},
      {200, R"(not json)", false},
      {200, R"(["{url}"])", false},
      {200, R"({"webSocketDebuggerUrl":"not a url"})", false},
      {200, R"({"webSocketDebuggerUrl":"ws://127.0.0.1:)" + port + R"(/refused"})", false},
      {200, R"({"webSocketDebuggerUrl":"ws://127.0.0.1:)" +
                std::to_string(testing::unused_port()) + R"(/devtools/browser/fake"})",
       false},
      // No port in the address: the scheme's default, 80, where nothing of ours listens.
      {200, R"({"webSocketDebuggerUrl":"ws://127.0.0.1/devtools/browser/fake"})", false},
      // A good address in a reply far larger than any endpoint's is not read to its end.
      {200, R"({"webSocketDebuggerUrl":"{url}","padding":")" + std::string(1 << 20, 'x') + R"("})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
    server.set_discovery(c.status, c.body);
    // Every case reconnects to the same server after set_discovery has replaced its discovery
    // reply.
    auto client = CdpClient::connect("127.0.0.1", server.port(), long_limits());
    EXPECT_EQ(client.has_value(), c.connects);
  }
}

TEST(CdpConnect, SchemeWithoutDefaultPortUsesThePortGivenToConnect) {
  FakeDevtoolsServer server(answer_with({}));
  // cdp is not a special scheme, so parse_websocket_url leaves port absent; the test expects the
  // client to use the port handed to connect.
  server.set_discovery(200, R"({"webSocketDebuggerUrl":"cdp://127.0.0.1/devtools/browser/fake"})");
  EXPECT_TRUE(CdpClient::connect("127.0.0.1", server.port(), long_limits()));
}

TEST(CdpConnect, DiscoveryAndHandshakeWithoutAnswerAreBounded) {
  // A listener that never accepts: the TCP connection completes in its backlog, nothing answers.
  boost::asio::io_context io;
  // Port 0 lets the system choose a free port; this acceptor never accepts, so connecting succeeds
  // but nothing reads or answers.
  boost::asio::ip::tcp::acceptor mute(
      io, boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
  const auto port = mute.local_endpoint().port();
  CdpLimits limits;
  limits.discovery_request_timeout = 200ms;
  limits.handshake_timeout = 200ms;
  // The connect step succeeds at once, so discovery_request_timeout is what must end this wait; in
  // the connect_url case handshake_timeout does.
  EXPECT_FALSE(finishes([&] { return CdpClient::connect("127.0.0.1", port, limits); }));
  auto url = "ws://127.0.0.1:" + std::to_string(port) + "/devtools/browser/x";
  EXPECT_FALSE(finishes([&] { return CdpClient::connect_url(url, 0, limits); }));
}

TEST(CdpCall, CommandsAreCompactWithSortedParamsAndConsumeTheirIds) {
  FakeDevtoolsServer server([](Session& session) -> boost::asio::awaitable<void> {
    co_await session.read();
    co_await session.send_text(R"({"id":1,"result":{}})");
    co_await session.read();
    co_await session.send_text(R"({"id":3,"result":{"done":true}})");
  });
  auto client = connect_to(server);

  // Ids count from 1: this call gets 1, the unsendable one uses 2, and the script's second reply
  // is for id 3.
  auto first = client.call("Browser.close", {});
  ASSERT_TRUE(first) << first.error().to_string();
  EXPECT_EQ(*first, Json::parse(R"({"id":1,"result":{}})"));

  // Text that cannot go into a text frame never leaves, but its id is used up.
  auto unsendable = client.call("Bad\xff", {});
  ASSERT_FALSE(unsendable);
  EXPECT_EQ(unsendable.error().kind(), CdpError::Kind::InvalidResponse);

  // The expected payload shows keys in byte order, "Zulu" before "alpha" because upper case sorts
  // first and the UTF-8 key starting 0xC3 last, and the later of the two "beta" entries winning.
  auto third = client.call("Target.setDiscoverTargets",
                           {{"zeta", 1}, {"\xc3\xa9t\xc3\xa9", "e"}, {"beta", {{"x", 1}}},
                            {"Zulu", nullptr}, {"alpha", true}, {"beta", 2}});
  ASSERT_TRUE(third) << third.error().to_string();
  EXPECT_EQ((*third)["id"], 3);

  auto received = server.received();
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0].payload, R"({"id":1,"method":"Browser.close","params":{}})");
  // 45 bytes is exactly the compact text above, so no whitespace is added anywhere.
  EXPECT_EQ(received[0].payload.size(), 45u);
  EXPECT_TRUE(received[0].text);
  EXPECT_EQ(received[1].payload,
            "{\"id\":3,\"method\":\"Target.setDiscoverTargets\",\"params\":"
            "{\"Zulu\":null,\"alpha\":true,\"beta\":2,\"zeta\":1,\"\xc3\xa9t\xc3\xa9\":\"e\"}}");
}

TEST(CdpCall, ALongCommandGoesOutAsOneFrame) {
  FakeDevtoolsServer server([](Session& session) -> boost::asio::awaitable<void> {
    co_await session.read_frame();
    co_await session.send_text(R"({"id":1,"result":{}})");
  });
  auto client = connect_to(server);
  // A 20000-byte expression makes the command long enough that the test can tell one frame from
  // several.
  const std::string expression(20000, 'x');
  auto reply = finishes([&] { return client.call("Runtime.evaluate", {{"expression", expression}}); });
  ASSERT_TRUE(reply) << reply.error().to_string();

  auto received = server.received();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_TRUE(received[0].whole) << "the command was split into several frames";
  EXPECT_TRUE(received[0].text);
  EXPECT_EQ(received[0].payload,
            R"({"id":1,"method":"Runtime.evaluate","params":{"expression":")" + expression + R"("}})");
}

// A null expected_reply marks a failing case; expected_error_value is compared only for
// InvalidRequest.
struct CallCase {
  std::string name;
  std::vector<Frame> frames;
  Json expected_reply;                       // null when the call fails
  CdpError::Kind expected_error{};
  Json expected_error_value{};
};

TEST(CdpCall, OutcomesOfWhatTheBrowserSends) {
  const std::string reply = R"({"id":1,"result":{"value":"yes"}})";
  // Only an integer id equal to the call's id together with result or error counts as the reply:
  // the string "1", 1.5 and even 1.0 are passed over, as are events, other ids, an id without
  // result or error, and arrays. A reply in a binary frame is accepted. When error sits beside
  // result, error wins. Text that is not JSON, empty text and binary that is not UTF-8 end the
  // call with NoMessage even though a good reply follows.
  const std::vector<CallCase> cases = {
      {"skips events, other ids, string and fractional ids, and non-replies",
       {{Frame::Text, R"({"method":"Target.targetCreated","params":{"targetInfo":{}}})"},
        {Frame::Text, R"({"id":2,"result":{}})"},
        {Frame::Text, R"({"id":"1","result":{}})"},
        {Frame::Text, R"({"id":1.5,"result":{}})"},
        {Frame::Text, R"({"id":1.0,"error":{}})"},
        {Frame::Text, R"({"result":{}})"},
        {Frame::Text, R"({"id":1})"},
        {Frame::Text, R"([1,{"id":1,"result":{}}])"},
        {Frame::Text, reply}},
       Json::parse(reply)},
      {"a reply in a binary frame", {{Frame::Binary, reply}}, Json::parse(reply)},
      {"error", {{Frame::Text, R"({"id":1,"error":{"code":-32601,"message":"not found"}})"}},
       nullptr, CdpError::Kind::InvalidRequest, Json::parse(R"({"code":-32601,"message":"not found"})")},
      {"error beside result", {{Frame::Text, R"({"id":1,"result":{},"error":"both"})"}},
       nullptr, CdpError::Kind::InvalidRequest, "both"},
      {"close before the reply", {{Frame::Close, ""}}, nullptr, CdpError::Kind::NoMessage},
      {"text that is not JSON", {{Frame::Text, "{oops"}, {Frame::Text, reply}}, nullptr,
       CdpError::Kind::NoMessage},
      {"empty text", {{Frame::Text, ""}, {Frame::Text, reply}}, nullptr, CdpError::Kind::NoMessage},
      {"binary that is not UTF-8", {{Frame::Binary, "\"\xff\""}, {Frame::Text, reply}}, nullptr,
       CdpError::Kind::NoMessage},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDevtoolsServer server(answer_with(c.frames));
    auto client = connect_to(server);
    // A new server and client per case, so ids start at 1 and no frames carry over.
    auto result = finishes([&] { return client.call("Runtime.evaluate", {}); });
    if (!c.expected_reply.is_null()) {
      ASSERT_TRUE(result) << result.error().to_string();
      EXPECT_EQ(*result, c.expected_reply);
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().kind(), c.expected_error);
      if (c.expected_error == CdpError::Kind::InvalidRequest) {
        EXPECT_EQ(result.error().error_value(), c.expected_error_value);
      }
    }
  }
}

TEST(CdpCall, CutConnectionEndsWithNoMessageAtTheTimeLimit) {
  FakeDevtoolsServer server(answer_with({{Frame::Cut, ""}}));
  CdpLimits limits;
  // After the cut the call still waits out the 300 ms reply limit before NoMessage.
  limits.reply_timeout = 300ms;
  auto client = connect_to(server, limits);
  auto result = client.call("Browser.close", {});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().to_string(), "NoMessage");
}

TEST(CdpCall, SendingOnAClosedConnectionIsANetworkError) {
  FakeDevtoolsServer server(answer_with({{Frame::Close, ""}}));
  auto client = connect_to(server);
  // The peer's close ends the first call with NoMessage; the second call then fails while sending,
  // which is a NetworkError.
  auto closed = finishes([&] { return client.call("Browser.close", {}); });
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().kind(), CdpError::Kind::NoMessage);

  auto failed = finishes([&] { return client.call("Browser.close", {}); });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), CdpError::Kind::NetworkError);
  std::string text = failed.error().to_string();
  // The text must read "NetworkError(" then a non-empty reason then ")".
  EXPECT_EQ(text.rfind("NetworkError(", 0), 0u) << text;
  EXPECT_GT(text.size(), std::string("NetworkError()").size()) << text;
  EXPECT_EQ(text.back(), ')');
}

TEST(CdpCall, LateReplyIsDiscardedByTheNextCall) {
  FakeDevtoolsServer server([](Session& session) -> boost::asio::awaitable<void> {
    // Both commands are read before any reply, so the id 1 reply arrives after the first call's
    // 200 ms limit has passed.
    co_await session.read();
    co_await session.read();
    co_await session.send_text(R"({"id":1,"result":{"late":true}})");
    co_await session.send_text(R"({"id":2,"result":{"late":false}})");
  });
  CdpLimits limits;
  limits.reply_timeout = 200ms;
  auto client = connect_to(server, limits);
  auto first = client.call("Page.enable", {});
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().kind(), CdpError::Kind::NoMessage);

  // The second call passes over the late id 1 reply and returns the one for id 2.
  auto second = client.call("Page.enable", {});
  ASSERT_TRUE(second) << second.error().to_string();
  EXPECT_EQ(*second, Json::parse(R"({"id":2,"result":{"late":false}})"));
}

TEST(CdpClose, SendsACloseFrameWithoutStatusWhenDestroyed) {
  FakeDevtoolsServer server(answer_with({{Frame::Text, R"({"id":1,"result":{}})"}}));
  {
    auto client = connect_to(server);
    // The client is destroyed when this block ends, which sends the close frame.
    ASSERT_TRUE(client.call("Browser.close", {}));
  }
  auto code = server.wait_for_client_close(10s);
  ASSERT_TRUE(code.has_value()) << "no close frame arrived";
  // A code of 0 from wait_for_client_close is what the test takes as a close frame without a
  // status code.
  EXPECT_EQ(*code, 0) << "the close frame carried a status code";
}

TEST(CdpClose, DestroyingDoesNotWaitForThePeer) {
  struct Case {
    std::string name;
    FakeDevtoolsServer::Script script;
  };
  const std::vector<Case> cases = {
      {"peer gone", answer_with({{Frame::Cut, ""}})},
      {"peer silent", [](Session& session) -> boost::asio::awaitable<void> {
         co_await session.read();
         co_await session.hold();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDevtoolsServer server(c.script);
    CdpLimits limits;
    // The 100 ms reply limit makes the call fail quickly; the destructor must then return even
    // though the peer is gone or never answers.
    limits.reply_timeout = 100ms;
    auto client = std::make_unique<CdpClient>(connect_to(server, limits));
    EXPECT_FALSE(client->call("Browser.close", {}));
    // Destroying runs inside finishes so a destructor that waits on the peer shows as a hang.
    finishes([&] { client.reset(); });
  }
}

// Every wait of the client ends on a stop request, long before its own time limit.
TEST(CdpStop, EndsEveryWaitEarly) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor mute(
      io, boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
  // The never-accepting listener serves the discovery and handshake cases that must hang until
  // stopped.
  const auto mute_port = mute.local_endpoint().port();
  // Every limit is 120 s, beyond hang_guard, so only the stop request can end a wait in time.
  auto slow_limits = [] {
    CdpLimits limits;
    limits.discovery_connect_timeout = 120s;
    limits.discovery_request_timeout = 120s;
    limits.handshake_timeout = 120s;
    limits.reply_timeout = 120s;
    return limits;
  };
  FakeDevtoolsServer silent([](Session& session) -> boost::asio::awaitable<void> {
    co_await session.read();
    co_await session.hold();
  });
  FakeDevtoolsServer cut(answer_with({{Frame::Cut, ""}}));

  struct Case {
    std::string name;
    // Runs the step, calling `waiting` just before the wait to be ended; true when it failed as it must.
    std::function<bool(const CdpLimits&, const std::function<void()>& waiting)> fails;
  };
  const std::vector<Case> cases = {
      {"discovery without answer",
       [&](const CdpLimits& limits, const std::function<void()>& waiting) {
         waiting();
         return !CdpClient::connect("127.0.0.1", mute_port, limits);
       }},
      {"handshake without answer",
       [&](const CdpLimits& limits, const std::function<void()>& waiting) {
         auto url = "ws://127.0.0.1:" + std::to_string(mute_port) + "/devtools/browser/x";
         waiting();
         return !CdpClient::connect_url(url, 0, limits);
       }},
      {"reply that never comes",
       [&](const CdpLimits& limits, const std::function<void()>& waiting) {
         auto client = connect_to(silent, limits);
         // waiting is called after connecting, so the stop falls in the call's wait for a reply,
         // not in the connect.
         waiting();
         auto reply = client.call("Browser.close", {});
         return !reply && reply.error().kind() == CdpError::Kind::NoMessage;
       }},
      {"connection cut before the reply",
       [&](const CdpLimits& limits, const std::function<void()>& waiting) {
         auto client = connect_to(cut, limits);
         waiting();
         auto reply = client.call("Browser.close", {});
         return !reply && reply.error().kind() == CdpError::Kind::NoMessage;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::stop_source source;
    auto limits = slow_limits();
    limits.stop = source.get_token();
    std::promise<void> armed;
    // The stopper waits until the step is about to wait, or at most hang_guard, sleeps 300 ms so
    // the wait has begun, then requests the stop; the jthread joins at the end of each iteration.
    std::jthread stopper([&, armed = armed.get_future()] {
      armed.wait_for(hang_guard);
      std::this_thread::sleep_for(300ms);
      source.request_stop();
    });
    // finishes turns a stop that does not end the wait into a failed expectation.
    EXPECT_TRUE(finishes([&] { return c.fails(limits, [&] { armed.set_value(); }); }));
  }
  // Once stopped, nothing starts.
  std::stop_source stopped;
  // The stop is requested before connect, so discovery returns at once without trying to connect.
  stopped.request_stop();
  auto limits = slow_limits();
  limits.stop = stopped.get_token();
  EXPECT_FALSE(finishes([&] { return CdpClient::connect("127.0.0.1", mute_port, limits).has_value(); }));
}

TEST(CdpErrorText, NamesTheVariantAndWhatItCarries) {
  // Each error prints as its variant name, with what it carries in parentheses: the network reason
  // or the browser's error value as compact JSON.
  EXPECT_EQ(to_string(CdpConnectError::CannotConnect), "CannotConnect");
  EXPECT_EQ(CdpError::no_message().to_string(), "NoMessage");
  EXPECT_EQ(CdpError::invalid_response().to_string(), "InvalidResponse");
  EXPECT_EQ(CdpError::network_error("Broken pipe").to_string(), "NetworkError(Broken pipe)");
  EXPECT_EQ(to_string(CdpError::invalid_request(Json::parse(R"({"code":-32000,"message":"x"})"))),
            R"(InvalidRequest({"code":-32000,"message":"x"}))");
}

}  // namespace
}  // namespace devtools
