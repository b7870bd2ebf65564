// The HTTP side of the service on Boost.Beast: connections, the reading and
// writing of messages, their limits and time-outs, and the places each
// share of connections may hold. One thread of the caller's io_context runs
// every connection; what a request is answered is the API's (api.h), and
// the printing and the journal happen on the desk's threads, so no client,
// however slow, holds the printer, and no slow disk holds the loop. No
// other part of the service includes Beast.
#pragma once

#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <string>
#include <vector>

#include "api/api.h"

namespace serve {

// The largest request body: a receipt is a few kilobytes.
inline constexpr std::size_t kMaxBodyBytes = std::size_t{1} << 20;

struct HttpSettings {
  uint16_t port = 0;  // 0: any free port
  // Listened on beside 127.0.0.1; a request through one requires the token.
  std::vector<std::string> extra_addresses;
  // Seconds a client may take to send its request or read its answer.
  unsigned client_timeout_seconds = 0;
  // Seconds a POST's answer waits for its receipt before it tells where the
  // receipt stands.
  unsigned answer_wait_seconds = 0;
  // Whether an Authorization header's value shows the service's token: a
  // connection that shows it gets a place of the share kept for the token.
  std::function<bool(std::string_view authorization)> shows_token = [](std::string_view) { return false; };
};

class HttpServer {
 public:
  // Every request read whole goes to `api`, which answers it.
  HttpServer(boost::asio::io_context& io, Api& api, HttpSettings settings);
  ~HttpServer();

  // Listens on 127.0.0.1 and each added address. False, with the reason,
  // when one of them cannot be listened on.
  bool Listen(std::string& error);
  // The port listened on (the one the system chose for port 0).
  uint16_t port() const;

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace serve
