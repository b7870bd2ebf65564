// The service's API: a request as the HTTP side has read it, to the
// response it gets, with its own status, headers and body. Routing, the
// Host, Origin and token checks, CORS and the shape of every answer live
// here; sockets, limits and time-outs do not (http_server.h), nor the queue
// and the journal (desk.h), whose outcomes become answers here alone.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/decision_token.h"
#include "desk/desk.h"
#include "platform/utc_time.h"

namespace serve {

enum class Method : uint8_t { kGet, kPost, kOptions, kOther };

// A request read whole. The views lie within what the HTTP side keeps until
// Api::Answer returns.
struct ApiRequest {
  Method method = Method::kGet;
  std::string_view target{};
  std::string_view host{};  // empty when none came
  std::optional<std::string_view> origin{};
  std::string_view authorization{};  // empty when none came
  std::string_view content_type{};   // empty when none came
  std::string_view accept_language{};  // empty when none came: the pages' language
  // What a browser says of the request's source (Sec-Fetch-Site, -Mode,
  // -Dest); empty when none came, as from a POS program or curl.
  struct FetchMetadata {
    std::string_view site{};
    std::string_view mode{};
    std::string_view dest{};
  } fetch{};
  std::string body{};
  // The port it came on, and whether through an added address, which
  // requires the token.
  uint16_t port = 0;
  bool needs_token = false;
  // When it was read whole: Server-Timing counts from here.
  std::chrono::steady_clock::time_point received{};
};

// An answer: the HTTP side adds only what frames the message on its
// connection (Content-Length, Connection: close).
struct ApiResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // in the order they are sent
  std::string body;
};

// What a request is answered with before it could be read whole, or that
// the HTTP side would not take.
struct Unread {
  enum class Kind : uint8_t {
    kRepeatedHeader,  // `detail` names the header that came twice (Host, Origin)
    kUnknownCoding,   // `detail` is the Transfer-Encoding that is not chunked
    kBodyTooLarge,
    kHeaderTooLarge,
    kNotHttp,  // `detail` says why
    kNoPlace,  // every connection the service may serve is answering
  };
  Kind kind = Kind::kNotHttp;
  std::string_view detail;
};
ApiResponse AnswerUnread(const Unread& unread);

// Every method and path the API routes, `{id}` standing for a receipt's id,
// as openapi.yaml writes them.
std::vector<std::pair<Method, std::string_view>> Routes();

struct ApiSettings {
  // Addresses listened on beside 127.0.0.1, which Host may name.
  std::vector<std::string> extra_addresses;
  std::vector<std::string> allowed_origins;
  std::string token;
};

// The API's one clock, which the tests give fixed: a steady reading, which
// measures Server-Timing and the age of the confirmation pages' tokens, and
// the wall's, in UTC as the answers write it, for when a receipt was
// received and a decision taken.
struct ApiClock {
  std::function<std::chrono::steady_clock::time_point()> steady = &std::chrono::steady_clock::now;
  std::function<std::string()> wall = &UtcNow;
};

class Api {
 public:
  using Clock = ApiClock;

  Api(Desk& desk, ApiSettings settings, Clock clock = {});

  // Whether an Authorization header's value (empty: none) shows the token.
  bool ShowsToken(std::string_view authorization) const;
  // The same as a predicate for the HTTP side, holding the token itself:
  // it outlives no API and asks none.
  std::function<bool(std::string_view authorization)> TokenShown() const;

  // How a request is answered: at once (`now`), or once the desk has done
  // with it, through `later`, which is called once on the io_context's
  // loop and may be called before Answer returns. For a POST, `meanwhile`
  // then gives the answer for a client that can wait no longer, where the
  // receipt stands, to the handler it is called with.
  struct Answering {
    std::optional<ApiResponse> now;
    std::function<void(std::function<void(ApiResponse)>)> meanwhile;
  };
  Answering Answer(ApiRequest request, std::function<void(ApiResponse)> later);

 private:
  bool HostIsOurs(std::string_view host, uint16_t port) const;
  bool OriginAllowed(std::string_view origin) const;

  Desk& desk_;
  const ApiSettings settings_;
  const Clock clock_;
  DecisionTokens tokens_;
};

}  // namespace serve
