#include "http_server.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <array>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <optional>

#include "json_writer.h"
#include "kelvora_version.h"
#include "status_page.h"

namespace serve {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

// Receipts the list and the page show at most.
constexpr std::size_t kRecentLimit = 500;
constexpr std::size_t kPageReceipts = 50;
constexpr std::size_t kMaxHeaderBytes = 16 * 1024;
constexpr std::size_t kMaxConnections = 256;

// Compares without stopping at the first difference, so that the time of a
// refusal tells nothing of the token.
bool SameSecret(std::string_view given, std::string_view secret) {
  if (secret.empty()) return false;
  unsigned difference = given.size() == secret.size() ? 0u : 1u;
  for (std::size_t i = 0; i < given.size(); ++i) {
    difference |= static_cast<unsigned>(static_cast<unsigned char>(given[i]) ^
                                        static_cast<unsigned char>(secret[i % secret.size()]));
  }
  return difference == 0;
}

std::string_view QueryValue(std::string_view query, std::string_view name) {
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    if (pair.substr(0, name.size()) == name && pair.size() > name.size() && pair[name.size()] == '=') {
      return pair.substr(name.size() + 1);
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return {};
}

// "%3A" and the like in a query value: a time holds colons.
std::string PercentDecoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto hex = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
      i += 2;
    } else {
      out += text[i] == '+' ? ' ' : text[i];
    }
  }
  return out;
}

}  // namespace

std::string UtcNow() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm utc{};
#if defined(_WIN32)
  gmtime_s(&utc, &seconds);
#else
  gmtime_r(&seconds, &utc);
#endif
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
  char full[40];
  std::snprintf(full, sizeof full, "%s.%03dZ", text, static_cast<int>(millis));
  return full;
}

struct HttpServer::Shared {
  asio::io_context& io;
  PrintDesk& desk;
  ServeSettings settings;
  std::vector<std::unique_ptr<tcp::acceptor>> acceptors;
  uint16_t port = 0;
  std::size_t connections = 0;
};

