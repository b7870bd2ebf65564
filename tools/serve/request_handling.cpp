/*
 * Checks and routes one HTTP request of a session and passes receipts to the desk. Handle tests
 * the Host, the Origin and the token before it looks at the path, so a request turned away there
 * reaches neither the desk nor the journal. A GET is answered at once; a POST goes through Submit,
 * where the desk's answer runs against a timer and Answer lets the first one through. The members
 * that describe the answer, such as allow_ or page_, are set before Send is called.
 */
#include <boost/asio/post.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/http/verb.hpp>

#include "http_session.h"
#include "json_writer.h"
#include "kelvora_version.h"
#include "status_page.h"
#include "utc_time.h"

namespace serve {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

namespace {

// Receipts the list and the page show at most.
constexpr std::size_t kRecentLimit = 500;
constexpr std::size_t kPageReceipts = 50;

// Compares without stopping at the first difference, so that the time of a
// refusal tells nothing of the token.
bool SameSecret(std::string_view given, std::string_view secret) {
  // An empty secret matches nothing. Without this line an empty token would match it, and the
  // modulo below would divide by zero.
  if (secret.empty()) return false;
  // Unequal lengths set a bit that the loop can't clear. Given "abab" against the secret "ab",
  // every byte matches as the secret repeats, but the result stays 1 and the token is refused.
  unsigned difference = given.size() == secret.size() ? 0u : 1u;
  for (std::size_t i = 0; i < given.size(); ++i) {
    difference |= static_cast<unsigned>(static_cast<unsigned char>(given[i]) ^
                                        static_cast<unsigned char>(secret[i % secret.size()]));
  }
  return difference == 0;
}

// A media type is matched whole and without regard to case, its parameters
// (charset=utf-8) aside: application/jsonp is another type.
bool IsJson(std::string_view content_type) {
  // With no semicolon, find gives npos and the whole text is kept. "Application/JSON ;
  // charset=utf-8" is cut to "Application/JSON" once the trailing space is gone.
  std::string_view type = content_type.substr(0, content_type.find(';'));
  while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.remove_suffix(1);
  return beast::iequals(beast::string_view(type.data(), type.size()), "application/json");
}

// The first pair with exactly this name counts: "sinceX=1&since=2" gives "2" for since. The value
// is a view into the query, not yet decoded, and is empty both for a missing name and for an empty
// value.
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
    // An escape needs two hex digits after the sign: "10%3A28" becomes "10:28", while the "%3"
    // that ends "5%3" is kept as it stands.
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

// The scheme's name is case-insensitive; the token is not.
Session::Token Session::CheckToken(const http::fields& fields) const {
  // A missing header and a wrong one are told apart only for the message; Handle answers 401 to
  // both.
  const auto authorization = fields.find(http::field::authorization);
  if (authorization == fields.end() || authorization->value().empty()) return Token::kMissing;
  const std::string_view given(authorization->value().data(), authorization->value().size());
  const std::size_t space = given.find(' ');
  if (space == std::string_view::npos || !beast::iequals(beast::string_view(given.data(), space), "Bearer")) {
    return Token::kWrong;
  }
  // Several spaces before the token are allowed. If nothing but spaces follows the scheme, the
  // npos test has to come first, because substr would throw.
  const std::size_t token = given.find_first_not_of(' ', space);
  return token != std::string_view::npos && SameSecret(given.substr(token), shared_->settings.token) ? Token::kGood
                                                                                                     : Token::kWrong;
}

// The whole text must match, port included: on port 8080 "localhost:8080" passes, and "localhost"
// alone does not. Extra addresses are also tried in brackets, the form an IPv6 address takes in a
// Host header.
bool Session::HostIsOurs(std::string_view host) const {
  const std::string port = ":" + std::to_string(shared_->port);
  if (host == "127.0.0.1" + port || host == "localhost" + port || host == "[::1]" + port) return true;
  for (const std::string& address : shared_->settings.extra_addresses) {
    if (host == address + port || host == "[" + address + "]" + port) return true;
  }
  return false;
}

// Compared exactly, so an allowed origin must be configured with its scheme and any port, just as
// the browser sends it.
bool Session::OriginAllowed(std::string_view origin) const {
  for (const std::string& allowed : shared_->settings.allowed_origins) {
    if (allowed == origin) return true;
  }
  return false;
}

void Session::Handle(Request request) {
  ++requests_;
  // The new number and the cleared flag together let Answer tell this request from earlier ones
  // whose answers may still come.
  answered_ = false;
  keep_alive_ = request.keep_alive();
  const std::string_view target(request.target().data(), request.target().size());
  const std::string_view path = target.substr(0, target.find('?'));
  // "/v1/receipts?since=x" splits into the path "/v1/receipts" and the query "since=x"; with no
  // question mark the query is empty.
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
    const bool own =
        HostIsOurs(value.substr(value.find("://") == std::string_view::npos ? 0 : value.find("://") + 3)) &&
        value.substr(0, 7) == "http://";
    if (!own && !OriginAllowed(value)) {
      Send(ErrorReply(403, "the origin " + std::string(value) +
                               " is not among the allowed origins of this service: nothing was sent"));
      return;
    }
    if (!own) origin_ = std::string(value);
  }
  // Answered before the token is checked, because a browser sends a preflight without the
  // Authorization header.
  if (request.method() == http::verb::options && !origin_.empty()) {
    Reply reply{204, "", 0};
    preflight_ = true;
    Send(std::move(reply));
    return;
  }
  if (needs_token_) {
    const Token token = CheckToken(request);
    if (token != Token::kGood) {
      unauthorized_ = true;
      Send(ErrorReply(401, token == Token::kMissing
                               ? "this address requires the service's token: Authorization: Bearer ..."
                               : "the token is wrong: nothing was sent"));
      return;
    }
  }

