#include <boost/beast/http/field.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/verb.hpp>
#include <boost/beast/http/write.hpp>
#include <sstream>

#include "http/http_session.h"

namespace serve {

namespace beast = boost::beast;
namespace http = beast::http;

namespace {

Method MethodOf(http::verb verb) {
  switch (verb) {
    case http::verb::get: return Method::kGet;
    case http::verb::post: return Method::kPost;
    case http::verb::options: return Method::kOptions;
    default: return Method::kOther;
  }
}

std::string_view View(beast::string_view text) { return {text.data(), text.size()}; }

std::string_view ValueOf(const Request& request, http::field field) {
  const auto found = request.find(field);
  return found == request.end() ? std::string_view{} : View(found->value());
}

// A header that Beast has no field of its own for.
std::string_view ValueOf(const Request& request, beast::string_view name) {
  const auto found = request.find(name);
  return found == request.end() ? std::string_view{} : View(found->value());
}

}  // namespace

ApiRequest ApiRequestOf(Request& request) {
  ApiRequest asked;
  asked.method = MethodOf(request.method());
  asked.target = View(request.target());
  asked.host = ValueOf(request, http::field::host);
  if (const auto origin = request.find(http::field::origin); origin != request.end()) {
    asked.origin = View(origin->value());
  }
  asked.authorization = ValueOf(request, http::field::authorization);
  asked.content_type = ValueOf(request, http::field::content_type);
  asked.accept_language = ValueOf(request, http::field::accept_language);
  asked.fetch = {ValueOf(request, "Sec-Fetch-Site"), ValueOf(request, "Sec-Fetch-Mode"),
                 ValueOf(request, "Sec-Fetch-Dest")};
  asked.body = std::move(request.body());
  return asked;
}

std::string MessageBytes(ApiResponse response, bool keep_alive, bool head) {
  http::response<http::string_body> message(static_cast<http::status>(response.status), 11);
  for (const auto& [name, value] : response.headers) message.set(name, value);
  message.body() = std::move(response.body);
  message.keep_alive(keep_alive);
  message.prepare_payload();
  // A 204 has no body and, by HTTP/1.1, no Content-Length either.
  if (message.result() == http::status::no_content) message.erase(http::field::content_length);
  // Writing the serializer's bytes as one buffer spares building Beast's
  // asynchronous write for every buffer form the serializer can yield, the
  // largest build of the service.
  std::ostringstream bytes;
  if (head) {
    bytes << message.base();
  } else {
    bytes << message;
  }
  return bytes.str();
}

}  // namespace serve
