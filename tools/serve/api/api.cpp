#include "api/api.h"

#include <cstdio>
#include <optional>
#include <variant>

#include "api/api_page.h"
#include "api/post_request.h"
#include "hex_text.h"
#include "json.h"
#include "json_writer.h"
#include "kelvora_version.h"
#include "quote_text.h"
#include "platform/utc_time.h"
#include "text_rules.h"
#include "utf8.h"

namespace serve {

namespace {

// Receipts the list and the page show at most.
constexpr std::size_t kRecentLimit = 500;
constexpr std::size_t kPageReceipts = 50;

// Retry-After, in seconds. Places and the queue come free as receipts are
// printed, one about every second; a journal that cannot be written or read
// takes longer, and so does a service that is stopping.
constexpr int kNoPlaceRetrySeconds = 1;
constexpr int kQueueRetrySeconds = 1;
constexpr int kJournalRetrySeconds = 5;
constexpr int kStoppingRetrySeconds = 5;

// The operator's pages of a receipt: GET /receipts/{id}; the confirmation
// its buttons lead to, GET /receipts/{id}/confirm?printed=true|false; and
// the form that one posts, POST /receipts/{id}/resolution.
constexpr std::string_view kReceiptPages = "/receipts/";

// A decision's note: a short text for people.
constexpr std::size_t kMaxNoteCharacters = 500;

// The pages run no script and fetch nothing; their form posts to the
// service alone, and no other site may frame them to have its buttons
// clicked.
constexpr const char* kPagePolicy =
    "default-src 'none'; style-src 'unsafe-inline'; form-action 'self'; frame-ancestors 'none'; base-uri 'none'";

// Whether `authority` (a Host, or an Origin after its scheme) is `name` on
// `port`. Browsers leave out port 80 of http, in Host and Origin alike.
bool NamesPort(std::string_view authority, std::string_view name, uint16_t port) {
  if (!authority.starts_with(name)) return false;
  const std::string_view rest = authority.substr(name.size());
  return rest == ":" + std::to_string(port) || (port == 80 && rest.empty());
}

// Whether a browser says that another site's page made the request.
bool FromAnotherSite(const ApiRequest::FetchMetadata& fetch) {
  return fetch.site == "cross-site" || fetch.site == "same-site";
}

// Whether a browser says that the request came from a page of another
// origin, or from none (an address typed, a bookmark): stricter than
// FromAnotherSite, for the steps of a decision.
bool FromElsewhere(const ApiRequest::FetchMetadata& fetch) {
  return !fetch.site.empty() && fetch.site != "same-origin";
}

// Whether it is the browser going to the overview at a link of another
// site: the one request of another site's that it may make, as it shows
// the page to the operator alone.
bool NavigatesToOverview(const ApiRequest::FetchMetadata& fetch, std::string_view path) {
  return path == "/" && fetch.mode == "navigate" && fetch.dest == "document";
}

// Whether `path` is a step of a decision by page (its confirmation, its
// form), which refuses a request from elsewhere itself, with a page in the
// operator's language, before it asks the desk anything.
bool IsDecisionStep(std::string_view path);

enum class Token : uint8_t { kMissing, kWrong, kGood };

// What an answer carries beside its status and body.
struct Shape {
  bool page = false;       // an operator's page, HTML, in `language`
  std::string_view language;
  std::string location;    // where a 303 sends the browser
  bool preflight = false;  // a CORS preflight's answer
  bool unauthorized = false;
  std::string origin;  // an allowed origin of another site: the CORS headers
  std::string allow;   // the methods a 405 names
  int retry_after = 0;
  std::string timing;  // Server-Timing
};

ApiResponse Respond(int status, std::string body, const Shape& shape) {
  ApiResponse response{status, {}, std::move(body)};
  auto& headers = response.headers;
  headers.emplace_back("Server", "kelvora-serve/" KELVORA_VERSION);
  headers.emplace_back("Cache-Control", "no-store");
  if (shape.page) {
    headers.emplace_back("Content-Type", "text/html; charset=utf-8");
    headers.emplace_back("Content-Security-Policy", kPagePolicy);
    headers.emplace_back("Content-Language", std::string(shape.language));
  } else if (!response.body.empty()) {
    headers.emplace_back("Content-Type", "application/json; charset=utf-8");
  }
  headers.emplace_back("X-Content-Type-Options", "nosniff");
  // No other site's page may embed an answer (an <object>, an <img>, a
  // prefetch) and learn from its loading whether an id exists; a page is
  // framed by none, for browsers that ignore frame-ancestors too.
  headers.emplace_back("Cross-Origin-Resource-Policy", "same-origin");
  if (shape.page) headers.emplace_back("X-Frame-Options", "DENY");
  if (!shape.origin.empty()) {
    headers.emplace_back("Access-Control-Allow-Origin", shape.origin);
    headers.emplace_back("Vary", shape.page ? "Origin, Accept-Language" : "Origin");
    if (shape.preflight) {
      headers.emplace_back("Access-Control-Allow-Methods", "GET, POST");
      headers.emplace_back("Access-Control-Allow-Headers", "Content-Type, Authorization");
      headers.emplace_back("Access-Control-Max-Age", "600");
    }
  } else if (shape.page) {
    headers.emplace_back("Vary", "Accept-Language");
  }
  if (!shape.location.empty()) headers.emplace_back("Location", shape.location);
  if (shape.retry_after > 0) headers.emplace_back("Retry-After", std::to_string(shape.retry_after));
  if (!shape.timing.empty()) headers.emplace_back("Server-Timing", shape.timing);
  if (!shape.allow.empty()) headers.emplace_back("Allow", shape.allow);
  if (shape.unauthorized) headers.emplace_back("WWW-Authenticate", "Bearer");
  return response;
}

std::string ErrorJson(std::string_view message) { return json::JsonObject().String("error", message).Done(); }

ApiResponse Error(int status, std::string_view message, Shape shape = {}) {
  return Respond(status, ErrorJson(message), shape);
}

std::string CommandsJson(const std::vector<CommandOutcome>& commands) {
  json::JsonArray out;
  for (const CommandOutcome& command : commands) {
    out.Raw(json::JsonObject()
               .Number("SequenceNumber", command.SequenceNumber)
               .String("text", command.text)
               .Number("result", command.result)
               .Raw("status", command.result == 0 ? json::JsonString(command.status_hex) : "null")
               .Raw("data", command.result == 0 ? json::JsonString(command.data_hex) : "null")
               .Boolean("written", command.written)
               .Raw("reason", command.result == 0 ? "null" : json::JsonString(command.reason))
               .Done());
  }
  return out.Done();
}

std::string_view MessageOf(ReceiptState state) {
  switch (state) {
    case ReceiptState::kQueued: return "waiting for the printer; ask again with GET /v1/receipts/{id}";
    case ReceiptState::kPrinting: return "being printed; ask again with GET /v1/receipts/{id}";
    case ReceiptState::kPrinted: return "every command was accepted by the printer";
    case ReceiptState::kIncomplete: return "sent whole, but the printer did not accept every command";
    case ReceiptState::kPortUnavailable:
      return "the port did not open: nothing was sent; the same id may be posted again";
    case ReceiptState::kInDoubt:
      return "the service stopped while printing this receipt: the commands listed are known to have gone out, "
             "others may have; it is never sent again automatically, an operator decides";
  }
  return "";
}

std::string ResolutionJson(const Resolution& resolution) {
  return json::JsonObject()
      .Boolean("printed", resolution.printed)
      .String("note", resolution.note)
      .String("at", resolution.time)
      .Done();
}

std::string_view MessageOf(const Resolution& resolution) {
  return resolution.printed ? "an operator settled it as printed: it is never sent again"
                            : "an operator settled it as not printed: the same id may be posted again and is "
                              "printed anew";
}

// A receipt's answer: its state, the commands sent and, for each, the
// result, status bytes and reply data; an operator's decision last, on a
// receipt settled alone.
std::string ReceiptJson(const JournalReceipt& receipt, bool replay) {
  json::JsonArray not_accepted, not_written;
  bool cut_short = false;
  for (const CommandOutcome& command : receipt.commands) {
    if (command.result == 0) continue;
    not_accepted.Number(command.SequenceNumber);
    if (command.written) continue;
    not_written.Number(command.SequenceNumber);
    cut_short = true;
  }
  json::JsonObject answer;
  answer.String("id", receipt.id)
      .String("state", StateName(receipt.state))
      .Boolean("replay", replay)
      .String("received", receipt.time)
      .Number("port", receipt.port)
      .String("message", receipt.resolution ? MessageOf(*receipt.resolution)
                         : cut_short && receipt.state == ReceiptState::kIncomplete
                             ? "cut short: the commands in not_written never went out whole, so the printer did "
                               "not take every command"
                             : MessageOf(receipt.state))
      .Raw("commands", CommandsJson(receipt.commands))
      .Raw("not_accepted", not_accepted.Done())
      .Raw("not_written", not_written.Done());
  if (receipt.resolution) answer.Raw("resolution", ResolutionJson(*receipt.resolution));
  return answer.Done();
}

ApiResponse FoundAnswer(const Found& found, const std::string& id, const Shape& shape) {
  switch (found.kind) {
    case Found::Kind::kActive: return Respond(202, ReceiptJson(found.receipt, false), shape);
    case Found::Kind::kStored: return Respond(200, ReceiptJson(found.receipt, false), shape);
    case Found::Kind::kUnreadable: return Error(500, found.reason, shape);
    case Found::Kind::kUnknown: break;
  }
  return Error(404, "no receipt has the id " + id, shape);
}

// A receipt of `id` that must not be printed, and why.
ApiResponse Refusal(const std::string& id, const std::string& reason, const Shape& shape) {
  return Respond(422,
                 json::JsonObject()
                     .String("id", id)
                     .String("state", "refused")
                     .String("reason", reason)
                     .String("message", "the receipt is invalid: nothing was sent")
                     .Done(),
                 shape);
}

// A POST's body read and checked with the desk's settings: the order to
// print, or the answer that refuses it (400: no request at all; 422: a
// receipt that must not be printed).
std::variant<PrintOrder, ApiResponse> ReadOrder(std::string_view body, const Desk& desk, const Shape& shape) {
  PostReading post = ReadPost(body, desk.receipt_settings());
  if (!post.error.empty()) return post.malformed ? Error(400, post.error, shape) : Refusal(post.id, post.error, shape);
  if (post.port_given && post.receipt->port() != desk.com_port()) {
    return Refusal(post.id,
                   "port: this service prints on COM" + std::to_string(desk.com_port()) + ", not COM" +
                       std::to_string(post.receipt->port()),
                   shape);
  }
  return PrintOrder{std::move(post.id), std::move(post.receipt_json), std::move(post.receipt)};
}

ApiResponse SubmittedAnswer(const Submitted& submitted, Shape shape, std::chrono::steady_clock::duration taken) {
  using Kind = Submitted::Kind;
  switch (submitted.kind) {
    case Kind::kReceipt:
      if (submitted.link_ms >= 0) {
        // From the request read whole to this answer, and the part of it
        // spent in the exchanges with the printer: what the service itself
        // costs.
        char timing[96];
        std::snprintf(timing, sizeof timing, "total;dur=%.3f, link;dur=%.3f",
                      std::chrono::duration<double, std::milli>(taken).count(), submitted.link_ms);
        shape.timing = timing;
      }
      return Respond(200, ReceiptJson(submitted.receipt, submitted.replay), shape);
    case Kind::kConflict:
      return Error(409,
                   "id " + submitted.id + " was used for a different receipt (received " + submitted.received +
                       "): nothing was sent; use a new id for a new sale",
                   shape);
    case Kind::kStopping:
      shape.retry_after = kStoppingRetrySeconds;
      return Error(503, "the service is stopping: nothing was sent", shape);
    case Kind::kJournalMoved: return Error(503, submitted.reason + ": nothing was sent", shape);
    case Kind::kJournalUnreadable:
      shape.retry_after = kJournalRetrySeconds;
      return Error(503, submitted.reason + ": nothing was sent", shape);
    case Kind::kQueueFull:
      shape.retry_after = kQueueRetrySeconds;
      return Error(503, "the printer's queue is full: nothing was sent; post again later", shape);
    case Kind::kNotAccepted:
      shape.retry_after = kJournalRetrySeconds;
      return Error(503, submitted.reason + ": nothing was sent, so that nothing can be sent twice; post again later",
                   shape);
  }
  return Error(500, "", shape);
}

// Whether the service can take receipts now, and why not, for a shop's
// monitoring. A state, not a refusal: a 503 here carries no Retry-After,
// as the state lasts until the journal or the printer is mended. A queue
// that is full comes free by itself and is shown, not a reason.
ApiResponse HealthAnswer(const Desk& desk, const Shape& shape) {
  const DeskHealth health = desk.Health();
  const std::string& problem = desk.journal_problem();
  const std::string port = "COM" + std::to_string(desk.com_port());
  json::JsonArray reasons;
  bool ok = problem.empty();
  if (!ok) reasons.String(problem);
  std::string last_exchange = "null";
  if (health.last_exchange) {
    const PrinterExchange& exchange = *health.last_exchange;
    last_exchange = json::JsonObject().String("at", exchange.at).Boolean("answered", exchange.answered).Done();
    if (!exchange.answered) {
      reasons.String("the printer on " + port + " did not answer its last exchange, at " + exchange.at);
      ok = false;
    }
  }
  return Respond(ok ? 200 : 503,
                 json::JsonObject()
                     .Boolean("ok", ok)
                     .Raw("reasons", reasons.Done())
                     .Raw("journal", json::JsonObject()
                                         .String("path", desk.journal_path())
                                         .Boolean("writable", problem.empty())
                                         .Done())
                     .Raw("printer", json::JsonObject()
                                         .Number("port", desk.com_port())
                                         .Raw("last_exchange", last_exchange)
                                         .Done())
                     .Raw("queue", json::JsonObject()
                                       .Number("waiting", static_cast<int64_t>(health.waiting))
                                       .Number("limit", static_cast<int64_t>(health.queue_limit))
                                       .Done())
                     .String("version", KELVORA_VERSION)
                     .Done(),
                 shape);
}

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

// The scheme's name is case-insensitive; the token is not.
Token CheckToken(std::string_view authorization, std::string_view secret) {
  if (authorization.empty()) return Token::kMissing;
  const std::size_t space = authorization.find(' ');
  if (space == std::string_view::npos || !text_rules::EqualIgnoringAsciiCase(authorization.substr(0, space), "Bearer")) {
    return Token::kWrong;
  }
  const std::size_t token = authorization.find_first_not_of(' ', space);
  return token != std::string_view::npos && SameSecret(authorization.substr(token), secret) ? Token::kGood
                                                                                          : Token::kWrong;
}

// A media type is matched whole and without regard to case, its parameters
// (charset=utf-8) aside: application/jsonp is another type.
bool IsMediaType(std::string_view content_type, std::string_view media_type) {
  std::string_view type = content_type.substr(0, content_type.find(';'));
  while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.remove_suffix(1);
  return text_rules::EqualIgnoringAsciiCase(type, media_type);
}
bool IsJson(std::string_view content_type) { return IsMediaType(content_type, "application/json"); }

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
    using hex_text::HexDigitValue;
    if (text[i] == '%' && i + 2 < text.size() && HexDigitValue(text[i + 1]) >= 0 && HexDigitValue(text[i + 2]) >= 0) {
      out += static_cast<char>(HexDigitValue(text[i + 1]) * 16 + HexDigitValue(text[i + 2]));
      i += 2;
    } else {
      out += text[i] == '+' ? ' ' : text[i];
    }
  }
  return out;
}

