#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <cstdio>
#include <sstream>

#include "http_session.h"
#include "kelvora_version.h"

namespace serve {

namespace beast = boost::beast;
namespace http = beast::http;

void Session::Send(Reply reply) {
  using Response = http::response<http::string_body>;
  Response response(static_cast<http::status>(reply.status), 11);
  response.set(http::field::server, "kelvora-serve/" KELVORA_VERSION);
  response.set(http::field::cache_control, "no-store");
  if (page_) {
    response.set(http::field::content_type, "text/html; charset=utf-8");
    response.set("Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'");
  } else if (!reply.body.empty()) {
    response.set(http::field::content_type, "application/json; charset=utf-8");
  }
  response.set("X-Content-Type-Options", "nosniff");
  if (!origin_.empty()) {
    response.set(http::field::access_control_allow_origin, origin_);
    response.set(http::field::vary, "Origin");
    if (preflight_) {
      response.set(http::field::access_control_allow_methods, "GET, POST");
      response.set(http::field::access_control_allow_headers, "Content-Type, Authorization");
      response.set(http::field::access_control_max_age, "600");
    }
  }
  if (reply.retry_after > 0) response.set(http::field::retry_after, std::to_string(reply.retry_after));
  if (reply.link_ms >= 0) {
    // From the request read whole to this answer, and the part of it spent
    // in the exchanges with the printer: what the service itself costs.
    const double total_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - received_).count();
    char timing[96];
    std::snprintf(timing, sizeof timing, "total;dur=%.3f, link;dur=%.3f", total_ms, reply.link_ms);
    response.set("Server-Timing", timing);
  }
  if (!allow_.empty()) response.set(http::field::allow, allow_);
  if (unauthorized_) response.set(http::field::www_authenticate, "Bearer");
  response.body() = std::move(reply.body);
  // An answer to a request that was not read whole ends the connection:
  // the rest of it would be taken for the next request.
  const bool whole = parser_ && parser_->is_done();
  response.keep_alive(keep_alive_ && whole);
  response.prepare_payload();
  // The bytes come from Beast's own serializer, so they are those its
  // asynchronous write of the message would send; writing them as one
  // buffer spares building that write for every buffer form the
  // serializer can yield, the largest build of the service.
  std::ostringstream bytes;
  bytes << response;
  Write(std::make_shared<const std::string>(bytes.str()), response.keep_alive());
}

}  // namespace serve
