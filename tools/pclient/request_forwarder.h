#pragma once
// Plain proxied requests of one client connection: each request is read, sent to the origin it
// names through the upstream, and its response relayed; the connection to the last origin is kept
// for the next request.

#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "pclient/exchange_watch.h"
#include "pclient/http_head.h"
#include "pclient/link.h"
#include "pclient/message_reader.h"
#include "pclient/upstream.h"

namespace ondrask::pclient {

class RequestForwarder {
 public:
  RequestForwarder(UpstreamConnector& connector, PipePool& pipes, Link& client, MessageReader& from_client);

  // Forwards one request (its head read already, its body still to come from the client) and
  // relays the response. False when the client connection must end; any reply is sent by then.
  boost::asio::awaitable<bool> forward(const RequestHead& head);

 private:
  struct Origin {
    Authority authority;
    bool absolute_form;
    Link link;
    MessageReader reader;
    std::optional<ExchangeWatch> watch;  // while an exchange is under way; ends before the link
    Origin(Authority a, bool absolute, Tunnel tunnel, std::string early_reply)
        : authority(std::move(a)), absolute_form(absolute), link(std::move(tunnel)),
          reader(link, Sender::origin, std::move(early_reply)) {}
  };

  // What the wait for the origin's reply came to, besides its head or an error to answer.
  struct Retry {};       // a kept connection that the origin had closed: nothing of the request was answered
  struct ClientGone {};  // the client left
  using Reply = std::variant<ResponseHead, TunnelError, Retry, ClientGone>;

  boost::asio::awaitable<std::optional<TunnelError>> open_origin(const Authority& authority);
  // The head of the final response (after any 1xx, which are passed on).
  boost::asio::awaitable<Reply> read_response(bool& retry_possible);
  boost::asio::awaitable<bool> refuse(TunnelError error);

  UpstreamConnector& connector_;
  PipePool& pipes_;
  Link& client_;
  MessageReader& from_client_;
  std::optional<std::string> authorization_;  // for the absolute form to an HTTP upstream
  std::unique_ptr<Origin> origin_;
};

}  // namespace ondrask::pclient