// Why a decision's note will not do; empty when it will. It goes into the
// journal and onto an operator's screen: UTF-8, no control character (C0,
// DEL or C1), at most kMaxNoteCharacters characters.
std::string NoteProblem(std::string_view note) {
  std::size_t characters = 0;
  bool control = false;
  for (std::size_t at = 0; at < note.size(); ++characters) {
    const unicode::Utf8Character character = unicode::ReadUtf8(note, at);
    if (character.length == 0) return "note must be UTF-8";
    control = control || character.code < 0x20 || (character.code >= 0x7f && character.code < 0xa0);
    at += character.length;
  }
  if (control) return "note must hold no control characters";
  if (characters > kMaxNoteCharacters) {
    return "note must be at most " + std::to_string(kMaxNoteCharacters) + " characters, not " +
           std::to_string(characters);
  }
  return {};
}

// The body of a POST of a decision: {"printed": true|false, "note": "..."}.
// Empty when it is one; else why not, and the status: 400 for what is no
// decision at all, 422 for a decision with a note or a member it must not
// have.
std::string ReadDecision(std::string_view body, Resolution& resolution, int& status) {
  status = 400;
  const json::ParseResult parsed = json::ParseJson(body);
  if (!parsed.error.empty()) {
    return "the body is not JSON: line " + std::to_string(parsed.error_position.line) + ", column " +
           std::to_string(parsed.error_position.column) + ": " + parsed.error;
  }
  const json::Value& root = parsed.value;
  if (root.kind != json::Kind::kObject) {
    return std::string("the body must be a JSON object such as {\"printed\": true}, not ") +
           json::DescribeKind(root.kind);
  }
  const json::Value* printed = root.Find("printed");
  if (printed == nullptr || printed->kind != json::Kind::kBoolean) {
    return std::string("printed must be true or false: whether the receipt in doubt came out of the printer") +
           (printed == nullptr ? "" : std::string(", not ") + json::DescribeKind(printed->kind));
  }
  resolution.printed = printed->boolean;
  status = 422;
  for (const auto& [name, value] : root.members) {
    if (name != "printed" && name != "note") return "a decision has printed and a note only, not " + quote_text::Quoted(name);
  }
  if (const json::Value* note = root.Find("note"); note != nullptr) {
    if (note->kind != json::Kind::kString) return std::string("note must be a string, not ") + json::DescribeKind(note->kind);
    if (std::string wrong = NoteProblem(note->text); !wrong.empty()) return wrong;
    resolution.note = note->text;
  }
  return {};
}

