#include "http_server.h"


#include "http_session.h"

namespace serve {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

namespace {

constexpr std::size_t kMaxConnections = 256;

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
