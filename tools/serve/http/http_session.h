// One connection of the HTTP side and the state all connections share.
// Private to the server: http_server.cpp listens, accepts and keeps each
// share's places; http_session.cpp runs a connection, from reading a
// request through handing it to the API to writing its answer and ending;
// http_message.cpp turns a Beast message into the API's request and the
// API's response into bytes, a large build of Beast's templates of its own.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/fields.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/api.h"
#include "http/http_server.h"

namespace serve {

// The places a connection may hold. The added addresses never take the
// loopback's, where the POS is, and a connection on them holds one of the
// fewer places kept for those that have not shown the token until one of
// its requests shows it. A refusal is a connection told 503 and closed.
enum class Share : uint8_t { kLoopback, kBeforeToken, kTokenShown, kRefusal, kNone };
inline constexpr std::size_t kShares = static_cast<std::size_t>(Share::kNone);

// Where a connection stands, which decides whether it gives way to a
// newcomer when its share is full (http_server.cpp).
enum class Phase : uint8_t {
  kWaiting,   // nothing of a request yet: new, or idle between requests
  kHeader,    // part of a header came
  kBody,      // the header came whole; the body is being read
  kHandling,  // the request is being answered
  kWriting,   // its answer is being written
  kClosing,   // answered; what still comes is read and dropped
};

class Session;

struct HttpServer::Shared {
  Shared(boost::asio::io_context& io_context, Api& service_api, HttpSettings http_settings)
      : io(io_context), api(service_api), settings(std::move(http_settings)) {}

  // A place in `share` for a newcomer: a free one, or the place of the
  // connection that loses least by ending. False when none may end.
  bool MakeRoom(Share share);

  boost::asio::io_context& io;
  Api& api;
  const HttpSettings settings;
  std::vector<std::unique_ptr<boost::asio::ip::tcp::acceptor>> acceptors;
  uint16_t port = 0;
  std::array<std::size_t, kShares> held{};  // places taken in each share
  std::list<Session*> sessions;             // every connection still open or ending
};

using Request = boost::beast::http::request<boost::beast::http::string_body>;

// http_message.cpp: the API's view of `request`, which lies within it.
ApiRequest ApiRequestOf(Request& request);
// The bytes of `response` as Beast's serializer writes them: those its
// asynchronous write of the message would send, with Content-Length and,
// unless `keep_alive`, Connection: close. The answer to a HEAD request is
// its header alone: a client reads no body after it, so a body's bytes would
// be taken for the start of the next answer.
std::string MessageBytes(ApiResponse response, bool keep_alive, bool head);

class Session : public std::enable_shared_from_this<Session> {
 public:
  // http_server.cpp: the place the connection holds in `share`, taken here.
  Session(boost::asio::ip::tcp::socket socket, std::shared_ptr<HttpServer::Shared> shared, bool needs_token,
          Share share);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  Share share() const { return share_; }
  Phase phase() const { return phase_; }
  std::chrono::steady_clock::time_point since() const { return since_; }
  // Ends the connection for a newcomer: its place is free at once.
  void Evict();

  void Start();
  // Answers 503 without reading the request, and closes.
  void Refuse();

 private:
  std::chrono::milliseconds ClientTimeout() const {
    return std::chrono::seconds(shared_->settings.client_timeout_seconds);
  }
  // A header is a few hundred bytes that a client sends as it connects: on
  // the loopback it comes at once, over a network within a round trip, or
  // two lost segments sent again (3 s). ClientTimeout is for what may be
  // long or slow, a body and an answer; a client holds a place for less
  // without even a header.
  std::chrono::milliseconds HeaderTimeout() const {
    return std::min(std::chrono::milliseconds(3000), ClientTimeout() / 2);
  }
  // A refusal's answer and the reading of what its client still sends are
  // held to the header's time: it is one of a flood.
  std::chrono::milliseconds AnswerTimeout() const {
    return share_ == Share::kRefusal ? HeaderTimeout() : ClientTimeout();
  }
  void Enter(Phase phase) {
    phase_ = phase;
    since_ = std::chrono::steady_clock::now();
  }
  bool Evicted() const { return share_ == Share::kNone; }
  // http_server.cpp
  void Release();
  void Move(Share share);

  void AwaitRequest(bool header_timed);
  void ReadHeader();
  void OnHeader(boost::beast::error_code ec);
  void OnRead(boost::beast::error_code ec);
  bool Ended(boost::beast::error_code ec);
  void Close();
  void Drain(std::size_t drained);

  void Handle(Request request);
  // A POST's answer, from the API or when the client can wait no longer:
  // the one that comes second, and one for an earlier request, is dropped.
  void Answer(uint64_t request, ApiResponse response);
  void Send(ApiResponse response);
  void Write(std::shared_ptr<const std::string> bytes, bool keep_alive);
  void OnWritten(boost::beast::error_code ec, bool keep_alive);

  boost::beast::tcp_stream stream_;
  boost::beast::flat_buffer buffer_;
  std::array<char, 16384> drain_{};
  std::optional<boost::beast::http::request_parser<boost::beast::http::string_body>> parser_;
  std::shared_ptr<HttpServer::Shared> shared_;
  const bool needs_token_;
  Share share_;
  Phase phase_ = Phase::kWaiting;
  std::chrono::steady_clock::time_point since_ = std::chrono::steady_clock::now();
  std::list<Session*>::iterator listed_;
  std::optional<boost::asio::steady_timer> wait_;
  std::chrono::steady_clock::time_point received_;
  bool keep_alive_ = false;
  bool head_ = false;  // the request being answered is a HEAD
  bool answered_ = false;
  uint64_t requests_ = 0;  // requests taken on this connection
};

}  // namespace serve