// The body the confirmation's form posts: printed=true|false&token=...&
// note=..., as application/x-www-form-urlencoded. Empty when it is a
// decision (its `token` empty when none came); else why not, the status as
// ReadDecision gives it, and the refusal that the operator's page tells.
std::string ReadFormDecision(std::string_view body, Resolution& resolution, std::string& token, int& status,
                             PageRefusal& refusal) {
  status = 400;
  refusal = PageRefusal::kBadForm;
  std::optional<std::string> printed, note, given_token;
  while (!body.empty()) {
    const std::size_t amp = body.find('&');
    const std::string_view pair = body.substr(0, amp);
    body.remove_prefix(amp == std::string_view::npos ? body.size() : amp + 1);
    if (pair.empty()) continue;
    const std::size_t equals = pair.find('=');
    const std::string name = PercentDecoded(pair.substr(0, equals));
    std::string value = equals == std::string_view::npos ? std::string() : PercentDecoded(pair.substr(equals + 1));
    std::optional<std::string>* field = name == "printed" ? &printed
                                        : name == "note"  ? &note
                                        : name == "token" ? &given_token
                                                          : nullptr;
    if (field == nullptr) {
      status = 422;
      return "a decision by form has printed, a note and its token only, not " + quote_text::Quoted(name);
    }
    if (field->has_value()) return name + " is given more than once";
    *field = std::move(value);
  }
  if (!printed || (*printed != "true" && *printed != "false")) {
    return "printed must be true or false: whether the receipt in doubt came out of the printer";
  }
  resolution.printed = *printed == "true";
  status = 422;
  if (note) {
    if (std::string wrong = NoteProblem(*note); !wrong.empty()) {
      refusal = PageRefusal::kBadNote;
      return wrong;
    }
    resolution.note = std::move(*note);
  }
  token = given_token.value_or(std::string());
  return {};
}

