#include "http/http_server.h"

#include "http/http_session.h"
#include "service/serve_settings.h"

namespace serve {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

namespace {

// The places of each share, by Share. Together they keep a flood of
// connections from taking every handle of the process, the journal's and
// the port's among them.
constexpr std::array<std::size_t, kShares> kPlaces = {
    192,  // 127.0.0.1: the POS and whatever else runs on the till
    16,   // an added address, until a request has shown the token
    32,   // an added address, once a request has shown it
    16,   // told 503 and closed
};

std::size_t Index(Share share) { return static_cast<std::size_t>(share); }

// Which connection gives way first when a share is full: one already
// answered, then one stalled part-way through a header (a flood of
// half-sent requests), then whichever of the others has stood longest
// where it is. A POS sends its request as it connects and is read at once,
// so it is never the one that has stood longest; an idle kept-alive
// connection soon is, and its client expects an idle connection to be
// closed. A request being answered never gives way: its outcome comes
// from the printer.
int YieldRank(Phase phase) {
  switch (phase) {
    case Phase::kClosing:
      return 0;
    case Phase::kHeader:
      return 1;
    case Phase::kWaiting:
    case Phase::kBody:
    case Phase::kWriting:
      return 2;
    case Phase::kHandling:
      break;
  }
  return -1;
}

void Admit(const std::shared_ptr<HttpServer::Shared>& shared, tcp::socket socket, bool needs_token) {
  const Share share = needs_token ? Share::kBeforeToken : Share::kLoopback;
  if (shared->MakeRoom(share)) {
    std::make_shared<Session>(std::move(socket), shared, needs_token, share)->Start();
  } else if (shared->MakeRoom(Share::kRefusal)) {
    // Every place holds a request being answered: the client is told so
    // rather than reset.
    std::make_shared<Session>(std::move(socket), shared, needs_token, Share::kRefusal)->Refuse();
  }
}

void Accept(const std::shared_ptr<HttpServer::Shared>& shared, tcp::acceptor& acceptor, bool needs_token) {
  acceptor.async_accept([shared, &acceptor, needs_token](beast::error_code ec, tcp::socket socket) {
    if (ec == asio::error::operation_aborted) return;
    if (!ec) Admit(shared, std::move(socket), needs_token);
    Accept(shared, acceptor, needs_token);
  });
}

}  // namespace

bool HttpServer::Shared::MakeRoom(Share share) {
  if (held[Index(share)] < kPlaces[Index(share)]) return true;
  Session* yielding = nullptr;
  for (Session* session : sessions) {
    if (session->share() != share || YieldRank(session->phase()) < 0) continue;
    if (yielding == nullptr || std::pair(YieldRank(session->phase()), session->since()) <
                                   std::pair(YieldRank(yielding->phase()), yielding->since())) {
      yielding = session;
    }
  }
  if (yielding == nullptr) return false;
  yielding->Evict();
  return true;
}

Session::Session(tcp::socket socket, std::shared_ptr<HttpServer::Shared> shared, bool needs_token, Share share)
    : stream_(std::move(socket)), shared_(std::move(shared)), needs_token_(needs_token), share_(share) {
  ++shared_->held[Index(share_)];
  listed_ = shared_->sessions.insert(shared_->sessions.end(), this);
}

Session::~Session() {
  Release();
  shared_->sessions.erase(listed_);
}

void Session::Release() {
  if (share_ == Share::kNone) return;
  --shared_->held[Index(share_)];
  share_ = Share::kNone;
}

void Session::Move(Share share) {
  Release();
  share_ = share;
  ++shared_->held[Index(share_)];
}

void Session::Evict() {
  Release();
  // Its pending read, write or wait ends with operation_aborted, and the
  // session with it.
  stream_.close();
}

HttpServer::HttpServer(asio::io_context& io, Api& api, HttpSettings settings)
    : shared_(std::make_shared<Shared>(io, api, std::move(settings))) {}

HttpServer::~HttpServer() {
  for (auto& acceptor : shared_->acceptors) {
    beast::error_code ignored;
    acceptor->close(ignored);
  }
}

bool HttpServer::Listen(std::string& error) {
  std::vector<std::string> addresses{kDefaultAddress};
  addresses.insert(addresses.end(), shared_->settings.extra_addresses.begin(), shared_->settings.extra_addresses.end());
  uint16_t port = shared_->settings.port;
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