namespace {

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, std::shared_ptr<HttpServer::Shared> shared, bool needs_token)
      : stream_(std::move(socket)), shared_(std::move(shared)), needs_token_(needs_token) {
    ++shared_->connections;
  }
  ~Session() { --shared_->connections; }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  void Start() { Read(); }

 private:
  using Request = http::request<http::string_body>;
  using Response = http::response<http::string_body>;

  std::chrono::seconds ClientTimeout() const { return std::chrono::seconds(shared_->settings.client_timeout_seconds); }

  void Read() {
    parser_.emplace();
    parser_->body_limit(kMaxBodyBytes);
    parser_->header_limit(kMaxHeaderBytes);
    stream_.expires_after(ClientTimeout());
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code ec, std::size_t) { self->OnRead(ec); });
  }

  void OnRead(beast::error_code ec) {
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

  bool HostIsOurs(std::string_view host) const {
    const std::string port = ":" + std::to_string(shared_->port);
    if (host == "127.0.0.1" + port || host == "localhost" + port || host == "[::1]" + port) return true;
    for (const std::string& address : shared_->settings.extra_addresses) {
      if (host == address + port || host == "[" + address + "]" + port) return true;
    }
    return false;
  }

  bool OriginAllowed(std::string_view origin) const {
    for (const std::string& allowed : shared_->settings.allowed_origins) {
      if (allowed == origin) return true;
    }
    return false;
  }

  void Handle(Request request) {
    ++requests_;
    answered_ = false;
    keep_alive_ = request.keep_alive();
    const std::string_view target(request.target().data(), request.target().size());
    const std::string_view path = target.substr(0, target.find('?'));
    const std::string_view query = path.size() < target.size() ? target.substr(path.size() + 1) : std::string_view{};
    const auto origin = request.find(http::field::origin);

    // A page of another site that the browser points here, by its address
    // or by a name of its own that resolves to the loopback.
    const auto host = request.find(http::field::host);
    if (host == request.end() || !HostIsOurs(std::string_view(host->value().data(), host->value().size()))) {
      Send(ErrorReply(421, "the Host header does not name this service: nothing was sent"));
      return;
    }
    if (origin != request.end()) {
      const std::string_view value(origin->value().data(), origin->value().size());
      const bool own = HostIsOurs(value.substr(value.find("://") == std::string_view::npos ? 0 : value.find("://") + 3)) &&
                       value.substr(0, 7) == "http://";
      if (!own && !OriginAllowed(value)) {
        Send(ErrorReply(403, "the origin " + std::string(value) +
                                 " is not among the allowed origins of this service: nothing was sent"));
        return;
      }
      if (!own) origin_ = std::string(value);
    }
    if (request.method() == http::verb::options && !origin_.empty()) {
      Reply reply{204, "", 0};
      preflight_ = true;
      Send(std::move(reply));
      return;
    }
    if (needs_token_) {
      const auto authorization = request.find(http::field::authorization);
      const std::string_view given =
          authorization == request.end()
              ? std::string_view{}
              : std::string_view(authorization->value().data(), authorization->value().size());
      constexpr std::string_view kBearer = "Bearer ";
      if (given.substr(0, kBearer.size()) != kBearer ||
          !SameSecret(given.substr(kBearer.size()), shared_->settings.token)) {
        unauthorized_ = true;
        Send(ErrorReply(401, given.empty() ? "this address requires the service's token: Authorization: Bearer ..."
                                           : "the token is wrong: nothing was sent"));
        return;
      }
    }

    constexpr std::string_view kReceipts = "/v1/receipts";
    if (path == "/") {
      if (request.method() != http::verb::get) return WrongMethod("GET");
      page_ = true;
      const std::vector<ReceiptSummary> recent = shared_->desk.Recent({}, kPageReceipts);
      Send(Reply{200, StatusPage(recent, shared_->desk.com_port(), KELVORA_VERSION), 0});
      return;
    }
    if (path == kReceipts) {
      if (request.method() == http::verb::get) {
        const std::string since = PercentDecoded(QueryValue(query, "since"));
        std::string list = "[";
        for (const ReceiptSummary& summary : shared_->desk.Recent(since, kRecentLimit)) {
          if (list.size() > 1) list += ",";
          list += JsonObject()
                      .String("id", summary.id)
                      .String("state", StateName(summary.state))
                      .String("received", summary.time)
                      .Done();
        }
        Send(Reply{200, JsonObject().Raw("receipts", list + "]").Done(), 0});
        return;
      }
      if (request.method() != http::verb::post) return WrongMethod("GET, POST");
      const auto type = request.find(http::field::content_type);
      const std::string_view content_type =
          type == request.end() ? std::string_view{} : std::string_view(type->value().data(), type->value().size());
      if (content_type.substr(0, 16) != "application/json") {
        Send(ErrorReply(415, "the body must be sent as Content-Type: application/json: nothing was sent"));
        return;
      }
      Submit(std::move(request.body()));
      return;
    }
    if (path.substr(0, kReceipts.size() + 1) == std::string(kReceipts) + "/") {
      if (request.method() != http::verb::get) return WrongMethod("GET");
      const std::string id(path.substr(kReceipts.size() + 1));
      if (!IsValidId(id)) {
        Send(ErrorReply(404, "no receipt has such an id: an id is 1 to 64 characters of A-Z a-z 0-9 . _ -"));
        return;
      }
      Send(shared_->desk.Find(id));
      return;
    }
    Send(ErrorReply(404, "unknown path; the API is POST /v1/receipts, GET /v1/receipts, GET /v1/receipts/{id}"));
  }

  void WrongMethod(std::string_view allowed) {
    allow_ = std::string(allowed);
    Send(ErrorReply(405, "method not allowed here; allowed: " + allow_));
  }

  void Submit(std::string body) {
    PostReading post = ReadPost(body);
    waiting_id_ = post.id;
    auto self = shared_from_this();
    // The answer that comes second, and one that comes after the connection
    // has moved on to its next request, is dropped.
    const uint64_t request = requests_;
    wait_.emplace(stream_.get_executor());
    wait_->expires_after(std::chrono::seconds(shared_->settings.answer_wait_seconds));
    wait_->async_wait([self, request](beast::error_code ec) {
      if (ec) return;
      // Still waiting for the printer: the client is told where to ask.
      self->Answer(request, self->shared_->desk.Find(self->waiting_id_));
    });
    shared_->desk.Submit(std::move(post), UtcNow(), [self, request](Reply reply) {
      asio::post(self->stream_.get_executor(), [self, request, reply = std::move(reply)]() mutable {
        self->Answer(request, std::move(reply));
      });
    });
  }

  void Answer(uint64_t request, Reply reply) {
    if (request != requests_ || answered_) return;
    answered_ = true;
    if (wait_) wait_->cancel();
    Send(std::move(reply));
  }

  void Send(Reply reply) {
    auto response = std::make_shared<Response>(static_cast<http::status>(reply.status), 11);
    response->set(http::field::server, "kelvora-serve/" KELVORA_VERSION);
    response->set(http::field::cache_control, "no-store");
    if (page_) {
      response->set(http::field::content_type, "text/html; charset=utf-8");
      response->set("Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'");
    } else if (!reply.body.empty()) {
      response->set(http::field::content_type, "application/json; charset=utf-8");
    }
    response->set("X-Content-Type-Options", "nosniff");
    if (!origin_.empty()) {
      response->set(http::field::access_control_allow_origin, origin_);
      response->set(http::field::vary, "Origin");
      if (preflight_) {
        response->set(http::field::access_control_allow_methods, "GET, POST");
        response->set(http::field::access_control_allow_headers, "Content-Type, Authorization");
        response->set(http::field::access_control_max_age, "600");
      }
    }
    if (reply.retry_after > 0) response->set(http::field::retry_after, std::to_string(reply.retry_after));
    if (reply.link_ms >= 0) {
      // From the request read whole to this answer, and the part of it spent
      // in the exchanges with the printer: what the service itself costs.
      const double total_ms =
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - received_).count();
      char timing[96];
      std::snprintf(timing, sizeof timing, "total;dur=%.3f, link;dur=%.3f", total_ms, reply.link_ms);
      response->set("Server-Timing", timing);
    }
    if (!allow_.empty()) response->set(http::field::allow, allow_);
    if (unauthorized_) response->set(http::field::www_authenticate, "Bearer");
    response->body() = std::move(reply.body);
    // An answer to a request that was not read whole ends the connection:
    // the rest of it would be taken for the next request.
    const bool whole = parser_ && parser_->is_done();
    response->keep_alive(keep_alive_ && whole);
    response->prepare_payload();
    stream_.expires_after(ClientTimeout());
    http::async_write(stream_, *response,
                      [self = shared_from_this(), response](beast::error_code ec, std::size_t) {
                        self->OnWritten(ec, response->keep_alive());
                      });
  }

  void OnWritten(beast::error_code ec, bool keep_alive) {
    if (ec || !keep_alive) {
      Close();
      return;
    }
    page_ = preflight_ = unauthorized_ = false;
    allow_.clear();
    wait_.reset();
    Read();
  }

  // Ends the connection after the answer. What the client still sends (the
  // rest of a body refused as too large) is read and dropped for a while,
  // so that closing does not reset the connection before the client has
  // read the answer.
  void Close() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream_.expires_after(ClientTimeout());
    Drain(0);
  }

  void Drain(std::size_t drained) {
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

  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::array<char, 16384> drain_{};
  std::optional<http::request_parser<http::string_body>> parser_;
  std::shared_ptr<HttpServer::Shared> shared_;
  const bool needs_token_;
  std::optional<asio::steady_timer> wait_;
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

void Accept(const std::shared_ptr<HttpServer::Shared>& shared, tcp::acceptor& acceptor, bool needs_token) {
  acceptor.async_accept([shared, &acceptor, needs_token](beast::error_code ec, tcp::socket socket) {
    if (ec == asio::error::operation_aborted) return;
    // A flood of connections must not take every handle of the process,
    // the journal's and the port's among them: one over the limit is closed.
    if (!ec && shared->connections < kMaxConnections) {
      std::make_shared<Session>(std::move(socket), shared, needs_token)->Start();
    }
    Accept(shared, acceptor, needs_token);
  });
}

}  // namespace