// 405, with the methods that the path takes.
ApiResponse MethodNotAllowed(std::string_view allowed, Shape shape) {
  shape.allow = std::string(allowed);
  return Error(405, "method not allowed here; allowed: " + shape.allow, shape);
}

// The answer to a decision's path whose id is none, or whose body `read`
// refuses (saying why and the status); nothing when the id is valid and
// `read` took the decision.
template <typename Read>
std::optional<ApiResponse> UnreadDecision(const std::string& id, const Shape& shape, Read read) {
  if (!IsValidId(id)) return Error(404, "no receipt has such an id: an id is " + IdRule(), shape);
  int status = 0;
  if (const std::string wrong = read(status); !wrong.empty()) {
    return Error(status, wrong + ": nothing was settled", shape);
  }
  return std::nullopt;
}

// Where an answer that needs the desk goes once it is known.
using Reply = std::function<void(ApiResponse)>;

// The decision for `named`, read already, taken to the desk at `now` (UTC):
// `done` gets what became of it.
void SettleNow(Desk& desk, const std::string& named, Resolution resolution, std::string now,
               std::function<void(Settled)> done) {
  resolution.time = std::move(now);
  desk.Settle(named, resolution, std::move(done));
}

// What became of the decision for `named`, as the JSON call answers it.
ApiResponse DecisionAnswer(const Settled& settled, const std::string& named, Shape shape) {
  switch (settled.kind) {
    case Settled::Kind::kSettled: return Respond(200, ReceiptJson(settled.receipt, false), shape);
    case Settled::Kind::kUnknown: break;
    case Settled::Kind::kNotInDoubt:
      return Error(409,
                   "id " + named + " is " + std::string(StateName(settled.receipt.state)) +
                       ", not in doubt: only a receipt in doubt is settled",
                   shape);
    case Settled::Kind::kSettledBefore: {
      const Resolution& before = settled.receipt.resolution.value_or(Resolution{});
      return Respond(409,
                     json::JsonObject()
                         .String("error", "id " + named + " was settled at " + before.time + " as " +
                                              (before.printed ? "printed" : "not printed") +
                                              ": a decision is not changed")
                         .Raw("resolution", ResolutionJson(before))
                         .Done(),
                     shape);
    }
    case Settled::Kind::kJournalMoved: return Error(503, settled.reason + ": nothing was settled", shape);
    case Settled::Kind::kJournalUnwritable:
      shape.retry_after = kJournalRetrySeconds;
      return Error(503, settled.reason + ": nothing was settled", shape);
  }
  return Error(404, "no receipt has the id " + named, shape);
}

