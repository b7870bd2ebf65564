/*
 * Checks what the HTTP API answers, with no socket, journal or printer behind it. A case builds a
 * request, Ask hands it to the Api under test, and status, headers and body are compared, JSON as
 * whole strings and pages by the parts they must show. Behind the Api stands a scripted desk that
 * returns preset outcomes and notes what it was asked, so a case can also prove that it was not
 * asked. Table rows reset the desk, but the Api lives for a whole test: a decision by form needs a
 * token from an earlier confirmation page.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <chrono>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/api.h"
#include "api/api_page.h"
#include "kelvora_version.h"
#include "platform/utc_time.h"

namespace serve {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;
using Clock = std::chrono::steady_clock;

// Ask fills this in as the port the request came in on, and kHost and the service's own origins in
// the rows must name the same one, so they change together.
constexpr uint16_t kPort = 8471;
constexpr const char* kHost = "127.0.0.1:8471";
// Sixteen characters, the last one a letter, so that rows can vary it by case, by one character
// more and by one less.
constexpr const char* kToken = "0123456789abcdef";
constexpr const char* kAllowed = "https://pos.example";
// A web POS on this computer, on a port of its own: allowed to print, not
// to settle.
constexpr const char* kLocalApplication = "http://localhost:3000";
// A fixed point on the steady clock. Ask stamps it on each request as the time it was read, and
// kAnswered lies 250 ms later, which is where total;dur=250.000 in the Server-Timing header comes
// from.
const Clock::time_point kReceived{std::chrono::seconds(100)};
// The clock reads 250 ms after the request was read whole.
const Clock::time_point kAnswered = kReceived + std::chrono::milliseconds(250);
// What the API's wall clock reads.
constexpr const char* kWall = "2026-12-23T11:00:00.000Z";

// A desk that answers as the case scripts it and notes what it was asked.
struct ScriptedDesk final : Desk {
  // Answers inside the call unless hold is set. With hold the callback is kept in held and the
  // test runs it later, which is how a post that waits for the printer is played. The id is noted
  // in both cases, before anything is answered.
  void Submit(PrintOrder order, std::string_view, Done done) override {
    posted.push_back(order.id);
    if (hold) {
      held = std::move(done);
      return;
    }
    done(submitted);
  }
  // Gives the same scripted result whatever the id, so a test that cares which receipt was asked
  // for must look at found_ids.
  void Find(const std::string& id, std::function<void(Found)> done) override {
    found_ids.push_back(id);
    done(found);
  }
  // Notes the id and the decision side by side: entry n of settled_ids belongs to entry n of
  // decisions. The scripted outcome depends on neither, so a row must script the result that fits
  // its request.
  void Settle(const std::string& id, const Resolution& resolution, std::function<void(Settled)> done) override {
    settled_ids.push_back(id);
    decisions.push_back(resolution);
    done(settled);
  }
  // Keeps both arguments for the test but applies only the count: receipts older than from are not
  // filtered out here, so the lower time limit is checked through since and not through the list
  // that comes back.
  void Recent(std::optional<int64_t> from, std::size_t most, std::function<void(Listed)> done) override {
    since = from;
    limit = most;
    done({readable, MostRecent(most)});
  }
  // As a desk gives it: the receipts picked are found one by one.
  void Overview(std::size_t most, Pick pick, std::function<void(Survey)> done) override {
    since = std::nullopt;  // the overview's recent receipts are the most recent, whenever
    limit = most;
    // What in_doubt holds is returned whatever recent holds, so an undecided receipt reaches the
    // page even when it is older than the most recent ones. readable becomes the first value of
    // read, which the loop below can only lower.
    Survey survey{readable, in_doubt, MostRecent(most), {}};
    // pick is the API's own choice, from the recent receipts, of those it wants in full. Each is
    // noted as looked up; a stored one is added, an unreadable one marks the whole survey as not
    // read, and one of another kind is left out without a mark.
    for (const std::string& id : pick(survey.recent)) {
      found_ids.push_back(id);
      if (found.kind == Found::Kind::kStored) {
        survey.picked.push_back(found.receipt);
      } else {
        survey.read = survey.read && found.kind != Found::Kind::kUnreadable;
      }
    }
    done(std::move(survey));
  }
  // The most recent `most`, as a desk gives them.
  std::vector<ReceiptSummary> MostRecent(std::size_t most) const {
    // recent runs from oldest to newest, so the last entries are the most recent, and their order
    // is kept. min stops the subtraction from passing the beginning: with 60 receipts and a most
    // of 50 the result starts at index 10, with 2 receipts it starts at 0.
    return {recent.end() - static_cast<std::ptrdiff_t>(std::min(most, recent.size())), recent.end()};
  }
  const std::string& journal_problem() const override { return problem; }
  const std::string& journal_path() const override { return path; }
  int32_t com_port() const override { return 3; }
  DeskHealth Health() const override { return health; }
  const receipt::ReceiptSettings& receipt_settings() const override { return settings; }

  Submitted submitted;
  bool hold = false;
  // Filled by Submit when hold is set; until then it is empty and must not be called.
  Done held;
  Found found;
  Settled settled;
  std::vector<std::string> settled_ids;
  std::vector<Resolution> decisions;
  std::vector<ReceiptSummary> recent;
  std::vector<JournalReceipt> in_doubt;
  // This is about reading the journal, problem below about writing it. A test may set one without
  // the other: the list answers 500 for the first, the health check 503 for the second.
  bool readable = true;
  std::string problem;
  std::string path = "/pos/kelvora-serve.db";
  std::vector<std::string> posted, found_ids;
  // Four digits, so posts pass the password check unless a test changes this. The second member is
  // where the password comes from, as refusals quote it: "the OperatorPassword setting from the
  // desk's settings".
  receipt::ReceiptSettings settings{"4826", "the desk's settings", '.'};
  std::optional<int64_t> since;
  std::size_t limit = 0;
  // No exchange with the printer yet, 2 receipts waiting and a limit of 16: the numbers that the
  // health answer and the overview repeat.
  DeskHealth health{std::nullopt, 2, 16};
};

const std::string kServer = "kelvora-serve/" KELVORA_VERSION;

// The headers of a JSON answer, `extra` after the common ones.
Headers Json(Headers extra = {}) {
  // Headers are compared as a whole vector, so their order and any repeated name count too. extra
  // goes last, and within it the rows list the CORS headers before Retry-After, Server-Timing or
  // WWW-Authenticate.
  Headers headers = {{"Server", kServer},
                     {"Cache-Control", "no-store"},
                     {"Content-Type", "application/json; charset=utf-8"},
                     {"X-Content-Type-Options", "nosniff"},
                     {"Cross-Origin-Resource-Policy", "same-origin"}};
  headers.insert(headers.end(), extra.begin(), extra.end());
  return headers;
}
// Rows that need another header after these take them one by one as kCors[0] and kCors[1]. Vary:
// Origin keeps a cache from handing one origin's answer to another.
const Headers kCors = {{"Access-Control-Allow-Origin", kAllowed}, {"Vary", "Origin"}};
// The headers of a preflight's 204 for the allowed origin.
const Headers kPreflight = {{"Server", kServer},
                            {"Cache-Control", "no-store"},
                            {"X-Content-Type-Options", "nosniff"},
                            {"Cross-Origin-Resource-Policy", "same-origin"},
                            {"Access-Control-Allow-Origin", kAllowed},
                            {"Vary", "Origin"},
                            {"Access-Control-Allow-Methods", "GET, POST"},
                            {"Access-Control-Allow-Headers", "Content-Type, Authorization"},
                            {"Access-Control-Max-Age", "600"}};
// default-src 'none' leaves the page without scripts, images or connections, and inline styles
// alone are let back in. The last three directives must be written out, because default-src does
// not cover form-action, frame-ancestors or base-uri.
constexpr const char* kPagePolicy =
    "default-src 'none'; style-src 'unsafe-inline'; form-action 'self'; frame-ancestors 'none'; base-uri 'none'";

// The headers of an operator's page in `language`, `extra` after them.
Headers Html(const char* language, Headers extra = {}) {
  // Vary names Accept-Language because the same address gives English or Macedonian. Refusals
  // shown as pages are expected with this whole set too. A page for an allowed origin differs, as
  // its Vary lists Origin as well, so that row writes its headers out itself.
  Headers headers = {{"Server", kServer},
          {"Cache-Control", "no-store"},
          {"Content-Type", "text/html; charset=utf-8"},
          {"Content-Security-Policy", kPagePolicy},
          {"Content-Language", language},
          {"X-Content-Type-Options", "nosniff"},
          {"Cross-Origin-Resource-Policy", "same-origin"},
          {"X-Frame-Options", "DENY"},
          {"Vary", "Accept-Language"}};
  headers.insert(headers.end(), extra.begin(), extra.end());
  return headers;
}

// A receipt cut short: its second command went out only in part.
JournalReceipt CutReceipt(ReceiptState state) {
  // Command 45 went out whole, was accepted and brought back status and data; command 46 has
  // result -1 and is not written. The empty strings matter: the API must show an empty status,
  // data or reason as null. Whether the receipt reads as printed, incomplete or in doubt is set by
  // state alone, with the same commands each time.
  return {"sale-1",
          "2026-12-23T10:00:00.000Z",
          3,
          "{}",
          state,
          {{45, "01,****,1", 0, "808182838485", "3030", "", true}, {46, "1Tea", -1, "", "", "no reply", false}},
          std::nullopt};
}
// 46 stands in both lists, in not_accepted for its result of -1 and in not_written because it did
// not go out whole. The text ends with the brace that closes the receipt, so it can only be the
// tail of an expected body; where a resolution follows, that brace is cut off first.
constexpr const char* kCutCommands =
    R"("commands":[{"SequenceNumber":45,"text":"01,****,1","result":0,"status":"808182838485","data":"3030",)"
    R"("written":true,"reason":null},{"SequenceNumber":46,"text":"1Tea","result":-1,"status":null,"data":null,)"
    R"("written":false,"reason":"no reply"}],"not_accepted":[46],"not_written":[46]})";

// The request only views its target, so whatever is passed here must outlive the request: a
// literal or a named string, not a temporary.
ApiRequest Get(std::string_view target) { return {.method = Method::kGet, .target = target, .host = kHost}; }
ApiRequest Post(std::string body, std::string_view content_type = "application/json") {
  return {.method = Method::kPost, .target = "/v1/receipts", .host = kHost, .content_type = content_type,
          .body = std::move(body)};
}
// Works on its own copy and returns it, so that a table row can change a field or two of a ready
// request in place.
ApiRequest With(ApiRequest request, const std::function<void(ApiRequest&)>& change) {
  change(request);
  return request;
}
ApiRequest FromOrigin(ApiRequest request, std::string_view origin) {
  request.origin = origin;
  return request;
}
// needs_token is told to the API with the request and not read off the Host header: rows that have
// the added address as host but lack this flag pass without a token. Both are set here, to look
// like a request that came in through that address.
ApiRequest ThroughAddedAddress(ApiRequest request, std::string_view authorization) {
  request.host = "192.168.1.5:8471";
  request.needs_token = true;
  request.authorization = authorization;
  return request;
}

// An outcome without a receipt of its own, for the rows where nothing was printed. The time
// received is an hour earlier than the one in CutReceipt, so a conflict message that quoted the
// wrong one would show.
Submitted Outcome(Submitted::Kind kind, std::string reason = {}) {
  Submitted submitted;
  submitted.kind = kind;
  submitted.id = "sale-1";
  submitted.reason = std::move(reason);
  submitted.received = "2026-12-23T09:00:00.000Z";
  return submitted;
}

// Google Test builds a new fixture for each test, so issued tokens, the clock and the desk start
// afresh in each. Within one test they persist, and desk_ is reset by assignment, which keeps the
// object that the Api was given in its place.
class ApiAnswers : public ::testing::Test {
 protected:
  // The Api is given two added addresses, two allowed origins and the token, then two clocks. The
  // steady one reads now_ through this at each call, so a test can let a confirmation expire by
  // moving now_; the wall clock is fixed at kWall and dates the decisions.
  ApiAnswers()
      : api_(desk_, {{"192.168.1.5", "fe80::1"}, {kAllowed, kLocalApplication}, kToken}, {[this] { return now_; }, [] { return std::string(kWall); }}) {
    // The pages show the till's local time: UTC here, so that each row
    // states it as it stands.
    setenv("TZ", "UTC", 1);
    // setenv alone changes only the environment; tzset makes the C library take the new zone over.
    tzset();
  }

  // The answer, at once or from the desk; fails the case if it comes in
  // neither way or in both.
  ApiResponse Ask(ApiRequest request, const char* name) {
    // A port already set is kept, which the rows for ports 80 and 8080 rely on; any other request
    // counts as having come in on kPort.
    if (request.port == 0) request.port = kPort;
    request.received = kReceived;
    std::optional<ApiResponse> later;
    // The callback writes into a local by reference, so it must run before Ask returns. It does
    // while the desk answers inside its calls; a test that sets hold must therefore call the Api
    // itself and not through here.
    Api::Answering answering =
        api_.Answer(std::move(request), [&later](ApiResponse response) { later = std::move(response); });
    // Two truth values that differ mean exactly one answer: none at all and two both fail.
    EXPECT_NE(answering.now.has_value(), later.has_value()) << name;
    // Only a POST that waits for the printer has a meanwhile, and then no
    // answer now.
    EXPECT_TRUE(answering.meanwhile == nullptr || !answering.now.has_value()) << name;
    // With no answer a default response is returned, so the row's own comparison fails instead of
    // an empty optional being read.
    return answering.now ? *answering.now : later.value_or(ApiResponse{});
  }

  // A table's row asked of a fresh desk that its script has set up.
  template <typename Row>
  ApiResponse Play(const Row& c) {
    // Reset before the script runs, so nothing noted or scripted for the row before is left. A row
    // without a script has an empty function, which must not be called, and meets a desk with its
    // default members.
    desk_ = {};
    if (c.script) c.script(desk_);
    return Ask(c.request, c.name);
  }

  // The token that the confirmation page of `printed` on `id`, a receipt
  // in doubt, shows.
  std::string Confirmation(const std::string& id, bool printed) {
    // This overwrites the desk, so a test must call Confirmation first and script its desk
    // afterwards. The scripted receipt has the id sale-1 whatever id is asked for; the token
    // belongs to the id in the address, which is how a token for sale-2 is got.
    desk_ = {};
    desk_.found = {Found::Kind::kStored, CutReceipt(ReceiptState::kInDoubt), {}};
    const std::string target = "/receipts/" + id + "/confirm?printed=" + (printed ? "true" : "false");
    const std::string page = Ask(Get(target), "the confirmation").body;
    const std::string field = "<input type=\"hidden\" name=\"token\" value=\"";
    const std::size_t at = page.find(field);
    EXPECT_NE(at, std::string::npos) << page;
    // Stop here, since npos in the sums below would cut from a meaningless place. The check above
    // does not end the function by itself: a fatal assertion cannot be used in a function that
    // returns a value.
    if (at == std::string::npos) return {};
    // The value runs from the end of the field's text to the next quote, so its length is the
    // quote's position less the start.
    return page.substr(at + field.size(), page.find('"', at + field.size()) - at - field.size());
  }

  // The desk and the clock's value are declared before the Api because members are built in this
  // order, and the Api is built with both.
  ScriptedDesk desk_;
  Clock::time_point now_ = kAnswered;  // what the API's clock reads
  Api api_;
};

// One request and its expected answer. An empty script leaves the desk at its defaults, where Find
// answers that the id is unknown.
struct Case {
  const char* name;
  ApiRequest request;
  std::function<void(ScriptedDesk&)> script;
  int status;
  Headers headers;
  std::string body;
};

// The status, headers and body that a row (a Case, or a table's own row
// with more to check) expects.
template <typename Row>
void Expect(const Row& c, const ApiResponse& response) {
  // Nothing here is fatal, so a wrong row reports all its differences and the table goes on to the
  // next; c.name tells the rows apart.
  EXPECT_EQ(response.status, c.status) << c.name;
  EXPECT_EQ(response.headers, c.headers) << c.name;
  EXPECT_EQ(response.body, c.body) << c.name;
}

// The paths of the API's document and the methods of each but OPTIONS (the
// preflight, answered before any route), as it writes them: a path a line
// "  /...:" under "paths:", a method a line "    get:" below it.
std::vector<std::pair<std::string, std::vector<std::string>>> DocumentedPaths() {
  // The path of the API's document is a macro set by the build. If the file cannot be read, the
  // loop sees no line, the result is empty and the caller's ASSERT stops the test.
  std::ifstream document(KELVORA_OPENAPI);
  EXPECT_TRUE(document) << "cannot read " << KELVORA_OPENAPI;
  std::vector<std::pair<std::string, std::vector<std::string>>> paths;
  bool in_paths = false;
  for (std::string line; std::getline(document, line);) {
    // Only a line that starts without a space can change the section: "paths:" turns reading on
    // and the next line without an indent turns it off. Blank lines leave it as it is.
    if (!line.empty() && line[0] != ' ') in_paths = line == "paths:";
    if (!in_paths || line.empty() || line.back() != ':') continue;
    // Two leading spaces and the closing colon go: "  /v1/receipts:" has 15 characters, and the 12
    // taken from position 2 are "/v1/receipts".
    if (line.starts_with("  /")) paths.push_back({line.substr(2, line.size() - 3), {}});
    for (const char* method : {"get", "post"}) {
      // The whole line must match, four spaces included, so a key of that name nested deeper is
      // not taken for a method. A method belongs to the last path read.
      if (line == std::string("    ") + method + ":" && !paths.empty()) paths.back().second.push_back(method);
    }
  }
  return paths;
}

TEST_F(ApiAnswers, EveryPathOfTheDocumentIsRoutedWithItsMethods) {
  const auto documented = DocumentedPaths();
  ASSERT_FALSE(documented.empty());
  std::vector<std::string> expected, routed;
  for (const auto& [path, methods] : documented) {
    for (const std::string& method : methods) expected.push_back(method + " " + path);
  }
  for (const auto& [method, pattern] : Routes()) {
    // A route of another method becomes "other ...", which no entry from the document can equal,
    // so it fails the comparison rather than passing unseen.
    routed.push_back((method == Method::kGet ? "get " : method == Method::kPost ? "post " : "other ") +
                     std::string(pattern));
  }
  std::sort(expected.begin(), expected.end());
  std::sort(routed.begin(), routed.end());
  // Sorted lists compared whole work in both directions: a route missing from the document fails
  // as much as a documented path that is not routed, and so does one that is listed twice on one
  // side.
  EXPECT_EQ(routed, expected);
  // Another method: 405 naming the document's methods of the path, GET
  // before POST, whichever shorter pattern the path also fits.
  for (const auto& [path, methods] : documented) {
    std::string target = path;
    // A well-formed id is put in, so that the refusal is for the method and not for an id that
    // cannot exist.
    if (const std::size_t id = target.find("{id}"); id != std::string::npos) target.replace(id, 4, "sale-1");
    std::string allow;
    // Walking a fixed list, not the document's own order, makes the expected text "GET, POST"
    // wherever a path has both.
    for (const char* method : {"get", "post"}) {
      if (std::find(methods.begin(), methods.end(), method) == methods.end()) continue;
      allow += (allow.empty() ? "" : ", ") + std::string(method == std::string("get") ? "GET" : "POST");
    }
    // kOther stands for a method such as DELETE, and no documented path may accept it. The request
    // views target, which lives until the end of this round.
    const ApiResponse response = Ask(With(Get(target), [](ApiRequest& r) { r.method = Method::kOther; }), path.c_str());
    EXPECT_EQ(response.status, 405) << path;
    EXPECT_EQ(response.headers, Json({{"Allow", allow}})) << path;
    EXPECT_EQ(response.body, R"({"error":"method not allowed here; allowed: )" + allow + R"("})") << path;
  }
  // An unknown path is told the point of sale's calls, each one the
  // document has.
  const ApiResponse unknown = Ask(Get("/v2/receipts"), "unknown");
  EXPECT_EQ(unknown.status, 404);
  const std::string lead = R"({"error":"unknown path; the API is )";
  ASSERT_TRUE(unknown.body.starts_with(lead)) << unknown.body;
  // What is left between the lead and the closing quote and brace, two characters, is a list such
  // as "POST /v1/receipts, GET /v1/receipts".
  std::string told = unknown.body.substr(lead.size(), unknown.body.size() - lead.size() - 2);
  // Each round cuts one call up to the next comma. For the last call comma is the length of the
  // text, so at becomes that length plus 2 and the loop ends. An empty list still gets one round
  // and fails on the missing space.
  for (std::size_t at = 0; at <= told.size();) {
    const std::size_t comma = std::min(told.find(", ", at), told.size());
    std::string call = told.substr(at, comma - at);
    const std::size_t space = call.find(' ');
    ASSERT_NE(space, std::string::npos) << call;
    std::string method = call.substr(0, space);
    // The document writes methods in small letters, so "GET /v1/receipts" is looked up as "get
    // /v1/receipts". The shift is right for capital letters alone, which is all that these method
    // names contain.
    std::transform(method.begin(), method.end(), method.begin(), [](char c) { return static_cast<char>(c - 'A' + 'a'); });
    EXPECT_NE(std::find(expected.begin(), expected.end(), method + call.substr(space)), expected.end()) << call;
    at = comma + 2;
  }
}

// Most rows ask for /x, a path with no route: a 404 then proves that the request passed the checks
// of host, origin and token, while 421, 403 and 401 show which of them stopped it.
TEST_F(ApiAnswers, HostOriginAndToken) {
  // The hint names the three calls of a point of sale and leaves out the operator's pages, the
  // health check and the decisions.
  const std::string unknown = R"({"error":"unknown path; the API is POST /v1/receipts, GET /v1/receipts, )"
                              R"(GET /v1/receipts/{id}"})";
  const std::string misdirected = R"({"error":"the Host header does not name this service: nothing was sent"})";
  // The token is compared whole and by case: a last letter in the other case, one character more
  // and one less are each refused, while the scheme may be in any case and have several spaces
  // after it. On the loopback a wrong token is ignored, as none is required. A preflight passes
  // without one, since browsers send no credentials with it.
  const Case cases[] = {
      {"no Host", With(Get("/x"), [](ApiRequest& r) { r.host = {}; }), {}, 421, Json(), misdirected},
      {"another port", With(Get("/x"), [](ApiRequest& r) { r.host = "127.0.0.1:8472"; }), {}, 421, Json(),
       misdirected},
      {"a name of another site", With(Get("/x"), [](ApiRequest& r) { r.host = "evil.example:8471"; }), {}, 421,
       Json(), misdirected},
      {"localhost", With(Get("/x"), [](ApiRequest& r) { r.host = "localhost:8471"; }), {}, 404, Json(), unknown},
      {"::1", With(Get("/x"), [](ApiRequest& r) { r.host = "[::1]:8471"; }), {}, 404, Json(), unknown},
      {"an added address", With(Get("/x"), [](ApiRequest& r) { r.host = "192.168.1.5:8471"; }), {}, 404, Json(),
       unknown},
      {"an added IPv6 address", With(Get("/x"), [](ApiRequest& r) { r.host = "[fe80::1]:8471"; }), {}, 404, Json(),
       unknown},
      {"another site's page", FromOrigin(Get("/x"), "https://evil.example"), {}, 403, Json(),
       R"({"error":"the origin https://evil.example is not among the allowed origins of this service: nothing was sent"})"},
      {"an empty Origin", FromOrigin(Get("/x"), ""), {}, 403, Json(),
       R"({"error":"the origin  is not among the allowed origins of this service: nothing was sent"})"},
      {"our own page: no CORS", FromOrigin(Get("/x"), "http://127.0.0.1:8471"), {}, 404, Json(), unknown},
      {"our address over https is another origin", FromOrigin(Get("/x"), "https://127.0.0.1:8471"), {}, 403, Json(),
       R"({"error":"the origin https://127.0.0.1:8471 is not among the allowed origins of this service: nothing was sent"})"},
      {"an allowed origin", FromOrigin(Get("/x"), kAllowed), {}, 404, Json(kCors), unknown},
      {"a preflight", FromOrigin(With(Get("/v1/receipts"), [](ApiRequest& r) { r.method = Method::kOptions; }), kAllowed),
       {}, 204,
       kPreflight,
       ""},
      {"a preflight needs no token", ThroughAddedAddress(FromOrigin(With(Get("/"), [](ApiRequest& r) {
                                                                      r.method = Method::kOptions;
                                                                    }), kAllowed), ""),
       {}, 204,
       kPreflight,
       ""},
      {"OPTIONS of our own page", FromOrigin(With(Get("/v1/receipts"), [](ApiRequest& r) {
                                               // An OPTIONS from the service's own page is no
                                               // preflight for an allowed origin, so it gets the
                                               // 405 of an unsupported method, with no CORS
                                               // headers.
                                               r.method = Method::kOptions;
                                             }), "http://localhost:8471"),
       {}, 405, Json({{"Allow", "GET, POST"}}), R"({"error":"method not allowed here; allowed: GET, POST"})"},
      {"no token", ThroughAddedAddress(Get("/x"), ""), {}, 401, Json({{"WWW-Authenticate", "Bearer"}}),
       R"({"error":"this address requires the service's token: Authorization: Bearer ..."})"},
      {"a wrong token", ThroughAddedAddress(Get("/x"), "Bearer 0123456789abcdeF"), {}, 401,
       Json({{"WWW-Authenticate", "Bearer"}}), R"({"error":"the token is wrong: nothing was sent"})"},
      {"the token and more", ThroughAddedAddress(Get("/x"), "Bearer 0123456789abcdef0"), {}, 401,
       Json({{"WWW-Authenticate", "Bearer"}}), R"({"error":"the token is wrong: nothing was sent"})"},
      {"part of the token", ThroughAddedAddress(Get("/x"), "Bearer 0123456789abcde"), {}, 401,
       Json({{"WWW-Authenticate", "Bearer"}}), R"({"error":"the token is wrong: nothing was sent"})"},
      {"another scheme", ThroughAddedAddress(Get("/x"), "Basic 0123456789abcdef"), {}, 401,
       Json({{"WWW-Authenticate", "Bearer"}}), R"({"error":"the token is wrong: nothing was sent"})"},
      {"a scheme alone", ThroughAddedAddress(Get("/x"), "Bearer "), {}, 401, Json({{"WWW-Authenticate", "Bearer"}}),
       R"({"error":"the token is wrong: nothing was sent"})"},
      {"the token from an allowed origin's page", ThroughAddedAddress(FromOrigin(Get("/x"), kAllowed), ""), {}, 401,
       Json({kCors[0], kCors[1], {"WWW-Authenticate", "Bearer"}}),
       R"({"error":"this address requires the service's token: Authorization: Bearer ..."})"},
      {"the token, the scheme in any case", ThroughAddedAddress(Get("/x"), "bEARER   0123456789abcdef"), {}, 404,
       Json(), unknown},
      {"the loopback needs none", With(Get("/x"), [](ApiRequest& r) { r.authorization = "Bearer wrong"; }), {}, 404,
       Json(), unknown},
  };
  for (const Case& c : cases) Expect(c, Ask(c.request, c.name));
  // ShowsToken judges an Authorization header alone, without a request. An empty header, a token
  // that is wrong in its last character and a token without its scheme do not count.
  for (const auto& [authorization, shows] : std::vector<std::pair<const char*, bool>>{
           {"", false}, {"Bearer 0123456789abcdef", true}, {"BEARER 0123456789abcdef", true},
           {"Bearer 0123456789abcdeg", false}, {"0123456789abcdef", false}}) {
    EXPECT_EQ(api_.ShowsToken(authorization), shows) << authorization;
  }
}

TEST_F(ApiAnswers, ReadingsAndTheirAnswers) {
  // The expected bodies are put together from the receipt's head, written out here, and
  // kCutCommands as the tail. Only state and message differ between the two, since both receipts
  // have the same commands.
  const std::string cut = std::string(R"({"id":"sale-1","state":"incomplete","replay":false,)") +
                          R"("received":"2026-12-23T10:00:00.000Z","port":3,"message":"cut short: the commands in )"
                          R"(not_written never went out whole, so the printer did not take every command",)" +
                          kCutCommands;
  const std::string printing = std::string(R"({"id":"sale-1","state":"printing","replay":false,)") +
                               R"("received":"2026-12-23T10:00:00.000Z","port":3,"message":"being printed; ask )"
                               R"(again with GET /v1/receipts/{id}",)" +
                               kCutCommands;
  // Captured by value, as the script runs after these arguments are gone. The kind decides the
  // status of the answer, the state what the receipt in it says of itself.
  const auto finds = [](Found::Kind kind, ReceiptState state, std::string reason = {}) {
    return [=](ScriptedDesk& desk) { desk.found = {kind, CutReceipt(state), reason}; };
  };
  const std::string no_such_id =
      R"({"error":"no receipt has such an id: an id is 1 to 64 characters of A-Z a-z 0-9 . _ -"})";
  // Without Vary, which the one row that uses this gives itself: for an allowed origin it is a
  // single header, "Origin, Accept-Language", and not two.
  const Headers html = {{"Server", kServer},
                        {"Cache-Control", "no-store"},
                        {"Content-Type", "text/html; charset=utf-8"},
                        {"Content-Security-Policy", kPagePolicy},
                        {"Content-Language", "en"},
                        {"X-Content-Type-Options", "nosniff"},
                        {"Cross-Origin-Resource-Policy", "same-origin"},
                        {"X-Frame-Options", "DENY"}};
  // A request's views lie in what the HTTP side keeps.
  const std::string id64 = "/v1/receipts/" + std::string(64, 'z'), id65 = id64 + "z";
  // An id of 64 characters is still looked up and answered as unknown; with 65, with a percent
  // sign or with nothing at all it is refused as no possible id. A query after a receipt's path is
  // ignored, but since in the list's query is decoded first, so that %3A counts as a colon.
  const Case cases[] = {
      {"a stored receipt", Get("/v1/receipts/sale-1"), finds(Found::Kind::kStored, ReceiptState::kIncomplete), 200,
       Json(), cut},
      {"one being printed", Get("/v1/receipts/sale-1"), finds(Found::Kind::kActive, ReceiptState::kPrinting), 202,
       Json(), printing},
      {"an unknown id", Get("/v1/receipts/sale-9"), finds(Found::Kind::kUnknown, ReceiptState::kQueued), 404, Json(),
       R"({"error":"no receipt has the id sale-9"})"},
      {"a journal that cannot be read", Get("/v1/receipts/sale-1"),
       finds(Found::Kind::kUnreadable, ReceiptState::kQueued, "the journal is locked"), 500, Json(),
       R"({"error":"the journal is locked"})"},
      {"an id of 64", Get(id64), {}, 404, Json(),
       R"({"error":"no receipt has the id )" + std::string(64, 'z') + R"("})"},
      {"an id of 65", Get(id65), {}, 404, Json(), no_such_id},
      {"an id with a space", Get("/v1/receipts/a%20b"), {}, 404, Json(), no_such_id},
      {"no id", Get("/v1/receipts/"), {}, 404, Json(), no_such_id},
      {"a receipt's path with a query", Get("/v1/receipts/sale-1?x=1"),
       finds(Found::Kind::kActive, ReceiptState::kPrinting), 202, Json(), printing},
      {"a receipt, POST", With(Get("/v1/receipts/sale-1"), [](ApiRequest& r) { r.method = Method::kPost; }), {}, 405,
       Json({{"Allow", "GET"}}), R"({"error":"method not allowed here; allowed: GET"})"},
      {"the list", Get("/v1/receipts"),
       [](ScriptedDesk& desk) {
         // The second id holds a quote, which the rule for ids does not even allow, to show that
         // the list escapes what it writes.
         desk.recent = {{"a", "2026-12-23T10:00:00.000Z", ReceiptState::kPrinted, std::nullopt},
                        {"b\"", "2026-12-23T10:00:01.000Z", ReceiptState::kInDoubt, std::nullopt}};
       },
       200, Json(),
       R"({"receipts":[{"id":"a","state":"printed","received":"2026-12-23T10:00:00.000Z"},)"
       R"({"id":"b\"","state":"in_doubt","received":"2026-12-23T10:00:01.000Z"}]})"},
      {"the list since a time", Get("/v1/receipts?limit=3&since=2026-12-23T10%3A28%3A45.875Z"), {}, 200, Json(),
       R"({"receipts":[]})"},
      {"the list since no time", Get("/v1/receipts?since=yesterday"), {}, 400, Json(),
       R"({"error":"since must be a time such as 2026-12-23T00:00:00Z or 2026-12-23T10:28:45.875Z"})"},
      {"the list unread", Get("/v1/receipts"), [](ScriptedDesk& desk) { desk.readable = false; }, 500, Json(),
       R"({"error":"the journal /pos/kelvora-serve.db cannot be read"})"},
      {"the list, DELETE", With(Get("/v1/receipts"), [](ApiRequest& r) { r.method = Method::kOther; }), {}, 405,
       Json({{"Allow", "GET, POST"}}), R"({"error":"method not allowed here; allowed: GET, POST"})"},
      {"the page, POST", With(Get("/"), [](ApiRequest& r) { r.method = Method::kPost; }), {}, 405,
       Json({{"Allow", "GET"}}), R"({"error":"method not allowed here; allowed: GET"})"},
      {"the page from an allowed origin's page", FromOrigin(Get("/"), kAllowed), [](ScriptedDesk& desk) {
         // An unread journal leaves the page a 200 with the trouble told in it, where the JSON
         // list gives a 500.
         desk.readable = false;
       },
       200, {html[0], html[1], html[2], html[3], html[4], html[5], html[6], html[7], kCors[0],
             {"Vary", "Origin, Accept-Language"}},
       ""},
      {"a POST as text", Post("{}", "text/plain"), {}, 415, Json(),
       R"({"error":"the body must be sent as Content-Type: application/json: nothing was sent"})"},
      {"a POST as another JSON type", Post("{}", "application/jsonp"), {}, 415, Json(),
       R"({"error":"the body must be sent as Content-Type: application/json: nothing was sent"})"},
      {"a POST without a type", Post("{}", ""), {}, 415, Json(),
       R"({"error":"the body must be sent as Content-Type: application/json: nothing was sent"})"},
  };
  for (const Case& c : cases) {
    ApiResponse response = Play(c);
    // The third header is the content type in the JSON and the page answers alike, so it tells the
    // page's row from the others. Its status and the number of headers are checked first, so that
    // nothing past the end is read.
    if (c.status == 200 && c.headers.size() > 3 && c.headers[2].second == "text/html; charset=utf-8") {
      // The page's own text is the page's test; here only what the API gives it.
      EXPECT_NE(response.body.find("the journal /pos/kelvora-serve.db cannot be read"), std::string::npos) << c.name;
      EXPECT_NE(response.body.find("Printer on COM3"), std::string::npos) << c.name;
      // Emptied after the two checks above, so that the common comparison below, whose row has no
      // body, still covers status and headers.
      response.body.clear();
    }
    Expect(c, response);
  }
  // What the desk was asked.
  desk_ = {};
  Ask(Get("/v1/receipts?limit=3&since=2026-12-23T10%3A28%3A45.875Z"), "since");
  // The time in the query as milliseconds since 1970, with its fraction kept: 1798021725 seconds
  // and 875 ms.
  EXPECT_EQ(desk_.since, int64_t{1798021725875});
  // The list asks the desk for 500 receipts; the limit=3 in the query does not change that.
  EXPECT_EQ(desk_.limit, 500u);
  // The page's table asks for the receipts it shows alone: those in doubt
  // are asked for by themselves.
  Ask(Get("/"), "page");
  EXPECT_EQ(desk_.since, std::nullopt);
  EXPECT_EQ(desk_.limit, 50u);
  // The desk was not reset after the list and the page were asked for, so a single entry also
  // proves that neither of them looked a receipt up by id.
  Ask(Get("/v1/receipts/sale-1?x=1"), "find");
  EXPECT_EQ(desk_.found_ids, std::vector<std::string>{"sale-1"});
}

TEST_F(ApiAnswers, WhatBecameOfAPost) {
  // A storno without items is still valid here, so it reaches the desk, whose scripted outcome is
  // what these rows are about.
  const std::string body = R"({"id": "sale-1", "kind": "storno", "items": []})";
  // A printed receipt with its one accepted command, so that both lists at the end of the body are
  // empty. Its link_ms becomes link;dur=12.500, beside the total of 250.000 that comes from the
  // clock.
  Submitted printed = Outcome(Submitted::Kind::kReceipt);
  printed.receipt = CutReceipt(ReceiptState::kPrinted);
  printed.receipt.commands.resize(1);
  printed.link_ms = 12.5;
  Submitted replayed = printed;
  replayed.replay = true;
  // With a negative time the whole Server-Timing header is missing from the expected answer, the
  // total included.
  replayed.link_ms = -1;
  const std::string printed_json = R"({"id":"sale-1","state":"printed","replay":false,)"
                                   R"("received":"2026-12-23T10:00:00.000Z","port":3,"message":"every command was )"
                                   R"(accepted by the printer","commands":[{"SequenceNumber":45,"text":"01,****,1",)"
                                   R"("result":0,"status":"808182838485","data":"3030","written":true,"reason":null}],)"
                                   R"("not_accepted":[],"not_written":[]})";
  std::string replayed_json = printed_json;
  // The first false in the text is the value of replay; the replayed answer is the same in all
  // else.
  replayed_json.replace(replayed_json.find("false"), 5, "true");
  const auto outcome = [](Submitted submitted) {
    return [submitted](ScriptedDesk& desk) { desk.submitted = submitted; };
  };
  // Retry-After tells the point of sale whether waiting may help: 1 second for a full queue, 5 for
  // a service that is stopping or a journal that is locked or cannot take the receipt, and none
  // where the journal moved or the id was used for another receipt. The content type is matched
  // whatever its case, and a charset after it is accepted.
  const Case cases[] = {
      {"printed", Post(body), outcome(printed), 200,
       Json({{"Server-Timing", "total;dur=250.000, link;dur=12.500"}}), printed_json},
      {"printed, for an allowed origin's page", FromOrigin(Post(body), kAllowed), outcome(printed), 200,
       Json({kCors[0], kCors[1], {"Server-Timing", "total;dur=250.000, link;dur=12.500"}}), printed_json},
      {"a replay", Post(body, "Application/JSON ; charset=utf-8"), outcome(replayed), 200, Json(), replayed_json},
      {"a conflict", Post(body), outcome(Outcome(Submitted::Kind::kConflict)), 409, Json(),
       R"({"error":"id sale-1 was used for a different receipt (received 2026-12-23T09:00:00.000Z): nothing was sent; )"
       R"(use a new id for a new sale"})"},
      {"stopping", Post(body), outcome(Outcome(Submitted::Kind::kStopping)), 503, Json({{"Retry-After", "5"}}),
       R"({"error":"the service is stopping: nothing was sent"})"},
      {"the journal moved", Post(body), outcome(Outcome(Submitted::Kind::kJournalMoved, "the journal went")), 503,
       Json(), R"({"error":"the journal went: nothing was sent"})"},
      {"the journal unread", Post(body), outcome(Outcome(Submitted::Kind::kJournalUnreadable, "it is locked")), 503,
       Json({{"Retry-After", "5"}}), R"({"error":"it is locked: nothing was sent"})"},
      {"the queue full", Post(body), outcome(Outcome(Submitted::Kind::kQueueFull)), 503, Json({{"Retry-After", "1"}}),
       R"({"error":"the printer's queue is full: nothing was sent; post again later"})"},
      {"not accepted", Post(body), outcome(Outcome(Submitted::Kind::kNotAccepted, "the disk is full")), 503,
       Json({{"Retry-After", "5"}}),
       R"({"error":"the disk is full: nothing was sent, so that nothing can be sent twice; post again later"})"},
  };
  for (const Case& c : cases) Expect(c, Play(c));
}

TEST_F(ApiAnswers, APostIsCheckedWithTheSettingsTheDeskPrintsWith) {
  // Complete and valid, so that only a setting can refuse it.
  const std::string body =
      R"({"id": "sale-1", "kind": "storno", "items": [{"text": "Tea", "tax_group": "B", "price": "1", "quantity": "1"}]})";
  Ask(Post(body), "the desk's settings pass it");
  // Changed after the Api was built and after a post that passed, so the second answer shows that
  // the settings are read from the desk for each post and not kept from the start.
  desk_.settings.OperatorPassword = "12";
  const ApiResponse refused = Ask(Post(body), "the desk's settings refuse it");
  // The refused post never got as far as Submit: the one entry is from the first post, as the desk
  // was not reset in between.
  EXPECT_EQ(desk_.posted, std::vector<std::string>{"sale-1"});
  EXPECT_EQ(refused.status, 422);
  EXPECT_EQ(refused.body, R"({"id":"sale-1","state":"refused","reason":"the OperatorPassword setting from the )"
                          R"(desk's settings is not exactly four digits","message":"the receipt is invalid: nothing )"
                          R"(was sent"})");
}

// A body that is no request, or a receipt that must not be printed, is
// answered by the API itself: the desk never sees it.
TEST_F(ApiAnswers, RefusedAndMalformedSendNothing) {
  // A 400 is for a body that cannot be read as a request, and its answer has no id. A 422 is for
  // one that can be read but must not be printed, and that answer repeats the id. Port 2 is
  // refused because the desk prints on port 3.
  const struct {
    const char* name;
    std::string body;
    int status;
    std::string answer;  // the whole body, or its start where it ends "..."
  } cases[] = {
      {"bad JSON", "{", 400, R"({"error":"the body is not JSON: ...)"},
      {"no id", R"({"kind": "storno", "items": []})", 400, R"({"error":"id is missing: ...)"},
      {"invalid receipt", R"({"id": "x", "kind": "storno", "items": [{"text": "a"}]})", 422,
       R"({"id":"x","state":"refused","reason":"...)"},
      {"another port", R"({"id": "x", "kind": "storno", "port": 2, "items": []})", 422,
       R"({"id":"x","state":"refused","reason":"port: this service prints on COM3, not COM2",)"
       R"("message":"the receipt is invalid: nothing was sent"})"},
  };
  for (const auto& c : cases) {
    const ApiResponse response = Ask(Post(c.body), c.name);
    EXPECT_EQ(response.status, c.status) << c.name;
    EXPECT_EQ(response.headers, Json()) << c.name;
    if (c.answer.ends_with("...")) {
      const std::string start = c.answer.substr(0, c.answer.size() - 3);
      // More than two characters must follow the start: the closing quote and brace alone would be
      // a message with no reason in it.
      EXPECT_TRUE(response.body.starts_with(start) && response.body.size() > start.size() + 2) << c.name << ": " << response.body;
    } else {
      EXPECT_EQ(response.body, c.answer) << c.name;
    }
  }
  // Ask does not reset the desk, so this one check covers all the rows.
  EXPECT_EQ(desk_.posted, std::vector<std::string>{});
}

TEST_F(ApiAnswers, APostThatWaitsIsAnsweredOnce) {
  // The desk keeps the callback from here on, so Answer returns with nothing now and with a way to
  // ask for the state meanwhile.
  desk_.hold = true;
  // What that lookup will find: a receipt that is still queued.
  desk_.found = {Found::Kind::kActive, CutReceipt(ReceiptState::kQueued), {}};
  std::vector<ApiResponse> later;
  // Sent to the Api directly, as Ask would count the missing answer as a failure. Ask would also
  // have set the port, which is done by hand below.
  ApiRequest request = FromOrigin(Post(R"({"id": "sale-7", "kind": "storno", "items": []})"), kAllowed);
  request.port = kPort;
  Api::Answering answering =
      api_.Answer(std::move(request), [&later](ApiResponse response) { later.push_back(std::move(response)); });
  ASSERT_FALSE(answering.now.has_value());
  ASSERT_TRUE(answering.meanwhile);
  EXPECT_EQ(desk_.posted, std::vector<std::string>{"sale-7"});
  EXPECT_TRUE(later.empty());
  // The client can wait no longer: where the receipt stands, asked of the
  // desk by the posted id, with the CORS headers of the request.
  ApiResponse meanwhile;
  // Asking for the state is a lookup and does not use up the wait: the post's own answer still
  // comes through the first callback afterwards.
  answering.meanwhile([&meanwhile](ApiResponse response) { meanwhile = std::move(response); });
  EXPECT_EQ(meanwhile.status, 202);
  EXPECT_EQ(meanwhile.headers, Json(kCors));
  EXPECT_NE(meanwhile.body.find(R"("state":"queued")"), std::string::npos) << meanwhile.body;
  EXPECT_EQ(desk_.found_ids, std::vector<std::string>{"sale-7"});
  // The desk ends the wait here. The answer must come once, and still with the CORS headers of a
  // request that was moved into the Api before.
  desk_.held(Outcome(Submitted::Kind::kQueueFull));
  ASSERT_EQ(later.size(), 1u);
  EXPECT_EQ(later[0].status, 503);
  EXPECT_EQ(later[0].headers, Json({kCors[0], kCors[1], {"Retry-After", "1"}}));
}

TEST_F(ApiAnswers, Health) {
  // The whole body, its parts written out by hand.
  const auto body = [](const std::string& ok_and_reasons, const char* writable, const std::string& last_exchange) {
    // Three parts vary between the rows: ok with its reasons, whether the journal takes receipts,
    // and the last exchange. The path, port 3 and the queue's 2 of 16 are the desk's defaults, and
    // the version is that of the build.
    return "{" + ok_and_reasons + R"(,"journal":{"path":"/pos/kelvora-serve.db","writable":)" + writable +
           R"(},"printer":{"port":3,"last_exchange":)" + last_exchange +
           R"(},"queue":{"waiting":2,"limit":16},"version":")" KELVORA_VERSION R"("})";
  };
  const std::string healthy = R"("ok":true,"reasons":[])";
  const std::string answered = R"({"at":"2026-12-23T10:00:00.125Z","answered":true})";
  const std::string unanswered = R"({"at":"2026-12-23T10:00:00.125Z","answered":false})";
  const std::string printer_reason =
      R"("the printer on COM3 did not answer its last exchange, at 2026-12-23T10:00:00.125Z")";
  const std::string journal_reason = R"("the journal /pos/kelvora-serve.db cannot be written: the disk is full")";
  // replied has three states: empty for a printer not spoken to yet, true for one that answered
  // its last exchange, false for one that did not.
  const auto scripted = [](bool journal_fails, std::optional<bool> replied) {
    return [=](ScriptedDesk& desk) {
      if (journal_fails) desk.problem = "the journal /pos/kelvora-serve.db cannot be written: the disk is full";
      if (replied) desk.health.last_exchange = PrinterExchange{"2026-12-23T10:00:00.125Z", *replied};
    };
  };
  // Health is a 503 as soon as there is one reason, and the journal's reason comes before the
  // printer's. No exchange yet is no reason, so a service that has just started counts as healthy.
  // The two troubles stay apart: a silent printer leaves the journal's writable at true.
  const Case cases[] = {
      {"never spoken to the printer", Get("/v1/health"), scripted(false, std::nullopt), 200, Json(),
       body(healthy, "true", "null")},
      {"the printer answered, with a query", Get("/v1/health?x=1"), scripted(false, true), 200, Json(),
       body(healthy, "true", answered)},
      {"the journal takes no receipts", Get("/v1/health"), scripted(true, true), 503, Json(),
       body(R"("ok":false,"reasons":[)" + journal_reason + "]", "false", answered)},
      {"the printer did not answer", Get("/v1/health"), scripted(false, false), 503, Json(),
       body(R"("ok":false,"reasons":[)" + printer_reason + "]", "true", unanswered)},
      {"both", Get("/v1/health"), scripted(true, false), 503, Json(),
       body(R"("ok":false,"reasons":[)" + journal_reason + "," + printer_reason + "]", "false", unanswered)},
      {"for an allowed origin's page", FromOrigin(Get("/v1/health"), kAllowed), scripted(false, false), 503,
       Json(kCors), body(R"("ok":false,"reasons":[)" + printer_reason + "]", "true", unanswered)},
      {"an added address with the token", ThroughAddedAddress(Get("/v1/health"), "Bearer 0123456789abcdef"),
       scripted(false, std::nullopt), 200, Json(), body(healthy, "true", "null")},
      {"an added address without it", ThroughAddedAddress(Get("/v1/health"), ""), scripted(false, std::nullopt), 401,
       Json({{"WWW-Authenticate", "Bearer"}}),
       R"({"error":"this address requires the service's token: Authorization: Bearer ..."})"},
      {"POST", With(Get("/v1/health"), [](ApiRequest& r) { r.method = Method::kPost; }), {}, 405,
       Json({{"Allow", "GET"}}), R"({"error":"method not allowed here; allowed: GET"})"},
      {"OPTIONS without an allowed origin", With(Get("/v1/health"), [](ApiRequest& r) { r.method = Method::kOptions; }),
       {}, 405, Json({{"Allow", "GET"}}), R"({"error":"method not allowed here; allowed: GET"})"},
  };
  for (const Case& c : cases) Expect(c, Play(c));
}

// The id of the receipt is in the path alone; the body carries nothing but the decision.
ApiRequest Decide(std::string body, std::string_view target = "/v1/receipts/sale-1/resolution") {
  return {.method = Method::kPost, .target = target, .host = kHost, .content_type = "application/json",
          .body = std::move(body)};
}

// State and decision are given separately because neither follows from the other: in these tests a
// receipt settled as printed is printed, while one settled as not printed stays in doubt and is
// told from an open one by its resolution alone.
JournalReceipt SettledReceipt(ReceiptState state, bool printed, std::string note) {
  JournalReceipt receipt = CutReceipt(state);
  receipt.resolution = Resolution{printed, std::move(note), "2026-12-23T11:00:00.000Z"};
  return receipt;
}

TEST_F(ApiAnswers, SettlingAReceiptInDoubt) {
  // The final brace is dropped so that the resolution can be added as the last member of the same
  // object.
  const std::string commands = std::string(kCutCommands).substr(0, std::string(kCutCommands).size() - 1);
  const std::string settled_printed =
      R"({"id":"sale-1","state":"printed","replay":false,"received":"2026-12-23T10:00:00.000Z","port":3,)"
      R"("message":"an operator settled it as printed: it is never sent again",)" +
      commands + R"(,"resolution":{"printed":true,"note":"came out \"whole\"","at":"2026-12-23T11:00:00.000Z"}})";
  // Not printed leaves the state at in_doubt and lets the same id be posted and printed again,
  // whereas a receipt settled as printed is never sent again.
  const std::string settled_not_printed =
      R"({"id":"sale-1","state":"in_doubt","replay":false,"received":"2026-12-23T10:00:00.000Z","port":3,)"
      R"("message":"an operator settled it as not printed: the same id may be posted again and is printed anew",)" +
      commands + R"(,"resolution":{"printed":false,"note":"","at":"2026-12-23T11:00:00.000Z"}})";
  const auto settles = [](Settled::Kind kind, JournalReceipt receipt = {}, std::string reason = {}) {
    return [=](ScriptedDesk& desk) { desk.settled = {kind, receipt, reason}; };
  };
  const auto nothing = [](std::string why) { return R"({"error":")" + why + R"(: nothing was settled"})"; };
  const std::string a500(500, 'a');
  std::string umlauts;
  // Two bytes for each character, so the note is 1000 bytes long but 500 characters, which is the
  // most allowed: the limit must count characters. The 500 letters with one more after them make
  // 501 and are refused.
  for (int k = 0; k < 500; ++k) umlauts += "\xc3\xa4";
  // A body whose decision cannot be read is a 400, a note or a member that is not allowed a 422,
  // and both stop before the desk. What the desk finds gives 404, 409 or 503. For a receipt
  // settled before, the 409 also carries the standing decision. Control characters are refused in
  // the note beyond ASCII too, as with U+0085.
  const Case cases[] = {
      {"settled as printed", Decide(R"({"printed": true, "note": "came out \"whole\""})"),
       settles(Settled::Kind::kSettled, SettledReceipt(ReceiptState::kPrinted, true, "came out \"whole\"")), 200, Json(),
       settled_printed},
      {"settled as not printed", Decide(R"({"note": "", "printed": false})"),
       settles(Settled::Kind::kSettled, SettledReceipt(ReceiptState::kInDoubt, false, "")), 200, Json(), settled_not_printed},
      {"for an allowed origin's page", FromOrigin(Decide(R"({"printed": false})"), kAllowed),
       settles(Settled::Kind::kSettled, SettledReceipt(ReceiptState::kInDoubt, false, "")), 200, Json(kCors),
       settled_not_printed},
      {"through an added address with the token",
       ThroughAddedAddress(Decide(R"({"printed": false})"), "Bearer 0123456789abcdef"),
       settles(Settled::Kind::kSettled, SettledReceipt(ReceiptState::kInDoubt, false, "")), 200, Json(), settled_not_printed},
      {"a note of 500 characters", Decide(R"({"printed": true, "note": ")" + umlauts + R"("})"),
       settles(Settled::Kind::kSettled, SettledReceipt(ReceiptState::kPrinted, true, "came out \"whole\"")), 200, Json(),
       settled_printed},
      {"not in doubt", Decide(R"({"printed": true})"), settles(Settled::Kind::kNotInDoubt, CutReceipt(ReceiptState::kIncomplete)),
       409, Json(), R"({"error":"id sale-1 is incomplete, not in doubt: only a receipt in doubt is settled"})"},
      {"still printing", Decide(R"({"printed": true})"), settles(Settled::Kind::kNotInDoubt, CutReceipt(ReceiptState::kPrinting)),
       409, Json(), R"({"error":"id sale-1 is printing, not in doubt: only a receipt in doubt is settled"})"},
      {"settled before", Decide(R"({"printed": true})"),
       settles(Settled::Kind::kSettledBefore, SettledReceipt(ReceiptState::kInDoubt, false, "no")), 409, Json(),
       R"({"error":"id sale-1 was settled at 2026-12-23T11:00:00.000Z as not printed: a decision is not changed",)"
       R"("resolution":{"printed":false,"note":"no","at":"2026-12-23T11:00:00.000Z"}})"},
      {"an unknown id", Decide(R"({"printed": true})", "/v1/receipts/sale-9/resolution"),
       settles(Settled::Kind::kUnknown), 404, Json(), R"({"error":"no receipt has the id sale-9"})"},
      {"no such id", Decide(R"({"printed": true})", "/v1/receipts/a%20b/resolution"), {}, 404, Json(),
       R"({"error":"no receipt has such an id: an id is 1 to 64 characters of A-Z a-z 0-9 . _ -"})"},
      {"a path beneath", Decide(R"({"printed": true})", "/v1/receipts/a/b/resolution"), {}, 404, Json(),
       R"({"error":"no receipt has such an id: an id is 1 to 64 characters of A-Z a-z 0-9 . _ -"})"},
      {"the journal unwritable", Decide(R"({"printed": true})"),
       settles(Settled::Kind::kJournalUnwritable, {}, "the journal /pos/kelvora-serve.db cannot be written: the disk is full"),
       503, Json({{"Retry-After", "5"}}), nothing("the journal /pos/kelvora-serve.db cannot be written: the disk is full")},
      {"the journal moved", Decide(R"({"printed": true})"), settles(Settled::Kind::kJournalMoved, {}, "the journal went"),
       503, Json(), nothing("the journal went")},
      {"not JSON", Decide("{"), {}, 400, Json(),
       nothing("the body is not JSON: line 1, column 2: unexpected end of the file")},
      {"not an object", Decide("[true]"), {}, 400, Json(),
       nothing(R"(the body must be a JSON object such as {\"printed\": true}, not an array)")},
      {"no decision", Decide(R"({"note": "x"})"), {}, 400, Json(),
       nothing("printed must be true or false: whether the receipt in doubt came out of the printer")},
      {"a decision as text", Decide(R"({"printed": "true"})"), {}, 400, Json(),
       nothing("printed must be true or false: whether the receipt in doubt came out of the printer, not a string")},
      {"a note of 501", Decide(R"({"printed": true, "note": ")" + a500 + R"(b"})"), {}, 422, Json(),
       nothing("note must be at most 500 characters, not 501")},
      {"a note not text", Decide(R"({"printed": true, "note": 5})"), {}, 422, Json(),
       nothing("note must be a string, not a number")},
      {"a note with a bell", Decide(R"({"printed": true, "note": "ding\u0007"})"), {}, 422, Json(),
       nothing("note must hold no control characters")},
      {"a note with a line", Decide(R"({"printed": true, "note": "a\nb"})"), {}, 422, Json(),
       nothing("note must hold no control characters")},
      {"a note with DEL", Decide(R"({"printed": true, "note": "\u007f"})"), {}, 422, Json(),
       nothing("note must hold no control characters")},
      {"a note with NEL", Decide(R"({"printed": true, "note": "\u0085"})"), {}, 422, Json(),
       nothing("note must hold no control characters")},
      {"a member of its own", Decide(R"({"printed": true, "by": "me"})"), {}, 422, Json(),
       nothing(R"(a decision has printed and a note only, not \"by\")")},
      {"as text", With(Decide(R"({"printed": true})"), [](ApiRequest& r) { r.content_type = "text/plain"; }), {}, 415,
       Json(), R"({"error":"the body must be sent as Content-Type: application/json: nothing was settled"})"},
      {"no token on an added address", ThroughAddedAddress(Decide(R"({"printed": true})"), ""), {}, 401,
       Json({{"WWW-Authenticate", "Bearer"}}),
       R"({"error":"this address requires the service's token: Authorization: Bearer ..."})"},
      {"another site's page", FromOrigin(Decide(R"({"printed": true})"), "https://evil.example"), {}, 403, Json(),
       R"({"error":"the origin https://evil.example is not among the allowed origins of this service: nothing was sent"})"},
      {"GET", With(Decide(""), [](ApiRequest& r) { r.method = Method::kGet; }), {}, 405, Json({{"Allow", "POST"}}),
       R"({"error":"method not allowed here; allowed: POST"})"},
      {"DELETE", With(Decide(""), [](ApiRequest& r) { r.method = Method::kOther; }), {}, 405, Json({{"Allow", "POST"}}),
       R"({"error":"method not allowed here; allowed: POST"})"},
      // What a settled receipt shows.
      {"a settled receipt", Get("/v1/receipts/sale-1"),
       [](ScriptedDesk& desk) {
         desk.found = {Found::Kind::kStored, SettledReceipt(ReceiptState::kPrinted, true, "came out \"whole\""), {}};
       },
       200, Json(), settled_printed},
      {"the list with a settled receipt", Get("/v1/receipts"),
       [](ScriptedDesk& desk) {
         // Both receipts are in doubt, but only the settled one has a resolution in the answer;
         // for the other the member is left out and not written as null.
         desk.recent = {{"a", "2026-12-23T10:00:00.000Z", ReceiptState::kInDoubt,
                         Resolution{false, "torn", "2026-12-23T11:00:00.000Z"}},
                        {"b", "2026-12-23T10:00:01.000Z", ReceiptState::kInDoubt, std::nullopt}};
       },
       200, Json(),
       R"({"receipts":[{"id":"a","state":"in_doubt","received":"2026-12-23T10:00:00.000Z",)"
       R"("resolution":{"printed":false,"note":"torn","at":"2026-12-23T11:00:00.000Z"}},)"
       R"({"id":"b","state":"in_doubt","received":"2026-12-23T10:00:01.000Z"}]})"},
  };
  for (const Case& c : cases) {
    // Play has just reset the desk, so settled_ids holds this row's calls alone. The desk is
    // reached by posts that end in 200, 409 or 503 and by one kind of 404: the unknown but
    // well-formed id, told from an impossible one by the sale-9 in its body.
    Expect(c, Play(c));
    // Only a decision read whole reaches the desk, with the id of its path.
    const bool reaches = c.request.method == Method::kPost && (c.status == 200 || c.status == 409 ||
                                                               c.status == 503 || c.body.find("sale-9") != std::string::npos);
    EXPECT_EQ(desk_.settled_ids.size(), reaches ? 1u : 0u) << c.name;
    if (reaches) {
      EXPECT_EQ(desk_.settled_ids[0], c.body.find("sale-9") != std::string::npos ? "sale-9" : "sale-1") << c.name;
    }
  }
  // What the desk was told.
  desk_ = {};
  Ask(Decide(R"({"printed": true, "note": ")" + umlauts + R"("})"), "a long note");
  Ask(Decide(R"({"printed": false})"), "no note");
  ASSERT_EQ(desk_.decisions.size(), 2u);
  EXPECT_TRUE(desk_.decisions[0].printed);
  EXPECT_EQ(desk_.decisions[0].note, umlauts);
  EXPECT_FALSE(desk_.decisions[1].printed);
  // A body without a note must reach the desk as an empty note.
  EXPECT_EQ(desk_.decisions[1].note, "");
  int64_t at = 0;
  // The time comes from the API's wall clock, not from the desk or the sender, and must be in the
  // form that ParseUtcTime reads.
  EXPECT_TRUE(ParseUtcTime(desk_.decisions[1].time, at)) << desk_.decisions[1].time;
  EXPECT_EQ(desk_.decisions[1].time, kWall);
}

TEST(PageLanguageOf, ByAcceptLanguage) {
  // The main part of a tag decides, in any case: MK-mk counts as mk, mkd does not. The higher q
  // wins, and with equal weights the language named first. An entry with q=0, a q over 1, text
  // after the number or another parameter does not count. Languages that the page lacks are passed
  // over, so "de, mk;q=0.5" gives Macedonian, and English is what remains when neither is
  // accepted.
  const struct {
    const char* accept_language;
    PageLanguage language;
  } cases[] = {
      {"", PageLanguage::kEnglish},
      {"mk", PageLanguage::kMacedonian},
      {"MK-mk", PageLanguage::kMacedonian},
      {"en", PageLanguage::kEnglish},
      {"de-AT, fr;q=0.9", PageLanguage::kEnglish},
      {"de, mk;q=0.5", PageLanguage::kMacedonian},
      {"mk-MK,mk;q=0.9,en-US;q=0.8,en;q=0.7", PageLanguage::kMacedonian},
      {"en-US,en;q=0.9,mk;q=0.8", PageLanguage::kEnglish},
      {"en;q=0.3, mk;q=0.7", PageLanguage::kMacedonian},
      {"mk;q=0.3, en;q=0.7", PageLanguage::kEnglish},
      {"mk;q=0.25, en;q=0.125", PageLanguage::kMacedonian},
      {"mk ; q=0.5 , en;q=0.4", PageLanguage::kMacedonian},
      {"mk, en", PageLanguage::kMacedonian},
      {"en, mk", PageLanguage::kEnglish},
      {"en;q=0.5, mk;q=0.5", PageLanguage::kEnglish},
      {"mk;q=0.5, en;q=0.5", PageLanguage::kMacedonian},
      {"mk;q=0", PageLanguage::kEnglish},
      {"mk;q=0, en;q=0", PageLanguage::kEnglish},
      {"mk;q=1.0", PageLanguage::kMacedonian},
      {"mk;q=2", PageLanguage::kEnglish},
      {"mk;q=0.5x", PageLanguage::kEnglish},
      {"mk;level=1", PageLanguage::kEnglish},
      {"mkd", PageLanguage::kEnglish},
      {"*", PageLanguage::kEnglish},
      {",,mk", PageLanguage::kMacedonian},
  };
  for (const auto& c : cases) EXPECT_EQ(PageLanguageOf(c.accept_language), c.language) << c.accept_language;
}

ApiRequest InLanguage(ApiRequest request, std::string_view accept_language) {
  request.accept_language = accept_language;
  return request;
}

std::size_t Count(const std::string& text, std::string_view part) {
  std::size_t count = 0;
  // Moves on by one character after each find, so a part that can overlap itself would be counted
  // at each overlap.
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

TEST_F(ApiAnswers, TheOverviewInEachLanguage) {
  // The rows all run on the same desk, so only the language may change what the page says. Times
  // keep their UTC form in datetime and title, while the visible text is the local time with its
  // offset, here +00:00.
  const struct {
    const char* name;
    const char* accept_language;
    const char* language;
    std::vector<std::string> shown;
  } cases[] = {
      {"English", "en-GB", "en",
       {"<html lang=\"en\">", "Printer on COM3", "Receipts that need a person", "No receipt needs a person.",
        "did not answer its last exchange, at <time datetime=\"2026-12-23T10:00:02.000Z\" title=\"2026-12-23 "
        "10:00:02 UTC\">23.12.2026 10:00:02 (UTC+00:00)</time>",
        "<code>/pos/kelvora-serve.db</code>: writable",
        "waiting: 2, at most 16", "<dd id=\"version\">" KELVORA_VERSION "</dd>", "<th>Received</th>",
        "<td class=\"state\">printed</td>"}},
      {"Macedonian", "mk-MK, en;q=0.5", "mk",
       {"<html lang=\"mk\">", "Печатач на COM3", "Сметки што бараат внимание", "Ниедна сметка не бара внимание.",
        "не одговори на последната размена, во <time datetime=\"2026-12-23T10:00:02.000Z\"",
        "<code>/pos/kelvora-serve.db</code>: може да се запишува", "чекаат: 2, најмногу 16",
        "<th>Примена</th>", "<td class=\"state\">испечатена</td>"}},
      {"neither: English", "de, fr;q=0.8", "en", {"<html lang=\"en\">", "Printer on COM3"}},
      {"none asked for: English", "", "en", {"<html lang=\"en\">", "Printer on COM3"}},
  };
  for (const auto& c : cases) {
    desk_ = {};
    desk_.recent = {{"a", "2026-12-23T10:00:00.000Z", ReceiptState::kPrinted, std::nullopt}};
    // An exchange that was not answered makes the health check a 503, but the overview stays a 200
    // and tells it in words.
    desk_.health.last_exchange = PrinterExchange{"2026-12-23T10:00:02.000Z", false};
    const ApiResponse response = Ask(InLanguage(Get("/"), c.accept_language), c.name);
    EXPECT_EQ(response.status, 200) << c.name;
    EXPECT_EQ(response.headers, Html(c.language)) << c.name;
    EXPECT_TRUE(response.body.starts_with("<!DOCTYPE html>\n")) << c.name;
    for (const std::string& shown : c.shown) EXPECT_NE(response.body.find(shown), std::string::npos) << c.name << ": " << shown;
  }
  // A journal that takes no receipts, and a printer not spoken to yet.
  desk_ = {};
  // One problem shows in two places: as a notice with its reason, and in the details beside the
  // journal's path.
  desk_.problem = "the journal /pos/kelvora-serve.db cannot be written: the disk is full";
  const std::string page = Ask(Get("/"), "unwritable").body;
  EXPECT_NE(page.find("The journal needs attention: the journal /pos/kelvora-serve.db cannot be written"),
            std::string::npos);
  EXPECT_NE(page.find("<code>/pos/kelvora-serve.db</code>: <span class=\"bad\">takes no receipts</span>"),
            std::string::npos);
  // The reset above left the last exchange empty, which must read as no exchange yet and not as a
  // printer that failed to answer.
  EXPECT_NE(page.find("COM3: no exchange since the service started"), std::string::npos);
  EXPECT_NE(page.find("No receipts yet."), std::string::npos);
}

TEST_F(ApiAnswers, AReceiptInDoubtComesFirstWithWhatWentOutAndItsButtons) {
  // 60 receipts, the oldest in doubt: beyond the table's 50, but shown, as
  // the desk gives it with its commands; one settled as not printed, in
  // doubt still, awaits no decision and is no longer among them.
  for (int k = 0; k < 60; ++k) {
    // Added from oldest to newest, the order in which MostRecent reads them; entries 0 and 59 are
    // replaced below.
    desk_.recent.push_back({"r" + std::to_string(k), "2026-12-23T10:00:00.000Z", ReceiptState::kPrinted, std::nullopt});
  }
  desk_.recent[0] = {"sale-1", "2026-12-23T09:00:00.000Z", ReceiptState::kInDoubt, std::nullopt};
  desk_.recent[59] = {"c", "2026-12-23T11:00:00.000Z", ReceiptState::kInDoubt,
                      Resolution{false, "torn", "2026-12-23T11:30:00.000Z"}};
  JournalReceipt cut = CutReceipt(ReceiptState::kInDoubt);
  // Characters with a meaning in HTML, which must come out escaped in the page's list of commands.
  cut.commands[1].text = "1Tea <b>&";
  // recent and in_doubt are separate lists of the desk. This entry is what makes the page show the
  // section, as sale-1 is at index 0 of recent and the 50 most recent start at index 10.
  desk_.in_doubt = {cut};
  const std::string page = Ask(Get("/"), "in doubt").body;
  // No receipt is looked up one by one.
  EXPECT_EQ(desk_.found_ids, std::vector<std::string>{});
  const std::size_t doubt = page.find("<section class=\"doubt in_doubt\" id=\"doubt-sale-1\">");
  ASSERT_NE(doubt, std::string::npos) << page;
  // The section stands above both the table and the printer's details.
  EXPECT_LT(doubt, page.find("<table id=\"receipts\">"));
  EXPECT_LT(doubt, page.find("<dd id=\"printer\">"));
  // The line that says nobody is needed must be gone, and the settled receipt c, though still in
  // doubt, gets no section of its own.
  EXPECT_EQ(page.find("none-in-doubt"), std::string::npos);
  EXPECT_EQ(page.find("doubt-c"), std::string::npos);
  // Cut out from the section's start to its end, so that a match further down the page, such as in
  // the table, does not count.
  const std::string section = page.substr(doubt, page.find("</section>", doubt) - doubt);
  for (const char* shown : {
           "<a href=\"/receipts/sale-1\">sale-1</a> &middot; <time datetime=\"2026-12-23T10:00:00.000Z\" "
           "title=\"2026-12-23 10:00:00 UTC\">23.12.2026 10:00:00 (UTC+00:00)</time>",
           "<tr class=\"accepted\"><td>45</td><td><code>01,****,1</code></td><td class=\"fate\">went out, accepted"
           "</td><td><code>808182838485</code></td></tr>",
           "<tr class=\"not_whole\"><td>46</td><td><code>1Tea &lt;b&gt;&amp;</code></td><td class=\"fate\">did not go "
           "out whole: no reply</td><td><code></code></td></tr>",
           "The service stopped while printing this receipt.",
           "Look at the printer and its paper.",
           "<form class=\"settle\" method=\"get\" action=\"/receipts/sale-1/confirm\">",
           "<button type=\"submit\" class=\"printed\" name=\"printed\" value=\"true\">printed</button>",
           "<button type=\"submit\" class=\"not_printed\" name=\"printed\" value=\"false\">not printed</button>",
       }) {
    EXPECT_NE(section.find(shown), std::string::npos) << shown << "\n" << section;
  }
  // One form for the one receipt that awaits a decision; the settled one gets no buttons.
  EXPECT_EQ(Count(page, "<form"), 1u);
  // No click on it decides: it leads to the confirmation alone.
  EXPECT_EQ(page.find("method=\"post\""), std::string::npos);
  EXPECT_EQ(page.find("/resolution"), std::string::npos);
  // The table: the 50 most recent, newest first, the settled one marked.
  EXPECT_EQ(Count(page, "<td><a href=\"/receipts/"), 50u);
  EXPECT_LT(page.find("<td><a href=\"/receipts/c\">"), page.find("<td><a href=\"/receipts/r58\">"));
  // r9 is the newest receipt that no longer fits. The closing quote ends the id, so that a longer
  // one beginning with r9 would not match.
  EXPECT_EQ(page.find("/receipts/r9\""), std::string::npos);
  EXPECT_NE(page.find("<td class=\"state\">in doubt &middot; settled: not printed</td>"), std::string::npos);
  // In Macedonian, the same buttons.
  desk_.found_ids.clear();
  const std::string mk = Ask(InLanguage(Get("/"), "mk"), "in doubt, mk").body;
  EXPECT_NE(mk.find("value=\"true\">испечатена</button>"), std::string::npos);
  EXPECT_NE(mk.find("value=\"false\">не е испечатена</button>"), std::string::npos);
  EXPECT_NE(mk.find("Погледнете го печатачот и хартијата."), std::string::npos);
}

TEST_F(ApiAnswers, TheOverviewListsEveryReceiptThatNeedsAPerson) {
  const auto summary = [](const char* id, ReceiptState state) {
    return ReceiptSummary{id, "2026-12-23T10:00:00.000Z", state, std::nullopt};
  };
  // The desk returns this receipt for whatever id is picked, so it is given the id x that the rows
  // expect to be looked up.
  JournalReceipt cut = CutReceipt(ReceiptState::kIncomplete);
  cut.id = "x";
  // recent is listed from oldest to newest, and what comes before the last printed receipt no
  // longer counts: old is passed over because p was printed after it. Ports that did not open are
  // told only from two receipts on, without a lookup and newest first, so u2 is linked before u1.
  // An incomplete receipt is looked up.
  const struct {
    const char* name;
    const char* accept_language;
    std::vector<ReceiptSummary> recent;
    // looked_up is what the page must pick from recent; shown and not_shown are parts of the page
    // that comes out.
    std::vector<std::string> looked_up, shown, not_shown;
  } cases[] = {
      {"incomplete and a port that keeps failing since the last printed", "en",
       {summary("old", ReceiptState::kIncomplete), summary("p", ReceiptState::kPrinted),
        summary("u1", ReceiptState::kPortUnavailable), summary("x", ReceiptState::kIncomplete),
        summary("u2", ReceiptState::kPortUnavailable)},
       {"x"},
       {"<section class=\"doubt incomplete\" id=\"incomplete-x\"><h2>Receipt <a href=\"/receipts/x\">x</a>",
        "Not printed whole: the printer did not accept every command.",
        "This receipt is never printed again under its id",
        "<section class=\"doubt port_unavailable\" id=\"port-unavailable\"><p class=\"headline\">The port did not "
        "open for the last 2 receipts since the last one printed: nothing of them was sent. <a href=\"/receipts/u2\">"
        "u2</a>, <a href=\"/receipts/u1\">u1</a>.</p>",
        "another program may hold the port"},
       {"none-in-doubt", "incomplete-old", "<form"}},
      {"the same in Macedonian", "mk",
       {summary("u1", ReceiptState::kPortUnavailable), summary("x", ReceiptState::kIncomplete),
        summary("u2", ReceiptState::kPortUnavailable)},
       {"x"},
       {"<h2>Сметки што бараат внимание</h2>", "id=\"incomplete-x\"",
        "Портата не се отвори за последните 2 сметки по последната испечатена"},
       {"none-in-doubt"}},
      {"one port that did not open needs no one yet", "en",
       {summary("p", ReceiptState::kPrinted), summary("u1", ReceiptState::kPortUnavailable)}, {},
       {"<p id=\"none-in-doubt\">No receipt needs a person.</p>"}, {"port-unavailable"}},
      {"printed since", "en",
       {summary("x", ReceiptState::kIncomplete), summary("u1", ReceiptState::kPortUnavailable),
        summary("u2", ReceiptState::kPortUnavailable), summary("p", ReceiptState::kPrinted)},
       {}, {"No receipt needs a person."}, {"incomplete-x", "port-unavailable"}},
  };
  for (const auto& c : cases) {
    desk_ = {};
    desk_.recent = c.recent;
    desk_.found = {Found::Kind::kStored, cut, {}};
    const ApiResponse response = Ask(InLanguage(Get("/"), c.accept_language), c.name);
    EXPECT_EQ(response.status, 200) << c.name;
    // Compared in full, so a receipt looked up without need fails as much as one that was
    // forgotten.
    EXPECT_EQ(desk_.found_ids, c.looked_up) << c.name;
    for (const std::string& shown : c.shown) {
      EXPECT_NE(response.body.find(shown), std::string::npos) << c.name << ": " << shown << "\n" << response.body;
    }
    for (const std::string& hidden : c.not_shown) {
      EXPECT_EQ(response.body.find(hidden), std::string::npos) << c.name << ": " << hidden;
    }
  }
}

// A desk whose Find answers `kind` with `receipt`.
std::function<void(ScriptedDesk&)> Finds(Found::Kind kind, JournalReceipt receipt, std::string reason = {}) {
  // The arguments are copied into the script, because the rows are built first and their scripts
  // run later.
  return [=](ScriptedDesk& desk) { desk.found = {kind, receipt, reason}; };
}

// A page's row: its status and headers, and the parts it must show and not.
struct PageCase {
  // A page is matched by parts and not whole, so its other markup can change without each row
  // changing. not_shown is for what must be missing, such as a form on a receipt that awaits no
  // decision.
  const char* name;
  ApiRequest request;
  std::function<void(ScriptedDesk&)> script;
  int status;
  Headers headers;
  std::vector<std::string> shown, not_shown;
};
void ExpectPage(const PageCase& c, const ApiResponse& response) {
  EXPECT_EQ(response.status, c.status) << c.name;
  EXPECT_EQ(response.headers, c.headers) << c.name;
  for (const std::string& shown : c.shown) EXPECT_NE(response.body.find(shown), std::string::npos) << c.name << ": " << shown;
  for (const std::string& hidden : c.not_shown) EXPECT_EQ(response.body.find(hidden), std::string::npos) << c.name << ": " << hidden;
}

TEST_F(ApiAnswers, AReceiptsPage) {
  // The note has angle brackets, so that its row can check that notes are escaped in the page.
  JournalReceipt settled = SettledReceipt(ReceiptState::kPrinted, true, "came out <whole>");
  // The page is a 200 even for a receipt still being printed, where the JSON answer is a 202. An
  // id that cannot exist gets the same 404 page as an unknown one and is shown as it stood in the
  // address: %3Cb%3E is not decoded. A refused method is answered in JSON here too. The form of a
  // receipt in doubt is a GET to the confirmation, so nothing is decided from this page.
  const PageCase cases[] = {
      {"in doubt", Get("/receipts/sale-1"), Finds(Found::Kind::kStored, CutReceipt(ReceiptState::kInDoubt)), 200,
       Html("en"),
       {"<a href=\"/\">All receipts</a>", "<section class=\"doubt in_doubt\" id=\"doubt-sale-1\"><h2>Receipt sale-1 &middot;",
        "<code>808182838485</code>", "method=\"get\" action=\"/receipts/sale-1/confirm\"",
        "value=\"false\">not printed</button>"},
       {"method=\"post\""}},
      {"in doubt, Macedonian", InLanguage(Get("/receipts/sale-1"), "mk"),
       Finds(Found::Kind::kStored, CutReceipt(ReceiptState::kInDoubt)), 200, Html("mk"),
       {"<h2>Сметка sale-1 &middot;", "Статусни бајти", "Услугата запре додека ја печатеше оваа сметка."}, {}},
      {"settled", Get("/receipts/sale-1"), Finds(Found::Kind::kStored, settled), 200, Html("en"),
       {"<h1>Receipt sale-1</h1>", "<dd id=\"state\" class=\"printed\">printed &middot; settled: printed</dd>",
        "An operator settled it as printed, at <time datetime=\"2026-12-23T11:00:00.000Z\" title=\"2026-12-23 "
        "11:00:00 UTC\">23.12.2026 11:00:00 (UTC+00:00)</time>. Note: came out &lt;whole&gt;",
        "It is never sent again: a post of the same id is answered with this receipt.",
        "<td><code>01,****,1</code></td>"},
       {"<form"}},
      {"incomplete", Get("/receipts/sale-1"), Finds(Found::Kind::kStored, CutReceipt(ReceiptState::kIncomplete)), 200,
       Html("en"), {"class=\"incomplete\">incomplete</dd>", "did not accept every command"}, {"<form"}},
      {"being printed", Get("/receipts/sale-1?x"), Finds(Found::Kind::kActive, CutReceipt(ReceiptState::kPrinting)),
       200, Html("en"), {"class=\"printing\">printing</dd>", "Being printed."}, {"<form"}},
      {"an unknown id", Get("/receipts/sale-9"), Finds(Found::Kind::kUnknown, {}), 404, Html("en"),
       {"No receipt has the id sale-9."}, {"<form"}},
      {"an unknown id, Macedonian", InLanguage(Get("/receipts/sale-9"), "mk"), Finds(Found::Kind::kUnknown, {}), 404,
       Html("mk"), {"Ниедна сметка нема ознака sale-9."}, {}},
      {"no such id", Get("/receipts/%3Cb%3E"), {}, 404, Html("en"), {"No receipt has the id %3Cb%3E."}, {}},
      {"no id", Get("/receipts/"), {}, 404, Html("en"), {"No receipt has the id ."}, {}},
      {"a journal that cannot be read", Get("/receipts/sale-1"),
       Finds(Found::Kind::kUnreadable, {}, "the journal is locked"), 500, Html("en"),
       {"The journal needs attention: the journal is locked"}, {}},
      {"POST", With(Get("/receipts/sale-1"), [](ApiRequest& r) { r.method = Method::kPost; }), {}, 405,
       Json({{"Allow", "GET"}}), {R"({"error":"method not allowed here; allowed: GET"})"}, {}},
  };
  for (const auto& c : cases) {
    // A GET row with a script is one where the desk must be asked once. The rows without a script
    // are refused for their id or their method before that.
    ExpectPage(c, Play(c));
    // The desk is asked for a valid id alone, the one of the path.
    const bool asked = c.script != nullptr && c.request.method == Method::kGet;
    EXPECT_EQ(desk_.found_ids.size(), asked ? 1u : 0u) << c.name;
  }
}

// Looks as if the service's own page on the loopback had posted it: the Origin names the same host
// and port as kHost. The token is not included; the test adds it where one belongs.
ApiRequest Form(std::string body, std::string_view target = "/receipts/sale-1/resolution") {
  return {.method = Method::kPost, .target = target, .host = kHost, .origin = "http://127.0.0.1:8471",
          .content_type = "application/x-www-form-urlencoded", .body = std::move(body)};
}

// The token a form row carries: one its confirmation page showed (fresh),
// none, or one that must not do.
enum class Ticket : uint8_t { kFresh, kNone, kForged, kOtherReceipt, kOtherChoice, kUsed, kExpired, kAtItsEnd };

TEST_F(ApiAnswers, TheFormOfTheConfirmation) {
  const auto settles = [](Settled::Kind kind, JournalReceipt receipt = {}, std::string reason = {}) {
    return [=](ScriptedDesk& desk) { desk.settled = {kind, receipt, reason}; };
  };
  const auto settled = settles(Settled::Kind::kSettled, SettledReceipt(ReceiptState::kPrinted, true, ""));
  // A decision that was taken answers with a redirect to the receipt's page. After a 303 the
  // browser goes on with a GET, so loading that page again does not post the form a second time.
  // There is no Content-Type, as there is no body.
  const Headers to_page = {{"Server", kServer},
                           {"Cache-Control", "no-store"},
                           {"X-Content-Type-Options", "nosniff"},
                           {"Cross-Origin-Resource-Policy", "same-origin"},
                           {"Location", "/receipts/sale-1"}};
  const auto nothing = [](std::string why) { return R"({"error":")" + why + R"(: nothing was settled"})"; };
  // The text for a missing Origin and for one that is allowed or known but is not the service's
  // own page on the loopback. A wholly foreign Origin gets the common message about allowed
  // origins instead.
  const std::string by_form_alone = nothing(
      "a decision by form is taken from this service's own page on the loopback alone, as its Origin shows");
  // One text for a made-up token, a changed one, and one issued for another receipt or another
  // choice; a used and an expired token have texts of their own.
  const char* const kNotValid = "The form's confirmation is not valid for this receipt and this choice.";
  const char* const kElsewhere = "This request did not come from this service's own page";
  const struct {
    const char* name;
    ApiRequest request;
    std::function<void(ScriptedDesk&)> script;
    int status;
    Headers headers;
    // For a JSON or an empty answer this is the whole body, for a page only the beginning of the
    // paragraph that states the problem.
    std::string body;
    // The rows leave its time blank, as only the choice and the note are compared.
    std::optional<Resolution> decided;  // what the desk was told, when it was
    // A good token is the default, so that rows about other refusals are refused for their own
    // reason and not for want of a token.
    Ticket ticket = Ticket::kFresh;
  } cases[] = {
      {"printed", Form("note=came+out+whole&printed=true"), settled, 303, to_page, "",
       Resolution{true, "came out whole", {}}},
      {"not printed, a note in Cyrillic", Form("printed=false&note=%D0%BD%D0%B5+%26+no"), settled, 303, to_page, "",
       Resolution{false, "\xd0\xbd\xd0\xb5 & no", {}}},
      {"no note", Form("printed=false"), settled, 303, to_page, "", Resolution{false, "", {}}},
      {"an empty note, a stray &", Form("note=&&printed=true&"), settled, 303, to_page, "", Resolution{true, "", {}}},
      {"from localhost", FromOrigin(Form("printed=true"), "http://localhost:8471"), settled, 303, to_page, "",
       Resolution{true, "", {}}},
      {"with a charset", With(Form("printed=true"), [](ApiRequest& r) {
         r.content_type = "Application/X-WWW-Form-Urlencoded; charset=UTF-8";
       }), settled, 303, to_page, "", Resolution{true, "", {}}},
      {"no Origin", With(Form("printed=true"), [](ApiRequest& r) { r.origin.reset(); }), {}, 403, Json(),
       by_form_alone, std::nullopt},
      {"a foreign Origin", FromOrigin(Form("printed=true"), "https://evil.example"), {}, 403, Json(),
       R"({"error":"the origin https://evil.example is not among the allowed origins of this service: nothing was sent"})",
       std::nullopt},
      {"an allowed origin's page", FromOrigin(Form("printed=true"), kAllowed), {}, 403, Json(), by_form_alone,
       std::nullopt},
      {"an allowed page on the loopback, on another port", FromOrigin(Form("printed=true"), kLocalApplication), {}, 403,
       Json(), by_form_alone, std::nullopt},
      {"an Origin of null", FromOrigin(Form("printed=true"), "null"), {}, 403, Json(),
       R"({"error":"the origin null is not among the allowed origins of this service: nothing was sent"})",
       std::nullopt},
      {"an added address, with the token",
       FromOrigin(ThroughAddedAddress(Form("printed=true"), "Bearer 0123456789abcdef"), "http://192.168.1.5:8471"), {},
       403, Json(), by_form_alone, std::nullopt},
      {"not in doubt", Form("printed=true"), settles(Settled::Kind::kNotInDoubt, CutReceipt(ReceiptState::kIncomplete)),
       409, Html("en"), "This receipt awaits no decision: it is not in doubt.", Resolution{true, "", {}}},
      {"settled before, from an old tab", Form("printed=false"),
       settles(Settled::Kind::kSettledBefore, SettledReceipt(ReceiptState::kPrinted, true, "")), 409, Html("en"),
       "This receipt was settled already, as “printed”, at <time datetime=\"2026-12-23T11:00:00.000Z\" "
       "title=\"2026-12-23 11:00:00 UTC\">23.12.2026 11:00:00 (UTC+00:00)</time>: a decision is not changed.",
       Resolution{false, "", {}}},
      {"settled before, in Macedonian", InLanguage(Form("printed=true"), "mk"),
       settles(Settled::Kind::kSettledBefore, SettledReceipt(ReceiptState::kInDoubt, false, "")), 409, Html("mk"),
       "Оваа сметка е веќе одлучена, како „не е испечатена“, во <time datetime=\"2026-12-23T11:00:00.000Z\"",
       Resolution{true, "", {}}},
      {"an unknown id", Form("printed=true", "/receipts/sale-9/resolution"), settles(Settled::Kind::kUnknown), 404,
       Html("en"), "No receipt has the id sale-9.", Resolution{true, "", {}}},
      {"no such id, in Macedonian", InLanguage(Form("printed=true", "/receipts/a%20b/resolution"), "mk"), {}, 404,
       Html("mk"), "Ниедна сметка нема ознака a%20b.", std::nullopt, Ticket::kNone},
      {"the journal unwritable", Form("printed=true"),
       settles(Settled::Kind::kJournalUnwritable, {}, "the journal cannot be written"), 503,
       Html("en", {{"Retry-After", "5"}}),
       "The journal did not take the decision, so nothing was settled. Try again in a few seconds; if it goes on, "
       "the journal needs attention (the overview says why). The journal said: <code>the journal cannot be "
       "written</code>",
       Resolution{true, "", {}}},
      {"the journal moved away, in Macedonian", InLanguage(Form("printed=true"), "mk"),
       settles(Settled::Kind::kJournalMoved, {}, "the journal was moved"), 503, Html("mk"),
       "Дневникот не ја прими одлуката, па ништо не е одлучено.", Resolution{true, "", {}}},
      {"as JSON", With(Form(R"({"printed": true})"), [](ApiRequest& r) { r.content_type = "application/json"; }), {},
       415, Html("en"), "The decision did not come as the confirmation page's form sends it.", std::nullopt},
      {"no decision", Form("note=x"), {}, 400, Html("en"), "The form was not whole", std::nullopt},
      {"a decision of neither, in Macedonian", InLanguage(Form("printed=yes"), "mk"), {}, 400, Html("mk"),
       "Формуларот не беше цел", std::nullopt},
      {"printed twice", Form("printed=false&printed=true"), {}, 400, Html("en"), "The form was not whole",
       std::nullopt},
      {"a field of its own", Form("printed=true&by=me"), {}, 422, Html("en"), "The form was not whole", std::nullopt},
      {"a note not UTF-8", Form("printed=true&note=%FF"), {}, 422, Html("en"), "The note could not be taken",
       std::nullopt},
      {"a note with a bell", Form("printed=true&note=ding%07"), {}, 422, Html("en"), "The note could not be taken",
       std::nullopt},
      {"a note of 501, in Macedonian", InLanguage(Form("printed=true&note=" + std::string(501, 'a')), "mk"), {}, 422,
       Html("mk"), "Забелешката не може да се прими", std::nullopt},
      {"GET", With(Form(""), [](ApiRequest& r) { r.method = Method::kGet; }), {}, 405, Json({{"Allow", "POST"}}),
       R"({"error":"method not allowed here; allowed: POST"})", std::nullopt},
      // The confirmation's token, and the browser's word on where the form
      // came from: refused as a page for the operator.
      {"no token", Form("printed=false"), settled, 403, Html("en"), "The form came without its confirmation.",
       std::nullopt, Ticket::kNone},
      {"an empty token", Form("printed=false&token="), settled, 403, Html("en"),
       "The form came without its confirmation.", std::nullopt, Ticket::kNone},
      {"a made-up token", Form("printed=false&token=0.0.0"), settled, 403, Html("en"), kNotValid, std::nullopt,
       Ticket::kNone},
      {"a forged token", Form("printed=false"), settled, 403, Html("en"), kNotValid, std::nullopt, Ticket::kForged},
      {"another receipt's token", Form("printed=false"), settled, 403, Html("en"), kNotValid, std::nullopt,
       Ticket::kOtherReceipt},
      {"the other choice's token", Form("printed=false"), settled, 403, Html("en"), kNotValid, std::nullopt,
       Ticket::kOtherChoice},
      {"a used token", Form("printed=false"), settled, 403, Html("en"), "This confirmation was used already",
       std::nullopt, Ticket::kUsed},
      {"an expired token", Form("printed=false"), settled, 403, Html("en"), "The confirmation expired", std::nullopt,
       Ticket::kExpired},
      {"a token in its last millisecond", Form("printed=false"), settled, 303, to_page, "", Resolution{false, "", {}},
       Ticket::kAtItsEnd},
      {"no token, in Macedonian", InLanguage(Form("printed=false"), "mk"), settled, 403, Html("mk"),
       "Формуларот дојде без потврда.", std::nullopt, Ticket::kNone},
      {"Sec-Fetch-Site: cross-site", With(Form("printed=false"), [](ApiRequest& r) { r.fetch.site = "cross-site"; }),
       settled, 403, Html("en"), kElsewhere, std::nullopt},
      {"Sec-Fetch-Site: same-site, another port",
       With(Form("printed=false"), [](ApiRequest& r) { r.fetch.site = "same-site"; }), settled, 403, Html("en"),
       kElsewhere, std::nullopt},
      {"Sec-Fetch-Site: none", With(Form("printed=false"), [](ApiRequest& r) { r.fetch.site = "none"; }), settled, 403,
       Html("en"), kElsewhere, std::nullopt},
      {"Sec-Fetch-Site: same-origin", With(Form("printed=false"), [](ApiRequest& r) { r.fetch.site = "same-origin"; }),
       settled, 303, to_page, "", Resolution{false, "", {}}},
  };
  for (const auto& c : cases) {
    ApiRequest request = c.request;
    const std::string target(request.target);
    // "/receipts/" has 10 characters and "/resolution" has 11: of the 27 in
    // "/receipts/sale-1/resolution" the 6 from position 10 are "sale-1".
    const std::string id = target.substr(10, target.size() - 10 - 11);  // /receipts/{id}/resolution
    // The confirmation is asked for the choice that the form will send, since the token is tied to
    // it. Bodies with no choice get a token for printed and are refused for the body all the same.
    const bool printed = request.body.find("printed=false") == std::string::npos;
    std::string token;
    // Used, expired and last-millisecond tokens all start as good ones; what sets them apart is
    // done below, by using them or by moving the clock.
    switch (c.ticket) {
      case Ticket::kFresh:
      case Ticket::kExpired:
      case Ticket::kAtItsEnd:
      case Ticket::kUsed: token = Confirmation(id, printed); break;
      case Ticket::kNone: break;
      case Ticket::kForged:
        token = Confirmation(id, printed);
        // Turns the last character into one it was not, so the token keeps its length and its
        // other characters but cannot match by chance.
        token.back() = token.back() == '0' ? '1' : '0';
        break;
      case Ticket::kOtherReceipt: token = Confirmation("sale-2", printed); break;
      case Ticket::kOtherChoice: token = Confirmation(id, !printed); break;
    }
    if (c.ticket != Ticket::kNone) request.body += "&token=" + token;
    // Uses the token once with success, so that the refusal of the second, identical form can only
    // be due to the token having been used.
    if (c.ticket == Ticket::kUsed) {
      desk_ = {};
      c.script(desk_);
      ASSERT_EQ(Ask(request, c.name).status, 303) << c.name;
    }
    // A confirmation holds for 10 minutes, the last millisecond included: at exactly 10 minutes
    // the form is taken, 1 ms later it is refused. The clock is moved only after the page with the
    // token was asked for.
    if (c.ticket == Ticket::kExpired) now_ += std::chrono::minutes(10) + std::chrono::milliseconds(1);
    if (c.ticket == Ticket::kAtItsEnd) now_ += std::chrono::minutes(10);
    // Needed after Confirmation, which leaves the desk scripted for its own page, and after the
    // first use of a used token, whose decision must not be counted below.
    desk_ = {};
    if (c.script) c.script(desk_);
    const ApiResponse response = Ask(request, c.name);
    // Put back at once, since the next row's confirmation must be issued at kAnswered again.
    now_ = kAnswered;
    // Pages are told from the other answers by the third header, their content type. In to_page
    // the third is X-Content-Type-Options, so a redirect goes to the exact comparison with its
    // empty body.
    if (c.headers.size() > 2 && c.headers[2].second.starts_with("text/html")) {
      // A page that says why and leads back to the receipt.
      EXPECT_EQ(response.status, c.status) << c.name;
      EXPECT_EQ(response.headers, c.headers) << c.name;
      if (c.status == 404) {
        // No receipt to go back to: the overview.
        EXPECT_NE(response.body.find("<p class=\"problem\" id=\"no-receipt\">" + c.body), std::string::npos)
            << c.name << "\n" << response.body;
        EXPECT_NE(response.body.find("<a href=\"/\">"), std::string::npos) << c.name;
      } else {
        EXPECT_NE(response.body.find("<p class=\"problem\" id=\"refused\">" + c.body), std::string::npos)
            << c.name << "\n" << response.body;
        EXPECT_NE(response.body.find("<a href=\"/receipts/sale-1\">"), std::string::npos) << c.name;
      }
    } else {
      Expect(c, response);
    }
    // Fatal, because the entries are read by index below. For a row without a decision it proves
    // that the desk was told nothing.
    ASSERT_EQ(desk_.decisions.size(), c.decided ? 1u : 0u) << c.name;
    if (c.decided) {
      EXPECT_EQ(desk_.settled_ids[0], c.body.find("sale-9") != std::string::npos ? "sale-9" : "sale-1") << c.name;
      EXPECT_EQ(desk_.decisions[0].printed, c.decided->printed) << c.name;
      EXPECT_EQ(desk_.decisions[0].note, c.decided->note) << c.name;
      int64_t at = 0;
      // The rows give no time, so only its form is checked.
      EXPECT_TRUE(ParseUtcTime(desk_.decisions[0].time, at)) << c.name;
    }
  }
}

// A request as a browser makes it for a page of `site` (Sec-Fetch-Site),
// with Sec-Fetch-Mode and -Dest.
ApiRequest Fetched(ApiRequest request, std::string_view site, std::string_view mode, std::string_view dest) {
  request.fetch = {site, mode, dest};
  return request;
}

// Expected where the fetch metadata names another site and the request has no Origin; with an
// Origin, the rules for origins decide and give their own text.
const std::string kFromAnotherSite =
    R"({"error":"a request from another site's page is answered only for an allowed origin, or as a link to the )"
    R"(overview: nothing was sent"})";

TEST_F(ApiAnswers, AnotherSitesPageLearnsNothingOfTheReceipts) {
  // Every id is known and every answer a success: a probe that got through
  // would tell a known id by its load.
  const auto known = [](ScriptedDesk& desk) {
    desk.found = {Found::Kind::kStored, CutReceipt(ReceiptState::kPrinted), {}};
    desk.submitted = Outcome(Submitted::Kind::kReceipt);
    desk.submitted.receipt = CutReceipt(ReceiptState::kPrinted);
    desk.settled = {Settled::Kind::kSettled, CutReceipt(ReceiptState::kPrinted), {}};
  };
  // The overview stands here twice, once with a query, because it is the one target that a link
  // from another site may open. The rest are one receipt as page and as JSON, the list, the health
  // check and a post.
  const ApiRequest requests[] = {
      Get("/"),
      Get("/?from=a-link"),
      Get("/receipts/sale-1"),
      Get("/v1/receipts/sale-1"),
      Get("/v1/receipts"),
      Get("/v1/health"),
      Post(R"({"id": "sale-1", "kind": "storno", "items": []})"),
  };
  const struct {
    const char* mode;
    const char* dest;
  } sources[] = {
      {"navigate", "document"},  // a link followed, or a form posted
      {"navigate", "iframe"},    // a frame
      {"no-cors", "object"},     // <object>, <embed>
      {"no-cors", "empty"},      // <link rel=prefetch>
      {"cors", "empty"},         // fetch() of a page
  };
  const std::optional<std::string_view> origins[] = {std::nullopt, kAllowed, "https://evil.example"};
  // 4 sites, 7 requests, 5 sources and 3 origins give 420 combinations. Each is asked twice, first
  // without fetch metadata to learn the normal answer and then with it.
  for (const char* site : {"cross-site", "same-site", "same-origin", "none"}) {
    for (const ApiRequest& asked : requests) {
      for (const auto& source : sources) {
        for (const auto& origin : origins) {
          ApiRequest plain = asked;
          if (origin) plain.origin = origin;
          const std::string name = std::string(site) + " " + source.mode + "/" + source.dest + " " +
                                   std::string(asked.target) + " from " + std::string(origin.value_or("no Origin"));
          desk_ = {};
          known(desk_);
          // This answer is the yardstick for the second request, so the test needs no expected
          // page for each combination. The desk is scripted anew in between, so both requests meet
          // the same one.
          const ApiResponse before = Ask(plain, name.c_str());
          desk_ = {};
          known(desk_);
          const ApiResponse response = Ask(Fetched(plain, site, source.mode, source.dest), name.c_str());
          const bool another_site = std::string_view(site) == "cross-site" || std::string_view(site) == "same-site";
          // True for a target that is exactly "/" or begins with "/?"; "/receipts/sale-1" begins
          // with "/r" and does not count.
          const bool to_the_overview = asked.target.substr(0, 2) == "/" || asked.target.substr(0, 2) == "/?";
          const bool navigation = std::string_view(source.mode) == "navigate" &&
                                  std::string_view(source.dest) == "document";
          // The metadata refuses a request only if it names another site, there is no Origin and
          // it is not a link followed to the overview. A framed overview is refused, as its dest
          // is iframe and not document. In the other cases the metadata must change nothing, not
          // even for a foreign Origin, which is refused by the Origin rule just as before.
          if (another_site && !origin && !(to_the_overview && navigation)) {
            EXPECT_EQ(response.status, 403) << name;
            EXPECT_EQ(response.headers, Json()) << name;
            EXPECT_EQ(response.body, kFromAnotherSite) << name;
            // The refusal must come before the desk is asked for anything.
            EXPECT_TRUE(desk_.found_ids.empty() && desk_.posted.empty() && desk_.settled_ids.empty()) << name;
          } else {
            EXPECT_EQ(response.status, before.status) << name;
            EXPECT_EQ(response.headers, before.headers) << name;
            EXPECT_EQ(response.body, before.body) << name;
          }
        }
      }
    }
  }
  // What a web POS of an allowed origin and the operator's own page get
  // with fetch metadata, written out.
  desk_ = {};
  known(desk_);
  EXPECT_EQ(Ask(Fetched(FromOrigin(Get("/v1/receipts/sale-1"), kAllowed), "cross-site", "cors", "empty"), "POS").status,
            200);
  // The same kind of link opens the overview but not a receipt's page, whose answer would tell
  // whether the id exists.
  EXPECT_EQ(Ask(Fetched(Get("/"), "cross-site", "navigate", "document"), "a link").status, 200);
  EXPECT_EQ(Ask(Fetched(Get("/receipts/sale-1"), "cross-site", "navigate", "document"), "a link deeper").status, 403);
  // The steps of a decision refuse another site's page themselves, with a
  // page in the operator's language, and ask the desk nothing.
  for (const ApiRequest& step : {Get("/receipts/sale-1/confirm?printed=true"), Form("printed=true")}) {
    desk_ = {};
    known(desk_);
    // The form has no token here, yet the page speaks of where the request came from, so that
    // check comes before the one for the token.
    const ApiResponse refused = Ask(Fetched(step, "same-site", "no-cors", "object"), "a decision's step");
    EXPECT_EQ(refused.status, 403) << step.target;
    EXPECT_EQ(refused.headers, Html("en")) << step.target;
    EXPECT_NE(refused.body.find("This request did not come from this service's own page"), std::string::npos)
        << refused.body;
    EXPECT_TRUE(desk_.found_ids.empty() && desk_.settled_ids.empty()) << step.target;
  }
}

// The values `name` is sent with, in the order they are sent.
std::vector<std::string> ValuesOf(const Headers& headers, std::string_view name) {
  // A list and not the first value, so that a header sent twice is noticed.
  std::vector<std::string> values;
  for (const auto& [header, value] : headers) {
    if (header == name) values.push_back(value);
  }
  return values;
}

TEST_F(ApiAnswers, NoAnswerIsForAnotherSitesPage) {
  const auto finds = [](Found::Kind kind) {
    return [=](ScriptedDesk& desk) { desk.found = {kind, CutReceipt(ReceiptState::kInDoubt), "it is locked"}; };
  };
  const auto settles = [](ScriptedDesk& desk) {
    desk.settled = {Settled::Kind::kSettled, SettledReceipt(ReceiptState::kPrinted, true, ""), {}};
  };
  const auto preflight = [](ApiRequest& r) { r.method = Method::kOptions; };
  // Good for one use, which the redirect's row makes of it. It is fetched before the table runs,
  // because the row needs it in its body and Confirmation overwrites the desk.
  const std::string token = Confirmation("sale-1", true);
  // The rows go through the statuses for both kinds of answer, as each of them must carry the
  // headers checked below. page says whether the answer is one of the operator's pages, which must
  // also forbid framing.
  const struct {
    const char* name;
    ApiRequest request;
    std::function<void(ScriptedDesk&)> script;
    int status;
    bool page;
  } cases[] = {
      {"JSON 200", Get("/v1/receipts/sale-1"), finds(Found::Kind::kStored), 200, false},
      {"JSON 202", Get("/v1/receipts/sale-1"), finds(Found::Kind::kActive), 202, false},
      {"JSON 200, CORS", FromOrigin(Get("/v1/receipts"), kAllowed), {}, 200, false},
      {"204 preflight", FromOrigin(With(Get("/v1/receipts"), preflight), kAllowed), {}, 204, false},
      {"303 to the receipt's page", Form("printed=true&token=" + token), settles, 303, false},
      {"JSON 400", Get("/v1/receipts?since=yesterday"), {}, 400, false},
      {"JSON 401", ThroughAddedAddress(Get("/v1/health"), ""), {}, 401, false},
      {"JSON 403 of an Origin", FromOrigin(Get("/v1/health"), "https://evil.example"), {}, 403, false},
      {"JSON 403 of another site", Fetched(Get("/v1/health"), "cross-site", "no-cors", "object"), {}, 403, false},
      {"JSON 404", Get("/v1/receipts/sale-9"), finds(Found::Kind::kUnknown), 404, false},
      {"JSON 405", With(Get("/"), [](ApiRequest& r) { r.method = Method::kPost; }), {}, 405, false},
      {"JSON 415", Post("{}", "text/plain"), {}, 415, false},
      {"JSON 421", With(Get("/"), [](ApiRequest& r) { r.host = "evil.example:8471"; }), {}, 421, false},
      {"JSON 500", Get("/v1/receipts/sale-1"), finds(Found::Kind::kUnreadable), 500, false},
      {"JSON 503", Get("/v1/health"), [](ScriptedDesk& desk) { desk.problem = "the disk is full"; }, 503, false},
      {"the overview", Get("/"), {}, 200, true},
      {"the overview, CORS", FromOrigin(Get("/"), kAllowed), {}, 200, true},
      {"a receipt's page", Get("/receipts/sale-1"), finds(Found::Kind::kStored), 200, true},
      {"a page of no receipt", Get("/receipts/sale-9"), finds(Found::Kind::kUnknown), 404, true},
      {"a page of a journal unread", Get("/receipts/sale-1"), finds(Found::Kind::kUnreadable), 500, true},
      {"a confirmation", Get("/receipts/sale-1/confirm?printed=false"), finds(Found::Kind::kStored), 200, true},
      {"a form refused", Form("printed=true"), settles, 403, true},
  };
  // The first header must be there exactly once on each answer, the redirect and the preflight
  // included; the second exactly once on pages and not at all elsewhere.
  const auto expect = [](const char* name, int status, const ApiResponse& response, int expected, bool page) {
    EXPECT_EQ(status, expected) << name;
    EXPECT_EQ(ValuesOf(response.headers, "Cross-Origin-Resource-Policy"), std::vector<std::string>{"same-origin"})
        << name;
    EXPECT_EQ(ValuesOf(response.headers, "X-Frame-Options"), page ? std::vector<std::string>{"DENY"}
                                                                  : std::vector<std::string>{})
        << name;
  };
  for (const auto& c : cases) {
    const ApiResponse response = Play(c);
    expect(c.name, response.status, response, c.status, c.page);
  }
  for (const Unread::Kind kind : {Unread::Kind::kRepeatedHeader, Unread::Kind::kUnknownCoding,
                                  Unread::Kind::kBodyTooLarge, Unread::Kind::kHeaderTooLarge, Unread::Kind::kNotHttp,
                                  Unread::Kind::kNoPlace}) {
    // These answers are made without an Api, for requests that could not be read. The status is
    // passed as its own expected value because only the headers matter here; the test of
    // AnswerUnread checks the statuses.
    const ApiResponse response = AnswerUnread({kind, "x"});
    expect("unread", response.status, response, response.status, false);
  }
}

// On port 80 a browser leaves the port out of Host and Origin alike.
TEST_F(ApiAnswers, OnPort80AHostOrOriginWithoutAPortIsOurs) {
  // Sets the port that the request came in on, which Ask then leaves alone.
  const auto on = [](uint16_t port, ApiRequest request) {
    request.port = port;
    return request;
  };
  const auto host = [](std::string_view name) {
    return With(Get("/x"), [name](ApiRequest& r) { r.host = name; });
  };
  // The token is sent along, so a 404 here is for the path and shows that the host was accepted.
  const auto added = [](std::string_view name) {
    return With(ThroughAddedAddress(Get("/x"), "Bearer 0123456789abcdef"), [name](ApiRequest& r) { r.host = name; });
  };
  const auto settled = [](ScriptedDesk& desk) {
    desk.settled = {Settled::Kind::kSettled, SettledReceipt(ReceiptState::kPrinted, true, ""), {}};
  };
  const std::string unknown = R"({"error":"unknown path; the API is POST /v1/receipts, GET /v1/receipts, )"
                              R"(GET /v1/receipts/{id}"})";
  const std::string misdirected = R"({"error":"the Host header does not name this service: nothing was sent"})";
  // Two, because each is good for one form only. They are issued on port 8471 and used on port 80,
  // so a token is not tied to the port.
  const std::string tokens[] = {Confirmation("sale-1", true), Confirmation("sale-1", true)};
  const auto foreign = [](const char* origin) {
    return R"({"error":"the origin )" + std::string(origin) +
           R"( is not among the allowed origins of this service: nothing was sent"})";
  };
  const Headers to_page = {{"Server", kServer},
                           {"Cache-Control", "no-store"},
                           {"X-Content-Type-Options", "nosniff"},
                           {"Cross-Origin-Resource-Policy", "same-origin"},
                           {"Location", "/receipts/sale-1"}};
  const Case cases[] = {
      {"80: 127.0.0.1", on(80, host("127.0.0.1")), {}, 404, Json(), unknown},
      {"80: localhost", on(80, host("localhost")), {}, 404, Json(), unknown},
      {"80: [::1]", on(80, host("[::1]")), {}, 404, Json(), unknown},
      {"80: 127.0.0.1:80", on(80, host("127.0.0.1:80")), {}, 404, Json(), unknown},
      {"80: an added address", on(80, added("192.168.1.5")), {}, 404, Json(), unknown},
      {"80: an added IPv6 address", on(80, added("[fe80::1]")), {}, 404, Json(), unknown},
      {"80: another port", on(80, host("127.0.0.1:8471")), {}, 421, Json(), misdirected},
      {"80: an address that begins as ours", on(80, host("127.0.0.180")), {}, 421, Json(), misdirected},
      {"80: a colon alone", on(80, host("127.0.0.1:")), {}, 421, Json(), misdirected},
      {"80: a name of another site", on(80, host("evil.example")), {}, 421, Json(), misdirected},
      {"80: our page's Origin", on(80, FromOrigin(host("127.0.0.1"), "http://127.0.0.1")), {}, 404, Json(), unknown},
      {"80: localhost's Origin", on(80, FromOrigin(host("localhost"), "http://localhost")), {}, 404, Json(), unknown},
      {"80: an Origin of another port", on(80, FromOrigin(host("127.0.0.1"), "http://127.0.0.1:8471")), {}, 403,
       Json(), foreign("http://127.0.0.1:8471")},
      {"80: the form from our page",
       on(80, FromOrigin(With(Form("printed=true&token=" + tokens[0]), [](ApiRequest& r) { r.host = "127.0.0.1"; }),
                         "http://127.0.0.1")),
       settled, 303, to_page, ""},
      {"80: the form from localhost",
       on(80, FromOrigin(With(Form("printed=true&token=" + tokens[1]), [](ApiRequest& r) { r.host = "localhost"; }),
                         "http://localhost")),
       settled, 303, to_page, ""},
      {"8471: no port", host("127.0.0.1"), {}, 421, Json(), misdirected},
      {"8471: an Origin without a port", FromOrigin(Get("/x"), "http://127.0.0.1"), {}, 403, Json(),
       foreign("http://127.0.0.1")},
      {"8471: the form, an Origin without a port", FromOrigin(Form("printed=true"), "http://localhost"), settled, 403,
       Json(), foreign("http://localhost")},
      {"8080: no port", on(8080, host("localhost")), {}, 421, Json(), misdirected},
  };
  // Play resets the desk between rows but not the Api, so the tokens fetched above stay valid.
  for (const Case& c : cases) Expect(c, Play(c));
}

// What a button of a receipt in doubt leads to: the receipt again, what the
// choice does and the form with its token; shown to the service's own pages
// alone, and to a receipt that awaits a decision.
TEST_F(ApiAnswers, TheConfirmationOfADecision) {
  const auto in_doubt = Finds(Found::Kind::kStored, CutReceipt(ReceiptState::kInDoubt));
  const auto from = [](std::string_view site) {
    return [site](ApiRequest& r) { r.fetch.site = site; };
  };
  // The refusals must not contain this: a page that refused but still carried a token would let
  // the form be sent all the same.
  const std::string token_field = "<input type=\"hidden\" name=\"token\"";
  const std::string elsewhere = "This request did not come from this service's own page";
  const std::string back = "<a href=\"/receipts/sale-1\">Back to the receipt</a>";
  // A token is shown only for a receipt in doubt and not settled yet, and with a choice of true or
  // false. Opened directly, with a site of none, the page is refused like one from another site,
  // whereas a request without that header passes. The page for printed must not contain the words
  // "not printed" anywhere, so the choice cannot be misread.
  const PageCase cases[] = {
      {"printed", Get("/receipts/sale-1/confirm?printed=true"), in_doubt, 200, Html("en"),
       {"<a href=\"/receipts/sale-1\">Back to the receipt, deciding nothing</a>",
        "<h1>Confirm the decision on receipt sale-1</h1>", "<dd>sale-1</dd>",
        "<dt>Received</dt><dd><time datetime=\"2026-12-23T10:00:00.000Z\"", "<dd>COM3</dd>",
        "<dd id=\"choice\" class=\"printed\">printed</dd>",
        "<tr class=\"accepted\"><td>45</td><td><code>01,****,1</code></td><td class=\"fate\">went out, accepted</td>",
        "Printed: the receipt is marked as printed. It is never sent again",
        "<form class=\"settle\" method=\"post\" action=\"/receipts/sale-1/resolution\"><input type=\"hidden\" "
        "name=\"printed\" value=\"true\">" + token_field,
        "<input type=\"text\" name=\"note\" maxlength=\"500\">",
        "<button type=\"submit\" id=\"confirm\" class=\"printed\">confirm: printed</button>"},
       {"not printed"}},
      {"not printed, from its own page", With(Get("/receipts/sale-1/confirm?printed=false"), from("same-origin")),
       in_doubt, 200, Html("en"),
       {"Not printed: the id will be printed anew when the point of sale sends it again.",
        "name=\"printed\" value=\"false\">" + token_field, "class=\"not_printed\">confirm: not printed</button>"},
       {}},
      {"not printed, Macedonian", InLanguage(Get("/receipts/sale-1/confirm?printed=false"), "mk"), in_doubt, 200,
       Html("mk"),
       {"<h1>Потврдете ја одлуката за сметката sale-1</h1>", "Статусни бајти",
        "Не е испечатена: ознаката ќе се испечати одново кога касата повторно ќе ја испрати.",
        ">потврди: не е испечатена</button>", "Назад кон сметката, без одлука"},
       {}},
      {"from another site", With(Get("/receipts/sale-1/confirm?printed=false"), from("cross-site")), in_doubt, 403,
       Html("en"), {elsewhere, back}, {token_field}},
      {"from another port", With(Get("/receipts/sale-1/confirm?printed=false"), from("same-site")), in_doubt, 403,
       Html("en"), {elsewhere, back}, {token_field}},
      {"opened directly", With(Get("/receipts/sale-1/confirm?printed=false"), from("none")), in_doubt, 403, Html("en"),
       {elsewhere, back}, {token_field}},
      {"from another site, Macedonian",
       InLanguage(With(Get("/receipts/sale-1/confirm?printed=false"), from("cross-site")), "mk"), in_doubt, 403,
       Html("mk"), {"Ова барање не дојде од страницата на оваа услуга", "Назад кон сметката</a>"}, {token_field}},
      {"no choice", Get("/receipts/sale-1/confirm"), in_doubt, 400, Html("en"), {"No choice was made", back},
       {token_field}},
      {"a choice of neither", Get("/receipts/sale-1/confirm?printed=yes"), in_doubt, 400, Html("en"),
       {"No choice was made"}, {token_field}},
      {"settled before", Get("/receipts/sale-1/confirm?printed=false"),
       Finds(Found::Kind::kStored, SettledReceipt(ReceiptState::kInDoubt, false, "")), 409, Html("en"),
       {"This receipt was settled already, as “not printed”, at <time datetime=\"2026-12-23T11:00:00.000Z\"", back},
       {token_field}},
      {"not in doubt", Get("/receipts/sale-1/confirm?printed=true"),
       Finds(Found::Kind::kStored, CutReceipt(ReceiptState::kIncomplete)), 409, Html("en"),
       {"This receipt awaits no decision"}, {token_field}},
      {"an unknown id", Get("/receipts/sale-9/confirm?printed=true"), Finds(Found::Kind::kUnknown, {}), 404,
       Html("en"), {"No receipt has the id sale-9."}, {token_field}},
      {"no such id", Get("/receipts/%3Cb%3E/confirm?printed=true"), in_doubt, 404, Html("en"),
       {"No receipt has the id %3Cb%3E."}, {token_field}},
      {"a journal that cannot be read", Get("/receipts/sale-1/confirm?printed=true"),
       Finds(Found::Kind::kUnreadable, {}, "the journal is locked"), 500, Html("en"),
       {"The journal needs attention: the journal is locked"}, {token_field}},
      {"POST", With(Get("/receipts/sale-1/confirm?printed=true"), [](ApiRequest& r) { r.method = Method::kPost; }),
       in_doubt, 405, Json({{"Allow", "GET"}}), {R"({"error":"method not allowed here; allowed: GET"})"}, {}},
  };
  for (const auto& c : cases) {
    ExpectPage(c, Play(c));
    // Showing the confirmation, like refusing it, must not decide anything.
    EXPECT_TRUE(desk_.settled_ids.empty()) << c.name;
  }
  // Each view its own token.
  EXPECT_NE(Confirmation("sale-1", false), Confirmation("sale-1", false));
}

TEST(AnswerUnread, EachReason) {
  // The second member of Unread goes into the message for a repeated header, an unknown coding and
  // a request that is not HTTP; the other kinds leave it empty and have a fixed text. Retry-After
  // comes only with the lack of a free connection, which may pass by itself.
  const struct {
    Unread unread;
    int status;
    Headers headers;
    std::string body;
  } cases[] = {
      {{Unread::Kind::kRepeatedHeader, "Host"}, 400, Json(), R"({"error":"more than one Host header: nothing was sent"})"},
      {{Unread::Kind::kUnknownCoding, "gzip, chunked"}, 501, Json(),
       R"({"error":"Transfer-Encoding gzip, chunked is not understood, only chunked: nothing was sent"})"},
      {{Unread::Kind::kBodyTooLarge, {}}, 413, Json(), R"({"error":"the body is larger than 1 MiB: nothing was sent"})"},
      {{Unread::Kind::kHeaderTooLarge, {}}, 431, Json(), R"({"error":"the request's header is larger than 16 KiB"})"},
      {{Unread::Kind::kNotHttp, "bad target"}, 400, Json(), R"({"error":"not an HTTP request: bad target"})"},
      {{Unread::Kind::kNoPlace, {}}, 503, Json({{"Retry-After", "1"}}),
       R"({"error":"every connection this service may serve is taken by a request being answered: nothing was sent"})"},
  };
  for (const auto& c : cases) {
    const ApiResponse response = AnswerUnread(c.unread);
    EXPECT_EQ(response.status, c.status) << c.body;
    EXPECT_EQ(response.headers, c.headers) << c.body;
    EXPECT_EQ(response.body, c.body);
  }
}

}  // namespace
}  // namespace serve
