#include <boost/asio/buffer.hpp>
#include <boost/beast/http/read.hpp>

#include "http_session.h"

namespace serve {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr std::size_t kMaxHeaderBytes = 16 * 1024;

}  // namespace

void Session::Read() {
  parser_.emplace();
  parser_->body_limit(kMaxBodyBytes);
  parser_->header_limit(kMaxHeaderBytes);
  stream_.expires_after(ClientTimeout());
  http::async_read(stream_, buffer_, *parser_,
                   [self = shared_from_this()](beast::error_code ec, std::size_t) { self->OnRead(ec); });
}

void Session::OnRead(beast::error_code ec) {
  if (ec == http::error::end_of_stream || ec == beast::error::timeout || ec == asio::error::operation_aborted ||
      ec == asio::error::connection_reset || ec == asio::error::eof) {
    beast::error_code ignored;
    stream_.socket().close(ignored);
    return;
  }
  keep_alive_ = false;
  origin_.clear();
  if (ec == http::error::body_limit) {
    Send(ErrorReply(413, "the body is larger than 1 MiB: nothing was sent"));
    return;
  }
  if (ec == http::error::header_limit) {
    Send(ErrorReply(431, "the request's header is larger than 16 KiB"));
    return;
  }
  if (ec) {
    Send(ErrorReply(400, "not an HTTP request: " + ec.message()));
    return;
  }
  stream_.expires_never();
  received_ = std::chrono::steady_clock::now();
  Handle(parser_->release());
}

// Ends the connection after the answer. What the client still sends (the
// rest of a body refused as too large) is read and dropped for a while,
// so that closing does not reset the connection before the client has
// read the answer.
void Session::Close() {
  beast::error_code ignored;
  stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
  stream_.expires_after(ClientTimeout());
  Drain(0);
}

void Session::Drain(std::size_t drained) {
  constexpr std::size_t kMaxDrained = 4 * kMaxBodyBytes;
  stream_.async_read_some(asio::buffer(drain_),
                          [self = shared_from_this(), drained](beast::error_code ec, std::size_t got) {
                            if (ec || drained + got > kMaxDrained) {
                              beast::error_code ignored;
                              self->stream_.socket().close(ignored);
                              return;
                            }
                            self->Drain(drained + got);
                          });
}

}  // namespace serve