// POST /v1/receipts/{id}/resolution: an operator settles a receipt in doubt.
void ResolutionAnswer(Desk& desk, const ApiRequest& request, std::string_view id, std::string now, Shape shape,
                      const Reply& reply) {
  if (!IsJson(request.content_type)) {
    return reply(Error(415, "the body must be sent as Content-Type: application/json: nothing was settled", shape));
  }
  const std::string named(id);
  Resolution resolution;
  if (auto unread = UnreadDecision(named, shape, [&](int& status) {
        return ReadDecision(request.body, resolution, status);
      })) {
    return reply(*std::move(unread));
  }
  SettleNow(desk, named, std::move(resolution), std::move(now),
            [named, shape, reply](const Settled& settled) { reply(DecisionAnswer(settled, named, shape)); });
}

// The names of the loopback as a Host or an Origin writes them.
constexpr std::string_view kLoopbackNames[] = {"127.0.0.1", "localhost", "[::1]"};

// Whether `origin` is the service's own page on the loopback.
bool IsLoopbackOrigin(std::string_view origin, uint16_t port) {
  if (!origin.starts_with("http://")) return false;
  for (const std::string_view name : kLoopbackNames) {
    if (NamesPort(origin.substr(7), name, port)) return true;
  }
  return false;
}

// A refusal of a step of a decision, as a page for the operator.
ApiResponse RefusedPage(int status, PageRefusal refusal, std::string_view id, PageLanguage language, Shape shape,
                        const std::optional<Resolution>& before = std::nullopt, std::string_view detail = {}) {
  shape.page = true;
  shape.language = LanguageTag(language);
  return Respond(status, RefusalPage(language, refusal, IsValidId(std::string(id)) ? id : "", before, detail), shape);
}

PageRefusal RefusalOf(DecisionTokens::Use use) {
  switch (use) {
    case DecisionTokens::Use::kMissing: return PageRefusal::kNoToken;
    case DecisionTokens::Use::kExpired: return PageRefusal::kTokenExpired;
    case DecisionTokens::Use::kUsed: return PageRefusal::kTokenUsed;
    case DecisionTokens::Use::kBusy: return PageRefusal::kBusy;
    case DecisionTokens::Use::kTaken:
    case DecisionTokens::Use::kNotValid: break;
  }
  return PageRefusal::kTokenNotValid;
}

// POST /receipts/{id}/resolution: the confirmation page's form. Any site's
// page can have a browser post a form, and a form cannot show the bearer
// token: a decision by form is taken only from the service's own page, as
// its Origin (which browsers send with every POST) and its fetch metadata
// say, and only on the loopback. And since another site can still send the
// browser to the service's pages and have a click land on a button, the
// form must carry the token of a confirmation page shown for this receipt
// and this choice, once.
// The page of an id that no receipt has.
ApiResponse UnknownPage(const std::string& named, PageLanguage language, Shape shape) {
  shape.page = true;
  shape.language = LanguageTag(language);
  return Respond(404, NoReceiptPage(language, named, ""), shape);
}

// What became of a decision by form: settled, the browser goes on to the
// receipt's page; else a page says why, in the operator's language, with
// the statuses of the JSON call.
ApiResponse FormDecisionAnswer(const Settled& settled, const std::string& named, PageLanguage language, Shape shape) {
  switch (settled.kind) {
    case Settled::Kind::kSettled: shape.location = std::string(kReceiptPages) + named; return Respond(303, "", shape);
    case Settled::Kind::kUnknown: break;
    case Settled::Kind::kNotInDoubt: return RefusedPage(409, PageRefusal::kNoDecisionAwaited, named, language, shape);
    case Settled::Kind::kSettledBefore:
      return RefusedPage(409, PageRefusal::kSettledBefore, named, language, shape, settled.receipt.resolution);
    case Settled::Kind::kJournalUnwritable: shape.retry_after = kJournalRetrySeconds; [[fallthrough]];
    case Settled::Kind::kJournalMoved:
      return RefusedPage(503, PageRefusal::kJournalUnwritable, named, language, shape, std::nullopt, settled.reason);
  }
  return UnknownPage(named, language, shape);
}

void FormAnswer(Desk& desk, DecisionTokens& tokens, const ApiClock& clock, const ApiRequest& request,
                std::string_view id, PageLanguage language, Shape shape, const Reply& reply) {
  if (!request.origin || request.needs_token || !IsLoopbackOrigin(*request.origin, request.port)) {
    return reply(Error(403, "a decision by form is taken from this service's own page on the loopback alone, as its "
                            "Origin shows: nothing was settled"));
  }
  if (FromElsewhere(request.fetch)) return reply(RefusedPage(403, PageRefusal::kFromElsewhere, id, language, shape));
  if (!IsMediaType(request.content_type, "application/x-www-form-urlencoded")) {
    return reply(RefusedPage(415, PageRefusal::kNotForm, id, language, shape));
  }
  const std::string named(id);
  if (!IsValidId(named)) return reply(UnknownPage(named, language, shape));
  Resolution resolution;
  std::string token;
  int status = 0;
  PageRefusal refused = PageRefusal::kBadForm;
  if (!ReadFormDecision(request.body, resolution, token, status, refused).empty()) {
    return reply(RefusedPage(status, refused, id, language, shape));
  }
  if (const DecisionTokens::Use use = tokens.Take(token, named, resolution.printed, clock.steady());
      use != DecisionTokens::Use::kTaken) {
    return reply(RefusedPage(403, RefusalOf(use), id, language, shape));
  }
  SettleNow(desk, named, std::move(resolution), clock.wall(), [named, language, shape, reply](const Settled& settled) {
    reply(FormDecisionAnswer(settled, named, language, shape));
  });
}