HttpServer::HttpServer(asio::io_context& io, PrintDesk& desk, const ServeSettings& settings)
    : shared_(std::make_shared<Shared>(Shared{io, desk, settings, {}, 0, 0})) {}

HttpServer::~HttpServer() {
  for (auto& acceptor : shared_->acceptors) {
    beast::error_code ignored;
    acceptor->close(ignored);
  }
}

bool HttpServer::Listen(std::string& error) {
  std::vector<std::string> addresses{kDefaultAddress};
  addresses.insert(addresses.end(), shared_->settings.extra_addresses.begin(), shared_->settings.extra_addresses.end());
  uint16_t port = shared_->settings.http_port;
  for (std::size_t k = 0; k < addresses.size(); ++k) {
    beast::error_code ec;
    const asio::ip::address address = asio::ip::make_address(addresses[k], ec);
    if (ec) {
      error = addresses[k] + " is not an IP address";
      return false;
    }
    auto acceptor = std::make_unique<tcp::acceptor>(shared_->io);
    const tcp::endpoint endpoint(address, port);
    acceptor->open(endpoint.protocol(), ec);
#if !defined(_WIN32)
    // A restarted service takes its port back at once. Not on Windows, where
    // the option would let a second service bind the same port beside it.
    if (!ec) acceptor->set_option(asio::socket_base::reuse_address(true), ec);
#endif
    if (!ec) acceptor->bind(endpoint, ec);
    if (!ec) acceptor->listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
      error = "cannot listen on " + addresses[k] + ":" + std::to_string(port) + ": " + ec.message();
      return false;
    }
    // The added addresses share the port the first one got.
    port = acceptor->local_endpoint().port();
    shared_->acceptors.push_back(std::move(acceptor));
  }
  shared_->port = port;
  for (std::size_t k = 0; k < shared_->acceptors.size(); ++k) Accept(shared_, *shared_->acceptors[k], k > 0);
  return true;
}

uint16_t HttpServer::port() const { return shared_->port; }

}  // namespace serve
