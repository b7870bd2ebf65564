#include <boost/asio/buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/read.hpp>

#include "http_session.h"

namespace serve {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr std::size_t kMaxHeaderBytes = 16 * 1024;
constexpr const char* kNoPlace =
    "every connection this service may serve is taken by a request being answered: nothing was sent";
// Places come free as receipts are printed, one about every second.
constexpr int kNoPlaceRetrySeconds = 1;

// A header that must not be read any further: which Host or Origin counts
// would be a guess, and a body in any coding but chunked would be taken for
// the next request.
std::optional<Reply> RefusedHeader(const http::fields& header) {
  for (const http::field field : {http::field::host, http::field::origin}) {
    if (header.count(field) > 1) {
      return ErrorReply(400, "more than one " + std::string(http::to_string(field)) + " header: nothing was sent");
    }
  }
  const auto coding = header.find(http::field::transfer_encoding);
  if (coding == header.end()) return std::nullopt;
  if (header.count(http::field::transfer_encoding) == 1 && beast::iequals(coding->value(), "chunked")) {
    return std::nullopt;
  }
  return ErrorReply(501, "Transfer-Encoding " + std::string(coding->value()) +
                             " is not understood, only chunked: nothing was sent");
}

// The answer to a request that cannot be read. A Content-Length over the
// limit is known from the header, a chunked body's size only as it comes.
Reply UnreadRequest(beast::error_code ec) {
  if (ec == http::error::body_limit) return ErrorReply(413, "the body is larger than 1 MiB: nothing was sent");
  if (ec == http::error::header_limit) return ErrorReply(431, "the request's header is larger than 16 KiB");
  return ErrorReply(400, "not an HTTP request: " + ec.message());
}

}  // namespace

void Session::Start() {
  // A new connection's header is due from the connect on: a connection
  // that sends nothing is the cheapest flood.
  stream_.expires_after(HeaderTimeout());
  AwaitRequest(true);
}

void Session::Refuse() { Send(ErrorReply(503, kNoPlace, kNoPlaceRetrySeconds)); }

// Waits for the first bytes of a request. A kept-alive connection may idle
// for ClientTimeout; its header is due from its first byte on.
void Session::AwaitRequest(bool header_timed) {
  Enter(Phase::kWaiting);
  if (buffer_.size() != 0) {
    if (!header_timed) stream_.expires_after(HeaderTimeout());
    ReadHeader();
    return;
  }
  stream_.async_read_some(buffer_.prepare(kMaxHeaderBytes),
                          [self = shared_from_this(), header_timed](beast::error_code ec, std::size_t got) {
                            if (self->Evicted()) return;
                            self->buffer_.commit(got);
                            if (self->Ended(ec)) return;
                            if (!header_timed) self->stream_.expires_after(self->HeaderTimeout());
                            self->ReadHeader();
                          });
}

void Session::ReadHeader() {
  Enter(Phase::kHeader);
  keep_alive_ = false;
  origin_.clear();
  parser_.emplace();
  parser_->body_limit(kMaxBodyBytes);
  parser_->header_limit(kMaxHeaderBytes);
  http::async_read_header(stream_, buffer_, *parser_,
                          [self = shared_from_this()](beast::error_code ec, std::size_t) { self->OnHeader(ec); });
}

void Session::OnHeader(beast::error_code ec) {
  if (Evicted() || Ended(ec)) return;
  if (ec) {
    Send(UnreadRequest(ec));
    return;
  }
  if (std::optional<Reply> refused = RefusedHeader(parser_->get())) {
    Send(std::move(*refused));
    return;
  }
  if (share_ == Share::kBeforeToken && CheckToken(parser_->get()) == Token::kGood) {
    if (!shared_->MakeRoom(Share::kTokenShown)) {
      Refuse();
      return;
    }
    Move(Share::kTokenShown);
  }
  Enter(Phase::kBody);
  stream_.expires_after(ClientTimeout());
  http::async_read(stream_, buffer_, *parser_,
                   [self = shared_from_this()](beast::error_code read, std::size_t) { self->OnRead(read); });
}

void Session::OnRead(beast::error_code ec) {
  if (Evicted() || Ended(ec)) return;
  if (ec) {
    Send(UnreadRequest(ec));
    return;
  }
  Enter(Phase::kHandling);
  stream_.expires_never();
  received_ = std::chrono::steady_clock::now();
  Handle(parser_->release());
}

// The client went, or sent nothing in time: the connection ends unanswered.
bool Session::Ended(beast::error_code ec) {
  if (ec != http::error::end_of_stream && ec != beast::error::timeout && ec != asio::error::operation_aborted &&
      ec != asio::error::connection_reset && ec != asio::error::eof) {
    return false;
  }
  beast::error_code ignored;
  stream_.socket().close(ignored);
  return true;
}

// Ends the connection after the answer. What the client still sends (the
// rest of a body refused as too large) is read and dropped for a while,
// so that closing does not reset the connection before the client has
// read the answer.
void Session::Close() {
  if (Evicted()) return;
  Enter(Phase::kClosing);
  beast::error_code ignored;
  stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
  stream_.expires_after(AnswerTimeout());
  Drain(0);
}

void Session::Drain(std::size_t drained) {
  constexpr std::size_t kMaxDrained = 4 * kMaxBodyBytes;
  stream_.async_read_some(asio::buffer(drain_),
                          [self = shared_from_this(), drained](beast::error_code ec, std::size_t got) {
                            if (self->Evicted()) return;
                            if (ec || drained + got > kMaxDrained) {
                              beast::error_code ignored;
                              self->stream_.socket().close(ignored);
                              return;
                            }
                            self->Drain(drained + got);
                          });
}

}  // namespace serve