// GET /receipts/{id}/confirm?printed=true|false: what a button of a receipt
// in doubt leads to. It settles nothing, but shows the token that the
// decision needs, so it is shown only to a request from the service's own
// pages, where the browser tells.
void ConfirmAnswer(Desk& desk, DecisionTokens& tokens, DecisionTokens::Time now, const ApiRequest& request,
                   std::string_view query, std::string_view id, PageLanguage language, Shape shape,
                   const Reply& reply) {
  if (FromElsewhere(request.fetch)) return reply(RefusedPage(403, PageRefusal::kFromElsewhere, id, language, shape));
  shape.page = true;
  shape.language = LanguageTag(language);
  const std::string named(id);
  if (!IsValidId(named)) return reply(Respond(404, NoReceiptPage(language, named, ""), shape));
  const std::string_view printed = QueryValue(query, "printed");
  if (printed != "true" && printed != "false") {
    return reply(RefusedPage(400, PageRefusal::kNoChoice, id, language, shape));
  }
  const bool chosen = printed == "true";
  desk.Find(named, [&desk, &tokens, now, named, chosen, language, shape, reply](const Found& found) {
    switch (found.kind) {
      case Found::Kind::kActive:
      case Found::Kind::kStored: break;
      case Found::Kind::kUnreadable: return reply(Respond(500, NoReceiptPage(language, named, found.reason), shape));
      case Found::Kind::kUnknown: return reply(Respond(404, NoReceiptPage(language, named, ""), shape));
    }
    if (found.receipt.resolution) {
      return reply(RefusedPage(409, PageRefusal::kSettledBefore, named, language, shape, found.receipt.resolution));
    }
    if (found.receipt.state != ReceiptState::kInDoubt) {
      return reply(RefusedPage(409, PageRefusal::kNoDecisionAwaited, named, language, shape));
    }
    reply(Respond(200,
                  ConfirmPage(language, found.receipt, chosen, tokens.Issue(named, chosen, now),
                              desk.receipt_settings()),
                  shape));
  });
}

// GET /receipts/{id}: a receipt's page.
void ReceiptPageAnswer(Desk& desk, std::string_view id, PageLanguage language, const Shape& shape,
                       const Reply& reply) {
  const std::string named(id);
  if (!IsValidId(named)) return reply(Respond(404, NoReceiptPage(language, named, ""), shape));
  desk.Find(named, [&desk, named, language, shape, reply](const Found& found) {
    switch (found.kind) {
      case Found::Kind::kActive:
      case Found::Kind::kStored:
        return reply(Respond(200, ReceiptPage(language, found.receipt, desk.receipt_settings()), shape));
      case Found::Kind::kUnreadable: return reply(Respond(500, NoReceiptPage(language, named, found.reason), shape));
      case Found::Kind::kUnknown: break;
    }
    reply(Respond(404, NoReceiptPage(language, named, ""), shape));
  });
}

// What a route's handler is given: the request, what its path's pattern
// matched, and where its answer goes when the desk gives it later.
struct Call {
  Desk& desk;
  DecisionTokens& tokens;
  const Api::Clock& clock;
  const ApiRequest& request;
  std::string_view query;
  std::string_view id;  // what `{id}` matched; empty in a path without one
  PageLanguage language;
  Shape shape;
  Reply later;
};

// GET /: the operator's overview. Every receipt in doubt, however many came
// after it; the table shows the most recent alone, and what did not print
// since the last one that did is read whole among them.
Api::Answering GetOverview(Call& call) {
  call.shape.page = true;
  call.shape.language = LanguageTag(call.language);
  const auto incomplete = [](const std::vector<ReceiptSummary>& recent) {
    return ReceiptsSinceLastPrinted(recent).incomplete;
  };
  Desk& desk = call.desk;
  call.desk.Overview(kPageReceipts, incomplete,
                     [&desk, language = call.language, shape = call.shape, later = call.later](Survey survey) {
                       NeedingPerson needing;
                       needing.in_doubt = std::move(survey.in_doubt);
                       needing.incomplete = std::move(survey.picked);
                       needing.port_unavailable = ReceiptsSinceLastPrinted(survey.recent).port_unavailable;
                       std::string problem = desk.journal_problem();
                       if (!survey.read && problem.empty()) {
                         problem = "the journal " + desk.journal_path() + " cannot be read";
                       }
                       const PageService service{desk.com_port(), KELVORA_VERSION, desk.journal_path(), problem,
                                                 desk.Health()};
                       later(Respond(200,
                                     StatusPage(language, service, needing, survey.recent, desk.receipt_settings()),
                                     shape));
                     });
  return {};
}

// GET /v1/receipts?since=...: the recent receipts.
Api::Answering ListReceipts(Call& call) {
  const std::string since_text = PercentDecoded(QueryValue(call.query, "since"));
  std::optional<int64_t> since;
  if (!since_text.empty()) {
    int64_t milliseconds = 0;
    if (!ParseUtcTime(since_text, milliseconds)) {
      return {Error(400, "since must be a time such as 2026-12-23T00:00:00Z or 2026-12-23T10:28:45.875Z", call.shape),
              {}};
    }
    since = milliseconds;
  }
  Desk& desk = call.desk;
  call.desk.Recent(since, kRecentLimit, [&desk, shape = call.shape, later = call.later](const Listed& listed) {
    if (!listed.read) return later(Error(500, "the journal " + desk.journal_path() + " cannot be read", shape));
    json::JsonArray list;
    for (const ReceiptSummary& summary : listed.receipts) {
      json::JsonObject entry;
      entry.String("id", summary.id).String("state", StateName(summary.state)).String("received", summary.time);
      if (summary.resolution) entry.Raw("resolution", ResolutionJson(*summary.resolution));
      list.Raw(entry.Done());
    }
    later(Respond(200, json::JsonObject().Raw("receipts", list.Done()).Done(), shape));
  });
  return {};
}

