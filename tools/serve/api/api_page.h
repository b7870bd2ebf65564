// The operator's pages: the receipts that need a person first (those in
// doubt, each with the two buttons that settle it; those not printed whole
// since the last receipt that printed; a port that keeps failing), each with
// what went out, what it means and what to do; the printer's last exchange,
// the journal, the queue and the version; the recent receipts; and a page
// per receipt, which reads the receipt back as a clerk knows it (its items,
// total and payments) above its commands. Times are the till's local time. Plain HTML and CSS with nothing fetched from elsewhere
// and no script. A decision takes two steps: the buttons lead (GET
// /receipts/{id}/confirm) to a page that restates the receipt and what the
// choice does, whose form, with its token, posts the decision (POST
// /receipts/{id}/resolution). In English or Macedonian, each language's
// texts in one table.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desk/desk.h"
#include "receipt_commands.h"

namespace serve {

enum class PageLanguage : uint8_t { kEnglish, kMacedonian };

// The language an Accept-Language header asks for: Macedonian or English,
// by their q-values (a tie to the one named first); English when it names
// neither, or names both as not acceptable (q=0).
PageLanguage PageLanguageOf(std::string_view accept_language);
// Its tag, as Content-Language gives it: "en", "mk".
std::string_view LanguageTag(PageLanguage language);

// `text` with & < > " ' as entities.
std::string HtmlEscaped(std::string_view text);

// What the overview shows of the service beside its receipts. `problem`,
// when not empty, is why the journal takes no receipts now.
struct PageService {
  int32_t com_port = 0;
  std::string_view version;
  std::string_view journal_path;
  std::string_view problem;
  DeskHealth health;
};

// The receipts of `recent` (oldest first, as the desk gives them) received
// after the last one that printed (settled receipts aside): the ids of
// those incomplete and of those whose port did not open, newest first.
struct SinceLastPrinted {
  std::vector<std::string> incomplete;
  std::vector<std::string> port_unavailable;
};
SinceLastPrinted ReceiptsSinceLastPrinted(const std::vector<ReceiptSummary>& recent);

// What the overview shows first: every receipt in doubt that no operator
// settled yet, newest first, with its commands; the incomplete receipts
// since the last one that printed, newest first, with theirs; and the ids of
// the receipts since then whose port did not open, shown when there are two
// or more.
struct NeedingPerson {
  std::vector<JournalReceipt> in_doubt;
  std::vector<JournalReceipt> incomplete;
  std::vector<std::string> port_unavailable;
};

// The overview: what needs a person, the service, then `recent`, oldest
// first as the desk gives them, shown newest first. `settings` are those
// the receipts are printed with, which make again the commands of a
// receipt in doubt.
std::string StatusPage(PageLanguage language, const PageService& service, const NeedingPerson& needing,
                       const std::vector<ReceiptSummary>& recent, const receipt::ReceiptSettings& settings);

// One receipt: its state as it happened, what that means and what to do,
// the receipt itself, its commands and, while it is in doubt and not
// settled, the buttons; a settled one, the decision and what follows it.
std::string ReceiptPage(PageLanguage language, const JournalReceipt& receipt, const receipt::ReceiptSettings& settings);

// The confirmation of `printed` on a receipt that awaits a decision: the
// receipt again, what the choice does, and the form that posts it with
// `token`, a note beside it.
std::string ConfirmPage(PageLanguage language, const JournalReceipt& receipt, bool printed, std::string_view token,
                        const receipt::ReceiptSettings& settings);

// Why a step of a decision through the pages was refused.
enum class PageRefusal : uint8_t {
  kFromElsewhere,     // Sec-Fetch-Site names another site, or none
  kNoToken,           // the form came without a token
  kTokenNotValid,     // not the service's, or for another receipt or choice
  kTokenExpired,
  kTokenUsed,
  kBusy,              // too many decisions within the tokens' lifetime
  kNoChoice,          // the confirmation was asked for without printed=true|false
  kNoDecisionAwaited, // the receipt is not in doubt
  kNotForm,           // the decision came as another content type than the form's
  kBadForm,           // no printed=true|false, a field twice, or a field of its own
  kBadNote,           // a note not UTF-8, with a control character, or too long
  kSettledBefore,     // settled already (another tab, another operator): `before` says how
  kJournalUnwritable, // the journal did not take the decision: `detail` says why
};
// The page that says that nothing was settled, why and what now, with a link
// back to the receipt `id`'s page. `before` is the decision a receipt
// settled already was given; `detail`, the journal's reason.
std::string RefusalPage(PageLanguage language, PageRefusal refusal, std::string_view id,
                        const std::optional<Resolution>& before = std::nullopt, std::string_view detail = {});

// The page of an id that no receipt has (`reason` empty), or of one the
// journal cannot tell (`reason` says why).
std::string NoReceiptPage(PageLanguage language, std::string_view id, std::string_view reason);

// A time as the API keeps it (UTC, "2026-12-23T21:50:01.123Z") in the
// till's local time with its offset, "23.12.2026 22:50:01 (UTC+01:00)"; the
// text as it stands when it is no such time.
std::string LocalTimeText(std::string_view utc);

}  // namespace serve
