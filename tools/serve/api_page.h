// The operator's pages: the receipts in doubt first, each with what went
// out, what it means and the two buttons that settle it; the printer's last
// exchange, the journal, the queue and the version; the recent receipts; and
// a page per receipt. Plain HTML and CSS with nothing fetched from elsewhere
// and no script. A decision takes two steps: the buttons lead (GET
// /receipts/{id}/confirm) to a page that restates the receipt and what the
// choice does, whose form, with its token, posts the decision (POST
// /receipts/{id}/resolution). In English or Macedonian, each language's
// texts in one table.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "desk.h"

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

// The overview: `in_doubt`, the receipts in doubt that no operator settled
// yet, with their commands; then `recent`, oldest first as the desk gives
// them, shown newest first.
std::string StatusPage(PageLanguage language, const PageService& service, const std::vector<JournalReceipt>& in_doubt,
                       const std::vector<ReceiptSummary>& recent);

// One receipt: its state, what that means, its commands and, while it is in
// doubt and not settled, the buttons.
std::string ReceiptPage(PageLanguage language, const JournalReceipt& receipt);

// The confirmation of `printed` on a receipt that awaits a decision: the
// receipt again, what the choice does, and the form that posts it with
// `token`, a note beside it.
std::string ConfirmPage(PageLanguage language, const JournalReceipt& receipt, bool printed, std::string_view token);

// Why a step of a decision through the pages was refused.
enum class PageRefusal : uint8_t {
  kFromElsewhere,     // Sec-Fetch-Site names another site, or none
  kNoToken,           // the form came without a token
  kTokenNotValid,     // not the service's, or for another receipt or choice
  kTokenExpired,
  kTokenUsed,
  kBusy,              // too many decisions within the tokens' lifetime
  kNoChoice,          // the confirmation was asked for without printed=true|false
  kNoDecisionAwaited, // the receipt is not in doubt, or was settled
};
// The page that says that nothing was settled and why, with a link back to
// the receipt `id`'s page.
std::string RefusalPage(PageLanguage language, PageRefusal refusal, std::string_view id);

// The page of an id that no receipt has (`reason` empty), or of one the
// journal cannot tell (`reason` says why).
std::string NoReceiptPage(PageLanguage language, std::string_view id, std::string_view reason);

}  // namespace serve
