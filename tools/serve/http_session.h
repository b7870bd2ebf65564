// One connection of the HTTP side and the state all connections share.
// Private to the server: its parts live in their own files, because reading
// a request and writing an answer are each a large build of Beast's
// templates; request_reading.cpp reads a request and ends the connection,
// request_handling.cpp decides the answer, answer_building.cpp makes its
// bytes, answer_writing.cpp writes them, and http_server.cpp listens and
// accepts.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http_server.h"
#include "print_desk.h"
#include "serve_settings.h"

namespace serve {

struct HttpServer::Shared {
  boost::asio::io_context& io;
  PrintDesk& desk;
  ServeSettings settings;
  std::vector<std::unique_ptr<boost::asio::ip::tcp::acceptor>> acceptors;
  uint16_t port = 0;
  std::size_t connections = 0;
};

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(boost::asio::ip::tcp::socket socket, std::shared_ptr<HttpServer::Shared> shared, bool needs_token)
      : stream_(std::move(socket)), shared_(std::move(shared)), needs_token_(needs_token) {
    ++shared_->connections;
  }
  ~Session() { --shared_->connections; }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  void Start() { Read(); }

 private:
  using Request = boost::beast::http::request<boost::beast::http::string_body>;

  std::chrono::seconds ClientTimeout() const { return std::chrono::seconds(shared_->settings.client_timeout_seconds); }

  // request_reading.cpp
  void Read();
  void OnRead(boost::beast::error_code ec);
  void Close();
  void Drain(std::size_t drained);

  // request_handling.cpp
  bool HostIsOurs(std::string_view host) const;
  bool OriginAllowed(std::string_view origin) const;
  void Handle(Request request);
  void WrongMethod(std::string_view allowed);
  void Submit(std::string body);
  void Answer(uint64_t request, Reply reply);

  // answer_building.cpp
  void Send(Reply reply);
  // answer_writing.cpp
  void Write(std::shared_ptr<const std::string> bytes, bool keep_alive);
  void OnWritten(boost::beast::error_code ec, bool keep_alive);

  boost::beast::tcp_stream stream_;
  boost::beast::flat_buffer buffer_;
  std::array<char, 16384> drain_{};
  std::optional<boost::beast::http::request_parser<boost::beast::http::string_body>> parser_;
  std::shared_ptr<HttpServer::Shared> shared_;
  const bool needs_token_;
  std::optional<boost::asio::steady_timer> wait_;
  std::chrono::steady_clock::time_point received_;
  std::string waiting_id_;
  std::string origin_;
  std::string allow_;
  bool keep_alive_ = false;
  bool page_ = false;
  bool preflight_ = false;
  bool unauthorized_ = false;
  bool answered_ = false;
  uint64_t requests_ = 0;  // requests taken on this connection
};

}  // namespace serve