// POST /v1/receipts: a receipt to print.
Api::Answering PostReceipt(Call& call) {
  if (!IsJson(call.request.content_type)) {
    return {Error(415, "the body must be sent as Content-Type: application/json: nothing was sent", call.shape), {}};
  }
  std::variant<PrintOrder, ApiResponse> read = ReadOrder(call.request.body, call.desk, call.shape);
  if (ApiResponse* refused = std::get_if<ApiResponse>(&read)) return {std::move(*refused), {}};
  PrintOrder& order = std::get<PrintOrder>(read);
  const std::string id = order.id;
  call.desk.Submit(std::move(order), call.clock.wall(),
                   [clock = call.clock, shape = call.shape, received = call.request.received,
                    later = call.later](const Submitted& submitted) {
                     later(SubmittedAnswer(submitted, shape, clock.steady() - received));
                   });
  // Still waiting for the printer: the client is told where to ask.
  Desk& desk = call.desk;
  return {std::nullopt, [&desk, id, shape = call.shape](Reply meanwhile) {
            desk.Find(id, [id, shape, meanwhile](const Found& found) { meanwhile(FoundAnswer(found, id, shape)); });
          }};
}

// GET /v1/receipts/{id}: a receipt's answer again.
Api::Answering GetReceipt(Call& call) {
  const std::string id(call.id);
  if (!IsValidId(id)) return {Error(404, "no receipt has such an id: an id is " + IdRule(), call.shape), {}};
  call.desk.Find(id, [id, shape = call.shape, later = call.later](const Found& found) {
    later(FoundAnswer(found, id, shape));
  });
  return {};
}

Api::Answering GetHealth(Call& call) { return {HealthAnswer(call.desk, call.shape), {}}; }

Api::Answering PostResolution(Call& call) {
  ResolutionAnswer(call.desk, call.request, call.id, call.clock.wall(), call.shape, call.later);
  return {};
}

Api::Answering GetReceiptPage(Call& call) {
  call.shape.page = true;
  call.shape.language = LanguageTag(call.language);
  ReceiptPageAnswer(call.desk, call.id, call.language, call.shape, call.later);
  return {};
}

Api::Answering GetConfirmation(Call& call) {
  ConfirmAnswer(call.desk, call.tokens, call.clock.steady(), call.request, call.query, call.id, call.language, call.shape,
                call.later);
  return {};
}

Api::Answering PostForm(Call& call) {
  FormAnswer(call.desk, call.tokens, call.clock, call.request, call.id, call.language, call.shape, call.later);
  return {};
}

struct Route {
  Method method;
  // The path as openapi.yaml writes it; `{id}` stands for one or more
  // characters (none where it ends the pattern), which the handler checks
  // as an id.
  std::string_view pattern;
  Api::Answering (*handler)(Call&);
  // Named in the answer to an unknown path: what a point of sale calls.
  bool told = false;
  // A step of a decision by page, which refuses a request from elsewhere
  // itself, with a page in the operator's language.
  bool decision_step = false;
};

constexpr Route kRoutes[] = {
    {.method = Method::kPost, .pattern = "/v1/receipts", .handler = &PostReceipt, .told = true},
    {.method = Method::kGet, .pattern = "/v1/receipts", .handler = &ListReceipts, .told = true},
    {.method = Method::kGet, .pattern = "/v1/receipts/{id}", .handler = &GetReceipt, .told = true},
    {.method = Method::kPost, .pattern = "/v1/receipts/{id}/resolution", .handler = &PostResolution},
    {.method = Method::kGet, .pattern = "/v1/health", .handler = &GetHealth},
    {.method = Method::kGet, .pattern = "/", .handler = &GetOverview},
    {.method = Method::kGet, .pattern = "/receipts/{id}", .handler = &GetReceiptPage},
    {.method = Method::kGet, .pattern = "/receipts/{id}/confirm", .handler = &GetConfirmation, .decision_step = true},
    {.method = Method::kPost, .pattern = "/receipts/{id}/resolution", .handler = &PostForm, .decision_step = true},
};

constexpr std::string_view kIdHole = "{id}";

// What `{id}` of `pattern` matches in `path`; nothing when the path is not
// the pattern's.
std::optional<std::string_view> MatchPattern(std::string_view pattern, std::string_view path) {
  const std::size_t hole = pattern.find(kIdHole);
  if (hole == std::string_view::npos) {
    if (pattern != path) return std::nullopt;
    return std::string_view{};
  }
  const std::string_view prefix = pattern.substr(0, hole);
  const std::string_view suffix = pattern.substr(hole + kIdHole.size());
  const std::size_t least = prefix.size() + suffix.size() + (suffix.empty() ? 0 : 1);
  if (path.size() < least || !path.starts_with(prefix) || !path.ends_with(suffix)) return std::nullopt;
  return path.substr(prefix.size(), path.size() - prefix.size() - suffix.size());
}

// A path's rows: those of the pattern that matches it with the most fixed
// characters (/v1/receipts/{id}/resolution before /v1/receipts/{id}).
struct Routed {
  std::vector<const Route*> rows;
  std::string_view id;
};

Routed RouteOf(std::string_view path) {
  Routed routed;
  std::size_t best = 0;
  for (const Route& route : kRoutes) {
    const std::optional<std::string_view> id = MatchPattern(route.pattern, path);
    if (!id) continue;
    const bool has_id = route.pattern.find(kIdHole) != std::string_view::npos;
    const std::size_t fixed = route.pattern.size() - (has_id ? kIdHole.size() : 0);
    if (!routed.rows.empty() && fixed < best) continue;
    if (fixed > best || routed.rows.empty()) routed.rows.clear();
    best = fixed;
    routed.rows.push_back(&route);
    routed.id = *id;
  }
  return routed;
}

std::string_view MethodName(Method method) { return method == Method::kGet ? "GET" : "POST"; }

