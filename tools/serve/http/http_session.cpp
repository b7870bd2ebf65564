#include <boost/asio/buffer.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/read.hpp>

#include "http/http_session.h"

namespace serve {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr std::size_t kMaxHeaderBytes = 16 * 1024;
static_assert(kMaxHeaderBytes == 16 * 1024 && kMaxBodyBytes == 1024 * 1024, "the API's answers say 16 KiB and 1 MiB");

// A header that must not be read any further: which Host or Origin counts
// would be a guess, and a body in any coding but chunked would be taken for
// the next request.
std::optional<Unread> RefusedHeader(const http::fields& header) {
  for (const http::field field : {http::field::host, http::field::origin}) {
    if (header.count(field) > 1) {
      const beast::string_view name = http::to_string(field);
      return Unread{Unread::Kind::kRepeatedHeader, std::string_view(name.data(), name.size())};
    }
  }
  const auto coding = header.find(http::field::transfer_encoding);
  if (coding == header.end()) return std::nullopt;
  if (header.count(http::field::transfer_encoding) == 1 && beast::iequals(coding->value(), "chunked")) {
    return std::nullopt;
  }
  return Unread{Unread::Kind::kUnknownCoding, std::string_view(coding->value().data(), coding->value().size())};
}

// The answer to a request that cannot be read. A Content-Length over the
// limit is known from the header, a chunked body's size only as it comes.
ApiResponse UnreadRequest(beast::error_code ec) {
  if (ec == http::error::body_limit) return AnswerUnread({Unread::Kind::kBodyTooLarge, {}});
  if (ec == http::error::header_limit) return AnswerUnread({Unread::Kind::kHeaderTooLarge, {}});
  const std::string why = ec.message();
  return AnswerUnread({Unread::Kind::kNotHttp, why});
}

}  // namespace

void Session::Start() {
  // A new connection's header is due from the connect on: a connection
  // that sends nothing is the cheapest flood.
  stream_.expires_after(HeaderTimeout());
  AwaitRequest(true);
}

void Session::Refuse() { Send(AnswerUnread({Unread::Kind::kNoPlace, {}})); }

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
  if (const std::optional<Unread> refused = RefusedHeader(parser_->get())) {
    Send(AnswerUnread(*refused));
    return;
  }
  const auto authorization = parser_->get().find(http::field::authorization);
  if (share_ == Share::kBeforeToken && authorization != parser_->get().end() &&
      shared_->settings.shows_token(std::string_view(authorization->value().data(), authorization->value().size()))) {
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

void Session::Handle(Request request) {
  ++requests_;
  answered_ = false;
  keep_alive_ = request.keep_alive();
  head_ = request.method() == http::verb::head;
  ApiRequest asked = ApiRequestOf(request);
  asked.port = shared_->port;
  asked.needs_token = needs_token_;
  asked.received = received_;
  // The answer that comes second, and one that comes after the connection
  // has moved on to its next request, is dropped.
  const uint64_t taken = requests_;
  auto self = shared_from_this();
  Api::Answering answering = shared_->api.Answer(std::move(asked), [self, taken](ApiResponse response) {
    asio::post(self->stream_.get_executor(), [self, taken, response = std::move(response)]() mutable {
      self->Answer(taken, std::move(response));
    });
  });
  if (answering.now) {
    Send(std::move(*answering.now));
    return;
  }
  // Answered later, and soon: what the desk is asked takes no client's time.
  if (!answering.meanwhile) return;
  wait_.emplace(stream_.get_executor());
  wait_->expires_after(std::chrono::seconds(shared_->settings.answer_wait_seconds));
  wait_->async_wait([self, taken, meanwhile = std::move(answering.meanwhile)](beast::error_code ec) {
    if (ec) return;
    meanwhile([self, taken](ApiResponse response) { self->Answer(taken, std::move(response)); });
  });
}

void Session::Answer(uint64_t request, ApiResponse response) {
  if (request != requests_ || answered_) return;
  answered_ = true;
  if (wait_) wait_->cancel();
  Send(std::move(response));
}

void Session::Send(ApiResponse response) {
  // An answer to a request that was not read whole ends the connection:
  // the rest of it would be taken for the next request.
  const bool keep_alive = keep_alive_ && parser_ && parser_->is_done();
  Write(std::make_shared<const std::string>(MessageBytes(std::move(response), keep_alive, head_)), keep_alive);
}

void Session::Write(std::shared_ptr<const std::string> bytes, bool keep_alive) {
  Enter(Phase::kWriting);
  stream_.expires_after(AnswerTimeout());
  asio::async_write(stream_, asio::buffer(*bytes),
                    [self = shared_from_this(), bytes, keep_alive](beast::error_code ec, std::size_t) {
                      self->OnWritten(ec, keep_alive);
                    });
}

void Session::OnWritten(beast::error_code ec, bool keep_alive) {
  if (Evicted()) return;
  if (ec || !keep_alive) {
    Close();
    return;
  }
  wait_.reset();
  stream_.expires_after(ClientTimeout());
  AwaitRequest(false);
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
