// The bridge's reading of requests and upstream replies, and what it sends on.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "pclient/bridge_config.h"
#include "pclient/http_head.h"

namespace ondrask::pclient {
namespace {

// The request line is split on single spaces, and an IPv6 bracketed authority is accepted as a
// CONNECT target. Whitespace around a header value is trimmed while inner spaces stay, so "  x y "
// is read back as "x y".
TEST(RequestHead, AcceptsWellFormedHeadsAndRefusesTheRest) {
  auto head = parse_request_head("CONNECT [::1]:443 HTTP/1.1\r\nHost: [::1]:443\r\nUser-Agent:  x y \r\n\r\n");
  ASSERT_TRUE(head) << head.error();
  EXPECT_EQ(head->method, "CONNECT");
  EXPECT_EQ(head->target, "[::1]:443");
  ASSERT_EQ(head->headers.size(), 2u);
  EXPECT_EQ(head->headers[1].value, "x y");

  // Each head here breaks one rule: an empty request line, a version other than HTTP/1.1 or 1.0, a
  // doubled space after the method, a folded continuation line, a field without a colon, or a
  // method byte outside the token set. Others end a line with a bare LF, never reach the blank
  // line, or put a tab, DEL or another control byte in the target. The rest put control bytes in a
  // header value, one of them a terminal escape sequence.
  for (const char* bad : {"\r\n\r\n", "GET http://a/ HTTP/2\r\n\r\n", "GET  http://a/ HTTP/1.1\r\n\r\n",
                          "GET http://a/ HTTP/1.1\r\n folded\r\n\r\n", "GET http://a/ HTTP/1.1\r\nNo colon\r\n\r\n",
                          "G(T http://a/ HTTP/1.1\r\n\r\n", "GET http://a/ HTTP/1.1\r\nA: b\nC: d\r\n\r\n",
                          "GET http://a/ HTTP/1.1\r\n", "GET http://a/a\tb HTTP/1.1\r\n\r\n",
                          "GET http://a/\x7f\x01 HTTP/1.1\r\n\r\n", "GET http://a/\x0b\x0c HTTP/1.1\r\n\r\n",
                          "GET http://a/ HTTP/1.1\r\nX: a\x01b\r\n\r\n", "GET http://a/ HTTP/1.1\r\nX: a\x7f\r\n\r\n",
                          "GET http://a/ HTTP/1.1\r\nX: \x0b\r\n\r\n", "GET http://a/ HTTP/1.1\r\nX: a\x1b[0m\r\n\r\n"})
    EXPECT_FALSE(parse_request_head(bad)) << bad;
  // A tab and bytes at or above 0x80 pass through a field value unchanged, so the value check is
  // narrower than printable ASCII.
  auto tab = parse_request_head("GET http://a/ HTTP/1.1\r\nX: a\tb \xe4\xb8\xad\r\n\r\n");
  ASSERT_TRUE(tab);
  EXPECT_EQ(tab->headers[0].value, "a\tb \xe4\xb8\xad");
}

// Sizes are read as hex of either case, and sixteen digits fill a uint64. A seventeenth digit is
// refused rather than wrapped. Extensions may have whitespace around ';' and '=', and a value may
// be a quoted string with backslash escapes. An empty name or value, a bare word after a name, an
// unclosed quote, a bare LF, a stray CR or any control byte is refused. The smuggling case shows
// why: a reader that ends lines at LF would stop inside the extension and read a second request
// from the body.
TEST(ChunkLine, ReadsTheSizeAndRefusesWhatAnotherParserCouldReadOtherwise) {
  struct Case {
    const char* line;
    std::optional<std::uint64_t> size;  // none: refused
  };
  for (const auto& c : std::vector<Case>{
           {"0\r\n", 0},
           {"1aF\r\n", 0x1af},
           {"3;a\r\n", 3},
           {"3 ; a = b ;c=\"d \\\" e\\\\\"\t\r\n", 3},
           {"ffffffffffffffff\r\n", UINT64_MAX},
           {"\r\n", std::nullopt},
           {"x\r\n", std::nullopt},
           {"-1\r\n", std::nullopt},
           {"10000000000000000\r\n", std::nullopt},
           {"3\n", std::nullopt},
           {"3;\r\n", std::nullopt},
           {"3;=b\r\n", std::nullopt},
           {"3;a=\r\n", std::nullopt},
           {"3;a b\r\n", std::nullopt},
           {"3;a=b c\r\n", std::nullopt},
           {"3;a=\"b\r\n", std::nullopt},
           {"0;\nx\n\nGET /SMUGGLED HTTP/1.1\nHost: x\n\n\r\n", std::nullopt},
           {"3;a=\"\n\"\r\n", std::nullopt},
           {"3;a=\"\\\n\"\r\n", std::nullopt},
           {"3;a\x01\r\n", std::nullopt},
           {"3;a=\"\x7f\"\r\n", std::nullopt},
           {"3\x0b\r\n", std::nullopt},
           {"3\r\r\n", std::nullopt},
       }) {
    // PrintToString escapes CR, LF and control bytes, so a failure message shows which line broke.
    EXPECT_EQ(parse_chunk_line(c.line), c.size) << ::testing::PrintToString(c.line);
  }
}

// Trailer lines face the same field rules as head lines. A field may have an empty value or
// contain a tab, but it may not start with whitespace, put a space in the name, lack a colon, or
// carry an LF or a CR.
TEST(TrailerLine, IsAFieldReadAsStrictlyAsTheHeadsOfItsSender) {
  for (const char* good : {"X-Sum: 1", "X:", "X: a\tb"}) {
    EXPECT_TRUE(is_field_line(good, Sender::client)) << good;
    EXPECT_TRUE(is_field_line(good, Sender::origin)) << good;
  }
  for (const char* bad : {"", " folded: x", "x y: 1", "no colon", "x: y\n\nGET /SMUGGLED HTTP/1.1", "x: \r"}) {
    EXPECT_FALSE(is_field_line(bad, Sender::client)) << ::testing::PrintToString(bad);
    EXPECT_FALSE(is_field_line(bad, Sender::origin)) << ::testing::PrintToString(bad);
  }
  // Control bytes and DEL in a value are checked here only for lines sent by the client.
  EXPECT_FALSE(is_field_line("x: a\x01b", Sender::client));
  EXPECT_FALSE(is_field_line("x: \x7f", Sender::client));
}

TEST(RequestTarget, ReadsAuthoritiesAndAbsoluteUrls) {
  struct Case {
    const char* target;
    const char* host;  // nullptr: refused
    std::uint16_t port;
    const char* path;
  };
  for (const auto& c : std::vector<Case>{
           {"http://127.0.0.1:8080/a?b=c#frag", "127.0.0.1", 8080, "/a?b=c"},
           {"HTTP://example.test", "example.test", 80, "/"},
           {"http://[::1]/x", "::1", 80, "/x"},
           {"http://host?q", "host", 80, "/?q"},
           {"https://host/", nullptr, 0, nullptr},
           {"/relative", nullptr, 0, nullptr},
           {"http://user@host/", nullptr, 0, nullptr},
           {"http://host:0/", nullptr, 0, nullptr},
           {"http://host:65536/", nullptr, 0, nullptr},
           {"http://[::1/", nullptr, 0, nullptr},
           {"http://[0:0::1]:8/", "::1", 8, "/"},
           {"http://[fe80::1%25eth0]/", nullptr, 0, nullptr},
           {"http://[fe80::1%lo]/", nullptr, 0, nullptr},
           {"http://[fe80::1%\x01\x7f]/", nullptr, 0, nullptr},
           {"http://[zz]/", nullptr, 0, nullptr},
       }) {
    auto target = parse_absolute_http(c.target);
    if (!c.host) {
      EXPECT_FALSE(target) << c.target;
      continue;
    }
    ASSERT_TRUE(target) << c.target << ": " << target.error();
    EXPECT_EQ(target->authority.host, c.host);
    EXPECT_EQ(target->authority.port, c.port);
    EXPECT_EQ(target->path_and_query, c.path);
  }
  // authority_text puts the brackets back around an IPv6 host, so the text can be used again as a
  // CONNECT target.
  EXPECT_FALSE(parse_connect_target("host"));  // CONNECT needs a port
  EXPECT_FALSE(parse_connect_target("[fe80::1%lo]:443"));
  EXPECT_EQ(authority_text(*parse_connect_target("[::1]:443")), "[::1]:443");
}

// With the third argument true, the absolute-form target is kept; with false, as in the second
// case, it becomes origin form. The client's Proxy-Authorization, Connection, Proxy-Connection and
// each header named in Connection (here X-Hop) are dropped. Credentials from basic_credentials are
// added instead, and a password containing ':' is accepted as it is. Connection: keep-alive goes
// last. Host is taken from the target, so a bare HTTP/1.0 request gains one.
TEST(ForwardedRequest, DropsHopByHopHeadersAndAddsTheUpstreamsCredentials) {
  auto head = parse_request_head(
      "POST http://h:81/p HTTP/1.1\r\nHost: h:81\r\nProxy-Authorization: Basic bWU6eW91\r\n"
      "Connection: keep-alive, X-Hop\r\nX-Hop: 1\r\nProxy-Connection: keep-alive\r\nContent-Length: 2\r\n\r\n");
  ASSERT_TRUE(head);
  auto target = parse_absolute_http(head->target);
  ASSERT_TRUE(target);
  EXPECT_EQ(forwarded_request(*head, *target, true, basic_credentials("user", "pa:ss")),
            "POST http://h:81/p HTTP/1.1\r\nHost: h:81\r\nContent-Length: 2\r\n"
            "Proxy-Authorization: Basic dXNlcjpwYTpzcw==\r\nConnection: keep-alive\r\n\r\n");
  auto bare = parse_request_head("GET http://h/ HTTP/1.0\r\n\r\n");
  EXPECT_EQ(forwarded_request(*bare, *parse_absolute_http("http://h/"), false, std::nullopt),
            "GET / HTTP/1.0\r\nHost: h\r\nConnection: keep-alive\r\n\r\n");
}

// The client's Host is replaced by the target's authority. Connection tokens naming Host,
// Content-Length or Transfer-Encoding do not remove those headers, so a client can neither send
// the bridge to another origin nor strip the body's framing. Expect is dropped as well.
TEST(ForwardedRequest, TheTargetNamesTheOriginWhateverTheHeadersSay) {
  // Another Host, and a Connection header that would drop Host and the body's framing.
  auto head = parse_request_head(
      "POST http://127.0.0.1:8080/a HTTP/1.1\r\nHost: evil.example\r\nConnection: host, content-length, "
      "transfer-encoding\r\nContent-Length: 3\r\nExpect: 100-continue\r\n\r\n");
  ASSERT_TRUE(head);
  EXPECT_EQ(forwarded_request(*head, *parse_absolute_http(head->target), false, std::nullopt),
            "POST /a HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nContent-Length: 3\r\nConnection: keep-alive\r\n\r\n");
}

// Repeated Content-Length fields or list members are accepted only when they are all equal. A
// sign, a hex value, both framing headers in either order, chunked that is not the last coding, or
// codings without chunked are refused. Transfer codings match without regard to case, so "Chunked"
// counts. Content-Length 0 comes back as none, not as sized with zero.
TEST(BodyFraming, AmbiguousRequestFramingIsRefused) {
  struct Case {
    const char* headers;
    std::optional<BodyFraming::Kind> kind;  // none: refused
    // This stays 0 for kinds other than sized, and each case also checks that the parser reports 0
    // then.
    std::uint64_t length = 0;
  };
  for (const auto& c : std::vector<Case>{
           {"", BodyFraming::none},
           {"Content-Length: 0\r\n", BodyFraming::none},
           {"Content-Length: 12\r\n", BodyFraming::sized, 12},
           {"Content-Length: 12\r\nContent-Length: 12\r\n", BodyFraming::sized, 12},
           {"Content-Length: 12, 12\r\n", BodyFraming::sized, 12},
           {"Transfer-Encoding: chunked\r\n", BodyFraming::chunked},
           {"Transfer-Encoding: gzip, Chunked\r\n", BodyFraming::chunked},
           {"Content-Length: 12\r\nContent-Length: 13\r\n", std::nullopt},
           {"Content-Length: 12, 13\r\n", std::nullopt},
           {"Content-Length: +12\r\n", std::nullopt},
           {"Content-Length: 0x1\r\n", std::nullopt},
           {"Transfer-Encoding: chunked\r\nContent-Length: 5\r\n", std::nullopt},
           {"Content-Length: 5\r\nTransfer-Encoding: chunked\r\n", std::nullopt},
           {"Transfer-Encoding: chunked, gzip\r\n", std::nullopt},
           {"Transfer-Encoding: identity\r\n", std::nullopt},
       }) {
    auto head = parse_request_head(std::string("POST http://h/ HTTP/1.1\r\n") + c.headers + "\r\n");
    ASSERT_TRUE(head) << c.headers;
    auto framing = request_framing(*head);
    if (!c.kind) {
      EXPECT_FALSE(framing) << c.headers;
      continue;
    }
    ASSERT_TRUE(framing) << c.headers << framing.error();
    EXPECT_EQ(framing->kind, *c.kind) << c.headers;
    EXPECT_EQ(framing->length, c.length) << c.headers;
  }
}

// A reply to HEAD, a 304 and a 204 have no body whatever Content-Length says. An HTTP/1.0 reply
// with no length runs until the connection closes.
TEST(BodyFraming, ResponsesWithoutBodiesOrLengths) {
  auto response = [](const std::string& text) { return *parse_response_head(text); };
  EXPECT_EQ(response_framing(response("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n"), "HEAD")->kind,
            BodyFraming::none);
  EXPECT_EQ(response_framing(response("HTTP/1.1 304 Not Modified\r\nContent-Length: 5\r\n\r\n"), "GET")->kind,
            BodyFraming::none);
  EXPECT_EQ(response_framing(response("HTTP/1.1 204 No Content\r\n\r\n"), "GET")->kind, BodyFraming::none);
  EXPECT_EQ(response_framing(response("HTTP/1.0 200 OK\r\n\r\n"), "GET")->kind, BodyFraming::until_close);
  EXPECT_EQ(response_framing(response("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"), "GET")->kind,
            BodyFraming::none);
  // HTTP/1.0 stays open only with an explicit keep-alive token, matched without regard to case. A
  // close token anywhere in an HTTP/1.1 Connection list ends reuse.
  EXPECT_FALSE(keeps_alive("HTTP/1.0", {}));
  EXPECT_TRUE(keeps_alive("HTTP/1.0", {{"Connection", "Keep-Alive"}}));
  EXPECT_FALSE(keeps_alive("HTTP/1.1", {{"Connection", "foo, close"}}));
  // Keep-Alive, Connection and each header Connection names are removed, and with true a single
  // Connection: keep-alive is appended.
  EXPECT_EQ(forwarded_response(response("HTTP/1.1 200 OK\r\nKeep-Alive: 5\r\nConnection: close, X\r\nX: 1\r\n"
                                        "Content-Length: 5\r\n\r\n"),
                               true),
            "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: keep-alive\r\n\r\n");
}

// The code must be exactly three digits after an HTTP/ version, and the reason phrase may be
// missing.
TEST(StatusLine, ReadsTheUpstreamsReply) {
  auto ok = parse_status_line("HTTP/1.1 200 Connection established\r\n\r\n");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->code, 200);
  EXPECT_EQ(parse_status_line("HTTP/1.0 407\r\n\r\n")->code, 407);
  for (const char* bad : {"HTTP/1.1 20 x\r\n", "SOCKS 200\r\n", "HTTP/1.1 2000 x\r\n", "HTTP/1.1 abc x\r\n"})
    EXPECT_FALSE(parse_status_line(bad)) << bad;
}

// -c and -p are taken in either order. Handshake and idle limits default to 15 s and 300 s. The
// two limit options take whole milliseconds from 1 to 86400000, one day. Zero, a unit suffix, a
// value past a day and an unknown option are refused. So are a missing value, a port of 0 or with
// trailing letters, and a document without the env: prefix.
TEST(BridgeCommandLine, ReadsBothOptionsAndTheUpstream) {
  const char* argv[] = {"pclient", "-c", "env:abc.def", "-p", "1080"};
  auto line = parse_command_line(5, argv);
  ASSERT_TRUE(line) << line.error();
  EXPECT_EQ(line->document, "abc.def");
  EXPECT_EQ(line->port, 1080);
  EXPECT_EQ(line->limits.handshake, std::chrono::seconds(15));
  EXPECT_EQ(line->limits.idle, std::chrono::seconds(300));
  const char* shortened[] = {"pclient", "-c", "env:abc.def", "-p", "1080", "--idle-limit-ms", "1500",
                             "--handshake-limit-ms", "200"};
  auto for_tests = parse_command_line(9, shortened);
  ASSERT_TRUE(for_tests) << for_tests.error();
  EXPECT_EQ(for_tests->limits.idle, std::chrono::milliseconds(1500));
  EXPECT_EQ(for_tests->limits.handshake, std::chrono::milliseconds(200));
  const char* a_day[] = {"pclient", "-c", "env:abc.def", "-p", "1080", "--idle-limit-ms", "86400000"};
  ASSERT_TRUE(parse_command_line(7, a_day));
  // UINT64_MAX milliseconds is refused, not wrapped into a short duration, and the message names
  // the allowed range.
  const char* overflowing[] = {"pclient", "-c", "env:abc.def", "-p", "1", "--idle-limit-ms", "18446744073709551615"};
  auto too_long = parse_command_line(7, overflowing);
  ASSERT_FALSE(too_long);
  EXPECT_NE(too_long.error().find("1 to 86400000"), std::string::npos) << too_long.error();
  for (std::vector<const char*> bad : std::vector<std::vector<const char*>>{
           {"pclient", "-c", "abc.def", "-p", "1080"},
           {"pclient", "-c", "env:x", "-p", "0"},
           {"pclient", "-c", "env:x", "-p", "01x"},
           {"pclient", "-c", "env:x"},
           {"pclient", "-c", "env:x", "-p"},
           {"pclient", "-x", "1", "-c", "env:x", "-p", "1"},
           {"pclient", "-c", "env:x", "-p", "1", "--idle-limit-ms", "0"},
           {"pclient", "-c", "env:x", "-p", "1", "--handshake-limit-ms", "1s"},
           {"pclient", "-c", "env:x", "-p", "1", "--idle-limit-ms", "10000000000000"},
           {"pclient", "-c", "env:x", "-p", "1", "--handshake-limit-ms", "18446744073709551615"},
           {"pclient", "-c", "env:x", "-p", "1", "--idle-limit-ms", "86400001"}})
    EXPECT_FALSE(parse_command_line(static_cast<int>(bad.size()), bad.data())) << bad.size();

  // A variable name instead of the document: read, then gone from the environment.
  ::setenv("PCLIENT_TEST_DOCUMENT", "abc.def", 1);
  // Here the text after env: names a set variable. Its value becomes the document and the variable
  // is removed, so the same arguments fail on the second parse.
  const char* named[] = {"pclient", "-p", "1080", "-c", "env:PCLIENT_TEST_DOCUMENT"};
  auto from_environment = parse_command_line(5, named);
  ASSERT_TRUE(from_environment) << from_environment.error();
  EXPECT_EQ(from_environment->document, "abc.def");
  EXPECT_EQ(std::getenv("PCLIENT_TEST_DOCUMENT"), nullptr);
  EXPECT_FALSE(parse_command_line(5, named)) << "an unset variable";

  // An http outbound with tls security sets tls, and allowInsecure false turns peer checking on.
  // An empty user and password still count as credentials. A socks outbound with an empty users
  // list has none, while another protocol or text that is not JSON is refused.
  auto tls = read_upstream(
      R"({"inbounds":[],"outbounds":[{"protocol":"http","settings":{"servers":[{"address":"p","port":8443,)"
      R"("users":[{"user":"","pass":""}]}]},"streamSettings":{"network":"tcp","security":"tls",)"
      R"("tlsSettings":{"allowInsecure":false}}}]})");
  ASSERT_TRUE(tls) << tls.error();
  EXPECT_TRUE(tls->tls);
  EXPECT_TRUE(tls->verify_peer);
  ASSERT_TRUE(tls->credentials);
  EXPECT_EQ(tls->credentials->user, "");
  auto socks = read_upstream(
      R"({"outbounds":[{"protocol":"socks","settings":{"servers":[{"address":"s","port":1,"users":[]}]}}]})");
  ASSERT_TRUE(socks);
  EXPECT_EQ(socks->kind, UpstreamKind::socks);
  EXPECT_FALSE(socks->credentials);
  EXPECT_FALSE(read_upstream(R"({"outbounds":[{"protocol":"vmess"}]})"));
  EXPECT_FALSE(read_upstream("not json"));
}

}  // namespace
}  // namespace ondrask::pclient