  constexpr std::string_view kReceipts = "/v1/receipts";
  if (path == "/") {
    if (request.method() != http::verb::get) return WrongMethod("GET");
    page_ = true;
    std::vector<ReceiptSummary> recent;
    const bool read = shared_->desk.Recent(std::nullopt, kPageReceipts, recent);
    std::string problem = shared_->desk.journal_problem();
    // A problem the desk already knows goes before the failed read. The page is sent with status
    // 200 either way and given the problem to show.
    if (!read && problem.empty()) problem = "the journal " + shared_->desk.journal().path() + " cannot be read";
    Send(Reply{200, StatusPage(recent, shared_->desk.com_port(), KELVORA_VERSION, problem), 0});
    return;
  }
  if (path == kReceipts) {
    if (request.method() == http::verb::get) {
      const std::string since_text = PercentDecoded(QueryValue(query, "since"));
      std::optional<int64_t> since;
      // An empty "since=" counts as none given and lists the latest receipts.
      if (!since_text.empty()) {
        int64_t milliseconds = 0;
        if (!ParseUtcTime(since_text, milliseconds)) {
          Send(ErrorReply(400, "since must be a time such as 2026-12-23T00:00:00Z or 2026-12-23T10:28:45.875Z"));
          return;
        }
        since = milliseconds;
      }
      std::vector<ReceiptSummary> recent;
      if (!shared_->desk.Recent(since, kRecentLimit, recent)) {
        Send(ErrorReply(500, "the journal " + shared_->desk.journal().path() + " cannot be read"));
        return;
      }
      std::string list = "[";
      for (const ReceiptSummary& summary : recent) {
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
    // A browser sends this type to another origin only after a preflight, whereas a plain text or
    // form body would go without one.
    if (!IsJson(content_type)) {
      Send(ErrorReply(415, "the body must be sent as Content-Type: application/json: nothing was sent"));
      return;
    }
    Submit(std::move(request.body()));
    return;
  }
  // The slash is part of the prefix, so "/v1/receiptsX" falls through to the 404 below.
  // "/v1/receipts/" gives an empty id, which IsValidId refuses. The id is not percent-decoded,
  // since the characters allowed in it need no escapes.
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

void Session::WrongMethod(std::string_view allowed) {
  allow_ = std::string(allowed);
  Send(ErrorReply(405, "method not allowed here; allowed: " + allow_));
}

void Session::Submit(std::string body) {
  PostReading post = ReadPost(body);
  // Copied before `post` is moved to the desk below; the timer needs it to look the receipt up.
  waiting_id_ = post.id;
  // Held by both callbacks, so the session outlives a connection that closes while its receipt is
  // printing.
  auto self = shared_from_this();
  // The answer that comes second, and one that comes after the connection
  // has moved on to its next request, is dropped.
  const uint64_t request = requests_;
  wait_.emplace(stream_.get_executor());
  wait_->expires_after(std::chrono::seconds(shared_->settings.answer_wait_seconds));
  wait_->async_wait([self, request](beast::error_code ec) {
    // Set when Answer cancels the timer because the desk's answer came first.
    if (ec) return;
    // Still waiting for the printer: the client is told where to ask.
    self->Answer(request, self->shared_->desk.Find(self->waiting_id_));
  });
  shared_->desk.Submit(std::move(post), UtcNow(), [self, request](Reply reply) {
    // The desk may call back before its Submit returns; posting puts the answer off until this
    // call has ended, and runs it on the stream's executor.
    asio::post(self->stream_.get_executor(),
               [self, request, reply = std::move(reply)]() mutable { self->Answer(request, std::move(reply)); });
  });
}

void Session::Answer(uint64_t request, Reply reply) {
  // If request 3 was answered by the timer and request 4 has begun, the printed answer for 3 finds
  // requests_ at 4 and is dropped. Before request 4 arrives, answered_ drops it.
  if (request != requests_ || answered_) return;
  answered_ = true;
  // A timer that has already expired can't be cancelled and its handler still runs without an
  // error; the test above then drops its answer.
  if (wait_) wait_->cancel();
  Send(std::move(reply));
}

}  // namespace serve
