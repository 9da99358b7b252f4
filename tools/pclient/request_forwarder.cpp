/*
 * Forwards the plain proxied requests of one client connection to origins reached through the
 * upstream connector. It keeps a single Origin, with its link, reader and optional watch, for
 * reuse by the next request to the same authority. forward checks the target and framing, opens or
 * reuses the origin, and sends the rewritten head and body. read_response then waits for the final
 * head and passes any 1xx replies on, after which the body is relayed back. Errors become a status
 * reply through refuse.
 */
#include "pclient/request_forwarder.h"

#include <boost/asio/any_io_executor.hpp>

#include "pclient/watchdog.h"

namespace ondrask::pclient {
namespace {

namespace asio = boost::asio;
using boost::system::error_code;

TunnelError bad_gateway(std::string text) { return {502, "Bad Gateway", std::move(text)}; }

bool same_authority(const Authority& a, const Authority& b) { return a.port == b.port && a.host == b.host; }

}  // namespace

RequestForwarder::RequestForwarder(UpstreamConnector& connector, PipePool& pipes, Link& client,
                                   MessageReader& from_client)
    : connector_(connector), pipes_(pipes), client_(client), from_client_(from_client) {
  // Credentials are encoded once, only for an HTTP upstream that has them; they are sent only on
  // absolute-form routes.
  const auto& upstream = connector_.upstream();
  if (upstream.kind == UpstreamKind::http && upstream.credentials)
    authorization_ = basic_credentials(upstream.credentials->user, upstream.credentials->pass);
}

asio::awaitable<bool> RequestForwarder::refuse(TunnelError error) {
  // refuse always ends the client connection by returning false, so the origin link is closed
  // rather than kept.
  origin_.reset();
  std::string response = error_response(error.status, error.reason, error.text);
  error_code ec;
  co_await client_.write(asio::buffer(response), ec);
  client_.lowest().shutdown(Tcp::socket::shutdown_both, ec);
  co_return false;
}

asio::awaitable<std::optional<TunnelError>> RequestForwarder::open_origin(const Authority& authority) {
  // Any previous origin is closed before the new route is opened, so a forwarder holds at most one
  // origin link.
  origin_.reset();
  auto route = co_await connector_.open_route(authority);
  if (auto* error = std::get_if<TunnelError>(&route.result)) co_return std::move(*error);
  auto& tunnel = std::get<Tunnel>(route.result);
  // Bytes the upstream sent past its own handshake reply go to the reader, which then reads them
  // as the start of the origin's response.
  auto early_reply = std::move(tunnel.early_reply);
  origin_ = std::make_unique<Origin>(authority, route.absolute_form, std::move(tunnel), std::move(early_reply));
  co_return std::nullopt;
}

asio::awaitable<RequestForwarder::Reply> RequestForwarder::read_response(bool& retry_possible) {
  const auto& watch = *origin_->watch;
  // Interim replies and the final head share one bound of bytes and one of time, counted from the
  // request, or an origin could hold the client for ever with them: each moves bytes, which puts
  // the idle watch off.
  std::size_t head_budget = kMaxResponseHead;
  // When it fires, the deadline closes the origin link, which makes the pending read_head fail;
  // the checks below then tell a timeout apart from a closed connection.
  Watchdog deadline(client_.lowest().get_executor(), connector_.limits().idle, [this] { origin_->link.close(); });
  for (;;) {
    error_code ec;
    std::string text = co_await origin_->reader.read_head(head_budget, ec);
    // Client departure is checked before the timeouts, so a client that has gone is never written
    // a 504.
    if (watch.client_left()) co_return ClientGone{};
    if (watch.went_idle() || deadline.expired())
      co_return TunnelError{504, "Gateway Timeout", "the origin did not answer in time"};
    if (ec == asio::error::not_found) co_return bad_gateway("the origin's reply head is too large");
    if (ec) {
      // A kept connection that the origin closed meanwhile: nothing of this request was answered.
      if (!retry_possible) co_return bad_gateway("the origin closed the connection: " + ec.message());
      co_return Retry{};
    }
    // Once any reply head has arrived, the origin has answered, so a later failure is no longer
    // retried.
    retry_possible = false;
    auto head = parse_response_head(text);
    if (!head) co_return bad_gateway("the origin sent a malformed reply: " + head.error());
    if (head->status.code == 101) co_return bad_gateway("the origin switched protocols unasked");
    if (head->status.code / 100 != 1) co_return std::move(*head);
    // For example, after a 25-byte 100 Continue, the final head may be at most kMaxResponseHead
    // minus 25 bytes.
    head_budget -= text.size();
    std::string interim = forwarded_response(*head, true);
    co_await client_.write(asio::buffer(interim), ec);
    if (ec) co_return ClientGone{};
  }
}

asio::awaitable<bool> RequestForwarder::forward(const RequestHead& head) {
  auto target = parse_absolute_http(head.target);
  if (!target) {
    TunnelError malformed{400, "Bad Request", target.error()};
    co_return co_await refuse(std::move(malformed));
  }
  auto framing = request_framing(head);
  if (!framing) {
    TunnelError ambiguous{400, "Bad Request", framing.error()};
    co_return co_await refuse(std::move(ambiguous));
  }
  const bool client_keeps = keeps_alive(head.version, head.headers);
  error_code ec;
  if (expects_continue(head) && framing->kind != BodyFraming::none) {
    static const std::string go_on = "HTTP/1.1 100 Continue\r\n\r\n";
    co_await client_.write(asio::buffer(go_on), ec);
    if (ec) co_return false;
  }

  Reply response;
  for (;;) {
    // Reuse needs the same host and port; any other authority replaces the kept origin.
    bool reused = origin_ && same_authority(origin_->authority, target->authority);
    if (!reused) {
      auto refused = co_await open_origin(target->authority);
      if (refused) {
        TunnelError error = std::move(*refused);
        co_return co_await refuse(std::move(error));
      }
    }
    origin_->watch.emplace(client_, origin_->link, connector_.limits().idle);
    auto request = forwarded_request(head, *target, origin_->absolute_form,
                                     origin_->absolute_form ? authorization_ : std::nullopt);
    co_await origin_->link.write(asio::buffer(request), ec);
    // Once a body has been passed on, the request cannot be sent again.
    bool retry_possible = reused && framing->kind == BodyFraming::none;
    // A bodiless request on a reused link whose write fails is sent again on a new link. Because
    // that link is not reused, at most one such retry happens.
    if (ec && retry_possible) {
      origin_.reset();
      ec = {};
      continue;
    }
    // pass_body reports malformed chunking as invalid_argument, which is answered with 400; any
    // other error ends the connection without a reply.
    if (!ec) co_await from_client_.pass_body(*framing, origin_->link, pipes_, ec);
    if (ec == asio::error::invalid_argument) {
      TunnelError malformed{400, "Bad Request", "malformed chunked body"};
      co_return co_await refuse(std::move(malformed));
    }
    if (ec) {
      origin_.reset();
      co_return false;
    }
    origin_->watch->watch_client();
    response = co_await read_response(retry_possible);
    // A Retry clears origin_, so the next pass opens a fresh link, and that pass cannot retry
    // again.
    if (!std::holds_alternative<Retry>(response)) break;
    origin_.reset();
  }
  if (std::holds_alternative<ClientGone>(response)) {
    origin_.reset();
    co_return false;
  }
  if (auto* error = std::get_if<TunnelError>(&response)) {
    TunnelError refused = std::move(*error);
    co_return co_await refuse(std::move(refused));
  }

  auto& reply = std::get<ResponseHead>(response);
  auto body = response_framing(reply, head.method);
  if (!body) {
    auto malformed = bad_gateway("the origin sent a malformed reply: " + body.error());
    co_return co_await refuse(std::move(malformed));
  }
  // A reply framed by close cannot be followed by another one, so keep-alive is dropped toward the
  // client as well.
  const bool keep = client_keeps && body->kind != BodyFraming::until_close;
  const bool origin_keeps = body->kind != BodyFraming::until_close && keeps_alive(reply.version, reply.headers);
  std::string forwarded = forwarded_response(reply, keep);
  co_await client_.write(asio::buffer(forwarded), ec);
  if (!ec) co_await origin_->reader.pass_body(*body, client_, pipes_, ec);
  // A reply that ran on past its end leaves the connection in an unknown state.
  if (ec || !origin_keeps || origin_->reader.has_buffered()) {
    // The origin link is closed on error, when it will not be kept, or when bytes beyond the body
    // remain buffered. Otherwise only the watch ends, and the link waits for the next request.
    origin_.reset();
  } else {
    origin_->watch.reset();
  }
  if (ec) co_return false;
  if (!keep) {
    client_.lowest().shutdown(Tcp::socket::shutdown_both, ec);
    co_return false;
  }
  co_return true;
}

}  // namespace ondrask::pclient
