/*
 * Sends a finished answer under the answer's time limit, then closes the connection on an error or
 * when it is not kept alive, or else clears the flags of that answer and waits for the next
 * request.
 */
#include <boost/asio/buffer.hpp>
#include <boost/asio/write.hpp>

#include "http_session.h"

namespace serve {

namespace beast = boost::beast;

void Session::Write(std::shared_ptr<const std::string> bytes, bool keep_alive) {
  Enter(Phase::kWriting);
  stream_.expires_after(AnswerTimeout());
  // The buffer does not own its text: the handler's copies of bytes and self keep both alive until
  // the write ends.
  boost::asio::async_write(stream_, boost::asio::buffer(*bytes),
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
  page_ = preflight_ = unauthorized_ = false;
  allow_.clear();
  wait_.reset();
  stream_.expires_after(ClientTimeout());
  AwaitRequest(false);
}

}  // namespace serve