// The methods a 405 names: those of the path's rows, GET before POST.
std::string AllowOf(const Routed& routed) {
  std::string allow;
  for (const Method method : {Method::kGet, Method::kPost}) {
    for (const Route* route : routed.rows) {
      if (route->method != method) continue;
      if (!allow.empty()) allow += ", ";
      allow += MethodName(method);
      break;
    }
  }
  return allow;
}

std::string UnknownPathText() {
  std::string text = "unknown path; the API is ";
  bool first = true;
  for (const Route& route : kRoutes) {
    if (!route.told) continue;
    text += (first ? "" : ", ") + std::string(MethodName(route.method)) + " " + std::string(route.pattern);
    first = false;
  }
  return text;
}

bool IsDecisionStep(std::string_view path) {
  const Routed routed = RouteOf(path);
  return !routed.rows.empty() && routed.rows.front()->decision_step;
}

}  // namespace

ApiResponse AnswerUnread(const Unread& unread) {
  const std::string detail(unread.detail);
  switch (unread.kind) {
    case Unread::Kind::kRepeatedHeader: return Error(400, "more than one " + detail + " header: nothing was sent");
    case Unread::Kind::kUnknownCoding:
      return Error(501, "Transfer-Encoding " + detail + " is not understood, only chunked: nothing was sent");
    case Unread::Kind::kBodyTooLarge: return Error(413, "the body is larger than 1 MiB: nothing was sent");
    case Unread::Kind::kHeaderTooLarge: return Error(431, "the request's header is larger than 16 KiB");
    case Unread::Kind::kNotHttp: break;
    case Unread::Kind::kNoPlace: {
      Shape shape;
      shape.retry_after = kNoPlaceRetrySeconds;
      return Error(503,
                   "every connection this service may serve is taken by a request being answered: nothing was sent",
                   shape);
    }
  }
  return Error(400, "not an HTTP request: " + detail);
}

Api::Api(Desk& desk, ApiSettings settings, Clock clock)
    : desk_(desk), settings_(std::move(settings)), clock_(std::move(clock)), tokens_(clock_.steady()) {}

bool Api::ShowsToken(std::string_view authorization) const {
  return CheckToken(authorization, settings_.token) == Token::kGood;
}

std::function<bool(std::string_view)> Api::TokenShown() const {
  return [token = settings_.token](std::string_view authorization) {
    return CheckToken(authorization, token) == Token::kGood;
  };
}

bool Api::HostIsOurs(std::string_view host, uint16_t port) const {
  for (const std::string_view name : kLoopbackNames) {
    if (NamesPort(host, name, port)) return true;
  }
  for (const std::string& address : settings_.extra_addresses) {
    if (NamesPort(host, address, port) || NamesPort(host, "[" + address + "]", port)) return true;
  }
  return false;
}

bool Api::OriginAllowed(std::string_view origin) const {
  for (const std::string& allowed : settings_.allowed_origins) {
    if (allowed == origin) return true;
  }
  return false;
}

Api::Answering Api::Answer(ApiRequest request, std::function<void(ApiResponse)> later) {
  const std::string_view target = request.target;
  const std::string_view path = target.substr(0, target.find('?'));
  const std::string_view query = path.size() < target.size() ? target.substr(path.size() + 1) : std::string_view{};
  Shape shape;

  // A page of another site that the browser points here, by its address
  // or by a name of its own that resolves to the loopback.
  if (!HostIsOurs(request.host, request.port)) {
    return {Error(421, "the Host header does not name this service: nothing was sent"), {}};
  }
  if (request.origin) {
    const std::string_view value = *request.origin;
    const std::size_t scheme = value.find("://");
    const bool own = HostIsOurs(value.substr(scheme == std::string_view::npos ? 0 : scheme + 3), request.port) &&
                     value.substr(0, 7) == "http://";
    if (!own && !OriginAllowed(value)) {
      return {Error(403, "the origin " + std::string(value) +
                             " is not among the allowed origins of this service: nothing was sent"),
              {}};
    }
    if (!own) shape.origin = std::string(value);
  }
  // Another site's page may embed or fetch any path without an Origin (a
  // prefetch, an <object>), and learn from its loading what the service
  // holds. A web POS of an allowed origin sends its Origin; a program sends
  // no fetch metadata at all.
  if (FromAnotherSite(request.fetch) && shape.origin.empty() && !NavigatesToOverview(request.fetch, path) &&
      !IsDecisionStep(path)) {
    return {Error(403, "a request from another site's page is answered only for an allowed origin, or as a "
                       "link to the overview: nothing was sent"),
            {}};
  }
  if (request.method == Method::kOptions && !shape.origin.empty()) {
    shape.preflight = true;
    return {Respond(204, "", shape), {}};
  }
  if (request.needs_token) {
    const Token token = CheckToken(request.authorization, settings_.token);
    if (token != Token::kGood) {
      shape.unauthorized = true;
      return {Error(401,
                    token == Token::kMissing ? "this address requires the service's token: Authorization: Bearer ..."
                                             : "the token is wrong: nothing was sent",
                    shape),
              {}};
    }
  }
  const PageLanguage language = PageLanguageOf(request.accept_language);
  const Routed routed = RouteOf(path);
  if (routed.rows.empty()) return {Error(404, UnknownPathText(), shape), {}};
  for (const Route* route : routed.rows) {
    if (route->method != request.method) continue;
    Call call{desk_, tokens_, clock_, request, query, routed.id, language, shape, std::move(later)};
    return route->handler(call);
  }
  return {MethodNotAllowed(AllowOf(routed), shape), {}};
}

std::vector<std::pair<Method, std::string_view>> Routes() {
  std::vector<std::pair<Method, std::string_view>> routes;
  for (const Route& route : kRoutes) routes.emplace_back(route.method, route.pattern);
  return routes;
}

}  // namespace serve
