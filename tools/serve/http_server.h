// The HTTP side of the service on Boost.Beast: one thread of the caller's
// io_context runs every connection; the printing happens on the desk's
// worker, so no client, however slow, holds the printer.
#pragma once

#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "print_desk.h"
#include "serve_settings.h"

namespace serve {

// The largest request body: a receipt is a few kilobytes.
inline constexpr std::size_t kMaxBodyBytes = std::size_t{1} << 20;

class HttpServer {
 public:
  HttpServer(boost::asio::io_context& io, PrintDesk& desk, const ServeSettings& settings);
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
