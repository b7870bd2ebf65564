/*
 * Builds each page as one string of HTML. The caller picks a language, usually through
 * PageLanguageOf, and passes it with the data to a page function, which takes that language's
 * table from TextsOf, opens the document with Head, appends its sections and closes with kEnd. The
 * functions keep no state between calls, and the tables are constant, so a page depends on its
 * arguments alone. Data from receipts, the journal and the request goes through HtmlEscaped on its
 * way in, while the table texts are mostly inserted as they stand. CommandsTable, DoubtSection and
 * SettleForm hold the parts that several pages or sections build on.
 */
#include "api_page.h"

#include <array>

namespace serve {

namespace {

// Every text a page shows, in one language.
struct PageTexts {
  // Serves two places that have to agree: the html element's lang attribute in Head, and
  // LanguageTag for callers.
  std::string_view tag;
  std::string_view printer_on;  // followed by the port's number
  std::string_view version;
  // The term in the overview's service list; `version` is the same word inside the line under the
  // heading, hence its lower case.
  std::string_view version_label;
  std::string_view status_heading;
  std::string_view printer;
  std::string_view answered_at;
  std::string_view not_answered_at;
  std::string_view no_exchange;
  std::string_view journal;
  std::string_view writable;
  // Stands beside the journal's path whenever PageService::problem is not empty, so it and the
  // `problem` paragraph show together.
  std::string_view not_writable;
  std::string_view problem;  // followed by why
  std::string_view queue;
  std::string_view waiting;   // followed by the number of receipts
  std::string_view at_most;   // followed by the queue's limit
  std::string_view in_doubt_heading;
  std::string_view none_in_doubt;
  std::string_view recent_heading;
  std::string_view received;
  std::string_view id;
  std::string_view state;
  std::string_view no_receipts;
  std::string_view receipt;  // followed by the id
  std::string_view port;
  std::string_view commands_heading;
  std::string_view sequence;
  std::string_view command;
  std::string_view result;
  std::string_view status_bytes;
  std::string_view why_not;
  std::string_view accepted;
  std::string_view not_accepted;
  // Joins the reason in the last column when a refused command has `written` false; it is no
  // result of its own.
  std::string_view not_written;
  std::string_view no_commands;
  std::string_view meaning;
  std::string_view to_do;
  // Quotes the captions of the two buttons, so it has to change together with `printed_button` and
  // `not_printed_button`.
  std::string_view in_doubt_to_do;
  std::string_view note_label;
  std::string_view printed_button;
  std::string_view not_printed_button;
  std::string_view settled_printed;      // followed by when
  std::string_view settled_not_printed;  // followed by when
  // The short marks follow the state in the table of recent receipts; `settled_printed` and
  // `settled_not_printed` are the sentences on the receipt's own page.
  std::string_view settled_mark_printed;
  std::string_view settled_mark_not_printed;
  std::string_view note;
  std::string_view no_such_receipt;  // followed by the id
  std::string_view all_receipts;
  // By ReceiptState, in its order: the name and what it means.
  std::array<std::string_view, 6> state_names;
  // Besides the lookup by a receipt's own state, DoubtSection and ConfirmPage always take the
  // kInDoubt entry.
  std::array<std::string_view, 6> state_meanings;
  // The confirmation of a decision, and its refusals.
  std::string_view confirm_heading;  // followed by the id
  // The label of the choice being confirmed; its value is the caption of the button that led
  // there.
  std::string_view your_choice;
  std::string_view does_printed;
  std::string_view does_not_printed;
  std::string_view not_changed;
  std::string_view confirm_printed;
  std::string_view confirm_not_printed;
  std::string_view back_deciding_nothing;
  std::string_view refused_heading;
  std::string_view back_to_receipt;
  // By PageRefusal, in its order.
  std::array<std::string_view, 8> refusals;
};

// Initialised by position: the texts follow the order of PageTexts' fields, and two that are
// swapped still compile and show in each other's place. An array with too few entries compiles too
// and leaves its last views empty, which a forgotten comma between two literals is enough to
// cause. Most texts reach the page without escaping, so a new one must be fit for HTML as written.
// The 10 minutes in the refusals are plain words: a change of the tokens' lifetime has to be
// repeated here and in the other table.
constexpr PageTexts kEnglish{
    "en",
    "Printer on COM",
    "version",
    "Version",
    "The service",
    "Printer",
    "answered its last exchange, at ",
    "did not answer its last exchange, at ",
    "no exchange since the service started",
    "Journal",
    "writable",
    "takes no receipts",
    "The journal needs attention: ",
    "Queue",
    "waiting: ",
    "at most ",
    "Receipts in doubt: an operator decides",
    "No receipt is in doubt.",
    "Recent receipts",
    "Received (UTC)",
    "Id",
    "State",
    "No receipts yet.",
    "Receipt ",
    "Port",
    "What went out",
    "No.",
    "Command",
    "Result",
    "Status bytes",
    "Why not accepted",
    "accepted",
    "not accepted",
    "did not go out whole",
    "No command went out.",
    "What it means",
    "What to do",
    "Look at the printer and its paper. If this receipt came out whole, with its total and its fiscal end, "
    "press “printed”: it is never sent again. If it did not, press “not printed”: the point of sale may post "
    "the same id again, and it is printed anew.",
    "Note (optional)",
    "printed",
    "not printed",
    "An operator settled it as printed, at ",
    "An operator settled it as not printed, at ",
    "settled: printed",
    "settled: not printed",
    "Note: ",
    "No receipt has the id ",
    "All receipts",
    {"queued", "printing", "printed", "incomplete", "port unavailable", "in doubt"},
    {"Waiting for the printer.", "Being printed.", "Every command was accepted by the printer.",
     "Sent whole, but the printer did not accept every command.",
     "The port did not open: nothing was sent; the same id may be posted again.",
     "The service stopped while printing this receipt. The commands listed went out; others may have gone out "
     "too. It is never sent again by itself."},
    "Confirm the decision on receipt ",
    "Your choice",
    "Printed: the receipt is marked as printed. It is never sent again; when the point of sale posts the same id, "
    "it is answered with this receipt.",
    "Not printed: the id will be printed anew when the point of sale sends it again.",
    "A decision is not changed afterwards: confirm only after looking at the printer and its paper.",
    "confirm: printed",
    "confirm: not printed",
    "Back to the receipt, deciding nothing",
    "Nothing was settled",
    "Back to the receipt",
    {"This request did not come from this service's own page: the browser says it came from another site or was "
     "opened directly. A decision is taken from the receipt's page here alone.",
     "The form came without its confirmation. Choose again on the receipt's page and confirm on the page that "
     "follows.",
     "The form's confirmation is not valid for this receipt and this choice. Choose again on the receipt's page.",
     "The confirmation expired: it holds for 10 minutes. Choose again on the receipt's page.",
     "This confirmation was used already: each holds once. The receipt's page shows where it stands.",
     "Too many decisions were taken in the last 10 minutes. Wait a few minutes and choose again.",
     "No choice was made: press “printed” or “not printed” on the receipt's page.",
     "This receipt awaits no decision: it is not in doubt, or an operator settled it already."},
};

// The same fields in the same order as kEnglish; a field added to PageTexts needs its text at the
// same position in both. The literals are put into the page byte for byte, and Head declares
// utf-8, so they must be compiled as UTF-8.
constexpr PageTexts kMacedonian{
    "mk",
    "Печатач на COM",
    "верзија",
    "Верзија",
    "Услугата",
    "Печатач",
    "одговори на последната размена, во ",
    "не одговори на последната размена, во ",
    "нема размена откако услугата почна",
    "Дневник",
    "може да се запишува",
    "не прима сметки",
    "Дневникот бара внимание: ",
    "Ред",
    "чекаат: ",
    "најмногу ",
    "Сметки под сомнеж: одлучува операторот",
    "Нема сметка под сомнеж.",
    "Последни сметки",
    "Примена (UTC)",
    "Ознака",
    "Состојба",
    "Сè уште нема сметки.",
    "Сметка ",
    "Порта",
    "Што е испратено",
    "Бр.",
    "Команда",
    "Резултат",
    "Статусни бајти",
    "Зошто не е прифатена",
    "прифатена",
    "не е прифатена",
    "не излезе цела",
    "Ниедна команда не е испратена.",
    "Што значи",
    "Што да се направи",
    "Погледнете го печатачот и хартијата. Ако оваа сметка излезе цела, со вкупниот износ и фискалниот крај, "
    "притиснете „испечатена“: никогаш не се испраќа повторно. Ако не излезе, притиснете „не е испечатена“: "
    "касата може повторно да ја испрати истата ознака, и таа се печати одново.",
    "Забелешка (по желба)",
    "испечатена",
    "не е испечатена",
    "Операторот одлучи дека е испечатена, во ",
    "Операторот одлучи дека не е испечатена, во ",
    "одлучено: испечатена",
    "одлучено: не е испечатена",
    "Забелешка: ",
    "Ниедна сметка нема ознака ",
    "Сите сметки",
    {"во ред", "се печати", "испечатена", "некомплетна", "портата е недостапна", "под сомнеж"},
    {"Чека на печатачот.", "Се печати.", "Печатачот ја прифати секоја команда.",
     "Испратена цела, но печатачот не ја прифати секоја команда.",
     "Портата не се отвори: ништо не е испратено; истата ознака може повторно да се испрати.",
     "Услугата запре додека ја печатеше оваа сметка. Наведените команди се испратени; можеби се испратени и "
     "други. Никогаш не се испраќа повторно сама од себе."},
    "Потврдете ја одлуката за сметката ",
    "Вашиот избор",
    "Испечатена: сметката се означува како испечатена. Никогаш не се испраќа повторно; кога касата ќе ја испрати "
    "истата ознака, добива одговор со оваа сметка.",
    "Не е испечатена: ознаката ќе се испечати одново кога касата повторно ќе ја испрати.",
    "Одлуката не се менува потоа: потврдете само откако ќе ги погледнете печатачот и хартијата.",
    "потврди: испечатена",
    "потврди: не е испечатена",
    "Назад кон сметката, без одлука",
    "Ништо не е одлучено",
    "Назад кон сметката",
    {"Ова барање не дојде од страницата на оваа услуга: прелистувачот вели дека дошло од друга страница или е "
     "отворено директно. Одлука се прима само од страницата на сметката овде.",
     "Формуларот дојде без потврда. Изберете повторно на страницата на сметката и потврдете на страницата што "
     "следи.",
     "Потврдата на формуларот не важи за оваа сметка и овој избор. Изберете повторно на страницата на сметката.",
     "Потврдата истече: важи 10 минути. Изберете повторно на страницата на сметката.",
     "Оваа потврда е веќе искористена: секоја важи еднаш. Страницата на сметката покажува каде стои.",
     "Премногу одлуки се донесени во последните 10 минути. Почекајте неколку минути и изберете повторно.",
     "Не е направен избор: притиснете „испечатена“ или „не е испечатена“ на страницата на сметката.",
     "Оваа сметка не чека одлука: не е под сомнеж, или операторот веќе одлучи."},
};

// Any value but kMacedonian gets English. The reference is to a constant that lives as long as the
// program, so pages and LanguageTag may hold on to it and its views.
const PageTexts& TextsOf(PageLanguage language) {
  return language == PageLanguage::kMacedonian ? kMacedonian : kEnglish;
}

// Drops spaces and tabs at both ends, the blanks HTTP allows around list items. The result is a
// view into `text`, valid only as long as the caller's characters are.
std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  // Text of blanks alone ends up empty, which IsLanguage matches with no language and QValue
  // refuses.
  return text;
}

// A q-value in thousandths: "1", "0.8", "0.125"; -1 for one that is none.
int QValue(std::string_view text) {
  // The whole part can only be 0 or 1, and checking for empty first is what allows reading
  // text[0].
  if (text.empty() || (text[0] != '0' && text[0] != '1')) return -1;
  // Integers in thousandths make the comparisons in PageLanguageOf exact, so that a tie is a true
  // tie.
  int value = (text[0] - '0') * 1000;
  if (text.size() == 1) return value;
  // Five characters are a digit, the point and three decimals, as in "0.125"; a fourth decimal
  // would have a scale of 0 and be lost without notice.
  if (text[1] != '.' || text.size() > 5) return -1;
  // Each decimal weighs a tenth of the one before: "0.85" gives 0 + 8 * 100 + 5 * 10 = 850. With
  // no digit after the point the loop does nothing, and "1." counts as 1000.
  int scale = 100;
  for (const char digit : text.substr(2)) {
    if (digit < '0' || digit > '9') return -1;
    value += (digit - '0') * scale;
    scale /= 10;
  }
  // A leading 1 allows only zeros after it: "1.000" is 1000, while "1.5" comes to 1500 and is
  // refused.
  return value > 1000 ? -1 : value;
}

// Tells whether a language range is `primary` itself or one of its variants. `primary` must be
// given in lower case, since only the range is folded.
bool IsLanguage(std::string_view range, std::string_view primary) {
  // The range must end where `primary` does or go on with a hyphen: "mk" and "mk-MK" match, "mkd"
  // does not. It also guarantees that the loop below never reads past the range's end.
  if (range.size() < primary.size() || (range.size() > primary.size() && range[primary.size()] != '-')) return false;
  for (std::size_t i = 0; i < primary.size(); ++i) {
    // Folds A-Z by hand, so the outcome does not hang on the process's locale; "MK" and "Mk" match
    // "mk".
    const char c = range[i] >= 'A' && range[i] <= 'Z' ? static_cast<char>(range[i] - 'A' + 'a') : range[i];
    if (c != primary[i]) return false;
  }
  return true;
}

// Embedded in every page by Head. The state selectors, such as tr.in_doubt, match the row classes
// that StatusPage takes from StateName, so a state whose name changes there loses its colour until
// the selector follows. The button classes are spelled out in SettleForm and ConfirmPage.
const char* const kStyle =
    "body{font-family:system-ui,sans-serif;margin:2em;color:#222;background:#fafafa}\n"
    "h1{font-size:1.4em;margin:0 0 .3em}\n"
    "h2{font-size:1.15em;margin:1.4em 0 .5em}\n"
    "p.about{color:#555;margin:0 0 1.2em}\n"
    "dl.service{display:grid;grid-template-columns:max-content auto;gap:.2em 1em;margin:0}\n"
    "dl.service dt{font-weight:600}\n"
    "dl.service dd{margin:0}\n"
    "table{border-collapse:collapse;min-width:32em;background:#fff}\n"
    "th,td{border:1px solid #ccc;padding:.35em .7em;text-align:left}\n"
    "th{background:#2b4c7e;color:#fff}\n"
    "td.state{font-weight:600}\n"
    "tr.printed td.state{color:#17692f}\n"
    "tr.incomplete td.state,tr.in_doubt td.state{color:#a11}\n"
    "tr.port_unavailable td.state{color:#a60}\n"
    "tr.queued td.state,tr.printing td.state{color:#555}\n"
    "tr.refused td{color:#a11}\n"
    "p.problem,.bad{color:#a11}\n"
    "p.problem{background:#fdecea;border:1px solid #a11;padding:.6em .9em;max-width:48em}\n"
    "section.doubt{background:#fff;border:2px solid #a11;padding:.2em 1em 1em;margin:0 0 1.2em;max-width:60em}\n"
    "section.doubt p{max-width:48em}\n"
    "form.settle{display:flex;flex-wrap:wrap;gap:.6em;align-items:center;margin-top:.8em}\n"
    "form.settle input{padding:.4em;min-width:20em}\n"
    "form.settle button{font-size:1em;padding:.5em 1.2em;border:0;border-radius:.3em;color:#fff;cursor:pointer}\n"
    "button.printed{background:#17692f}\n"
    "button.not_printed{background:#a11}\n"
    "code{font-family:ui-monospace,monospace}\n";

// Everything up to and including the opening body tag; the page function has to add kEnd at the
// end. `title` is escaped here, so callers pass it raw: one escaped beforehand would show its
// entities as text.
std::string Head(const PageTexts& texts, std::string_view title) {
  return "<!DOCTYPE html>\n<html lang=\"" + std::string(texts.tag) +
         "\"><head><meta charset=\"utf-8\">\n"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>" +
         HtmlEscaped(title) + "</title>\n<style>\n" + kStyle + "</style></head><body>\n";
}

// Closes the body and html elements that Head opened; each page function appends it on every path
// that returns.
const char* const kEnd = "</body></html>\n";

// The state's name in the page's language. StateName, by contrast, gives the same word whatever
// the language and serves as the CSS class.
std::string_view StateText(const PageTexts& texts, ReceiptState state) {
  // The index is not checked: a new ReceiptState needs an entry in `state_names` and
  // `state_meanings` of both tables, at its own position, and larger arrays to hold it.
  return texts.state_names[static_cast<std::size_t>(state)];
}

std::string ReceiptLink(std::string_view id) {
  // An id is A-Z a-z 0-9 . _ - alone (post_request.h): it needs no escaping
  // in a path, but is escaped all the same for the page.
  return "<a href=\"/receipts/" + HtmlEscaped(id) + "\">" + HtmlEscaped(id) + "</a>";
}

// What went out: each command with its result and status bytes.
std::string CommandsTable(const PageTexts& texts, const std::vector<CommandOutcome>& commands) {
  // No commands means a sentence instead of a table with headings and no rows.
  if (commands.empty()) return "<p>" + std::string(texts.no_commands) + "</p>\n";
  std::string table = "<table class=\"commands\"><thead><tr><th>" + std::string(texts.sequence) + "</th><th>" +
                      std::string(texts.command) + "</th><th>" + std::string(texts.result) + "</th><th>" +
                      std::string(texts.status_bytes) + "</th><th>" + std::string(texts.why_not) +
                      "</th></tr></thead><tbody>\n";
  // Rows keep the order of `commands`; nothing is sorted by SequenceNumber.
  for (const CommandOutcome& command : commands) {
    // Result 0 alone counts as accepted, and this one flag decides the row's class, the word
    // beside the number and which of the last two cells is filled.
    const bool accepted = command.result == 0;
    // An accepted command shows its status bytes and an empty reason; a refused one shows the
    // reason and no status bytes. With result 5 and `written` false, say, the row reads "5 · not
    // accepted", a blank, then the reason and "did not go out whole". The middle dot is markup, so
    // it is added outside HtmlEscaped, which would turn its ampersand into text.
    table += std::string(accepted ? "<tr>" : "<tr class=\"refused\">") + "<td>" +
             std::to_string(command.SequenceNumber) + "</td><td><code>" + HtmlEscaped(command.text) +
             "</code></td><td>" + std::to_string(command.result) + " &middot; " +
             std::string(accepted ? texts.accepted : texts.not_accepted) + "</td><td><code>" +
             HtmlEscaped(accepted ? command.status_hex : "") + "</code></td><td>" +
             (accepted ? "" : HtmlEscaped(command.reason) + (command.written ? "" : " &middot; " +
                                                                                      std::string(texts.not_written))) +
             "</td></tr>\n";
  }
  return table + "</tbody></table>\n";
}

// The two buttons, one form: either only leads to its confirmation (a GET,
// which settles nothing), so that no click alone decides.
std::string SettleForm(const PageTexts& texts, std::string_view id) {
  // Both buttons share the name "printed", and a browser sends only the pressed one's value: the
  // request becomes /receipts/{id}/confirm?printed=true or ?printed=false.
  return "<form class=\"settle\" method=\"get\" action=\"/receipts/" + HtmlEscaped(id) +
         "/confirm\"><button type=\"submit\" class=\"printed\" name=\"printed\" value=\"true\">" +
         std::string(texts.printed_button) +
         "</button><button type=\"submit\" class=\"not_printed\" name=\"printed\" value=\"false\">" +
         std::string(texts.not_printed_button) + "</button></form>\n";
}

// How and when an operator settled the receipt, for ReceiptPage. The caller has already checked
// that there is a resolution.
std::string ResolutionText(const PageTexts& texts, const Resolution& resolution) {
  std::string text = "<p id=\"resolution\">" +
                     std::string(resolution.printed ? texts.settled_printed : texts.settled_not_printed) +
                     HtmlEscaped(resolution.time) + ".";
  // The note is optional, and an empty one leaves out its label as well. It is free text, so its
  // escaping is what keeps a typed < from becoming markup.
  if (!resolution.note.empty()) text += " " + std::string(texts.note) + HtmlEscaped(resolution.note);
  return text + "</p>\n";
}

// A receipt in doubt not yet settled: what went out, what it means, what
// to do and the buttons.
std::string DoubtSection(const PageTexts& texts, const JournalReceipt& receipt, bool linked) {
  // `linked` is true on the overview, where the id leads to the receipt's page, and false on that
  // page, which would only link to itself. The section's id attribute includes the receipt's id,
  // so that several sections on the overview stay distinct. The meaning is always that of
  // kInDoubt, whatever receipt.state holds: callers pass only receipts that await a decision.
  return "<section class=\"doubt\" id=\"doubt-" + HtmlEscaped(receipt.id) + "\"><h2>" + std::string(texts.receipt) +
         (linked ? ReceiptLink(receipt.id) : HtmlEscaped(receipt.id)) + " &middot; " + HtmlEscaped(receipt.time) +
         " UTC</h2>\n<h3>" + std::string(texts.commands_heading) + "</h3>\n" + CommandsTable(texts, receipt.commands) +
         "<h3>" + std::string(texts.meaning) + "</h3>\n<p>" +
         std::string(texts.state_meanings[static_cast<std::size_t>(ReceiptState::kInDoubt)]) + "</p>\n<h3>" +
         std::string(texts.to_do) + "</h3>\n<p>" + std::string(texts.in_doubt_to_do) + "</p>\n" +
         SettleForm(texts, receipt.id) + "</section>\n";
}

// Settling does not replace the state: a receipt can be kInDoubt and have a resolution, so the
// state alone would offer the buttons again on one that is settled.
bool AwaitsDecision(const JournalReceipt& receipt) {
  return receipt.state == ReceiptState::kInDoubt && !receipt.resolution;
}

}  // namespace

// Walks the header entry by entry, keeps for each of the two languages its highest weight and the
// position of the entry that gave it, and compares them at the end. Other languages and "*" are
// passed over.
PageLanguage PageLanguageOf(std::string_view accept_language) {
  // The best q of each language, and where it was first named.
  int english = 0, macedonian = 0;
  // Positions count entries from 1 and matter only when both weights are equal and above 0, in
  // which case both have been set.
  std::size_t english_at = 0, macedonian_at = 0, at = 0;
  while (!accept_language.empty()) {
    const std::size_t comma = accept_language.find(',');
    // Without a comma `find` gives npos, and substr then takes all that is left as the last entry.
    const std::string_view entry = accept_language.substr(0, comma);
    // The npos case needs its own branch: npos + 1 wraps to 0, nothing would be removed and the
    // loop would never end. For "mk,en" the comma is at 2, so 3 characters go and "en" remains.
    accept_language.remove_prefix(comma == std::string_view::npos ? accept_language.size() : comma + 1);
    ++at;
    const std::size_t semicolon = entry.find(';');
    const std::string_view range = Trimmed(entry.substr(0, semicolon));
    // An entry without a weight counts as q=1, the default in HTTP.
    int q = 1000;
    if (semicolon != std::string_view::npos) {
      const std::string_view weight = Trimmed(entry.substr(semicolon + 1));
      // A parameter that is not a well-formed weight gives -1. That is below the starting 0, so
      // the entry is ignored instead of being taken at full weight.
      q = weight.size() > 2 && (weight[0] == 'q' || weight[0] == 'Q') && weight[1] == '=' ? QValue(weight.substr(2))
                                                                                          : -1;
    }
    // Strictly greater does two jobs: q=0 never beats the starting 0, so a language refused that
    // way stays unnamed, and a repeat with the same weight keeps the earlier position.
    if (IsLanguage(range, "mk") && q > macedonian) {
      macedonian = q;
      macedonian_at = at;
    } else if (IsLanguage(range, "en") && q > english) {
      english = q;
      english_at = at;
    }
  }
  // Macedonian needs a higher weight, or the same one named earlier. "en;q=0.8, mk;q=0.8" ties at
  // 800 with positions 1 and 2 and gives English; "mk, en" ties at 1000 and gives Macedonian.
  if (macedonian > english || (macedonian > 0 && macedonian == english && macedonian_at < english_at)) {
    return PageLanguage::kMacedonian;
  }
  return PageLanguage::kEnglish;
}

std::string_view LanguageTag(PageLanguage language) { return TextsOf(language).tag; }

// Fits element text and quoted attribute values, since both kinds of quote are replaced. It must
// be applied exactly once: "a&b" becomes "a&amp;b", and a second pass would make it "a&amp;amp;b",
// which shows the entity to the reader.
std::string HtmlEscaped(std::string_view text) {
  std::string out;
  // Goes byte by byte, which suits UTF-8: the bytes of a Cyrillic letter are all above the ASCII
  // range, so none is mistaken for one of the five characters.
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// `in_doubt` is taken as given: every receipt in it gets buttons without a check by
// AwaitsDecision, so the caller must leave out the settled ones.
std::string StatusPage(PageLanguage language, const PageService& service, const std::vector<JournalReceipt>& in_doubt,
                       const std::vector<ReceiptSummary>& recent) {
  const PageTexts& texts = TextsOf(language);
  const std::string port = std::to_string(service.com_port);
  std::string page = Head(texts, "kelvora-serve");
  page += "<h1>kelvora-serve</h1>\n<p class=\"about\">" + std::string(texts.printer_on) + port + " &middot; " +
          std::string(texts.version) + " " + HtmlEscaped(service.version) + "</p>\n";
  // The same `problem` also turns the journal's entry further down from writable to not, so the
  // two cannot contradict each other.
  if (!service.problem.empty()) {
    page += "<p class=\"problem\" id=\"journal-problem\">" + std::string(texts.problem) + HtmlEscaped(service.problem) +
            "</p>\n";
  }

  page += "<h2>" + std::string(texts.in_doubt_heading) + "</h2>\n";
  for (const JournalReceipt& receipt : in_doubt) page += DoubtSection(texts, receipt, true);
  if (in_doubt.empty()) page += "<p id=\"none-in-doubt\">" + std::string(texts.none_in_doubt) + "</p>\n";

  page += "<h2>" + std::string(texts.status_heading) + "</h2>\n<dl class=\"service\">\n<dt>" +
          std::string(texts.printer) + "</dt><dd id=\"printer\">COM" + port + ": ";
  // Three outcomes: no exchange yet, one that was answered, and one that was not, which alone is
  // marked as bad. The condition tests whether there is an exchange, not whether it was answered.
  if (const auto& exchange = service.health.last_exchange) {
    page += exchange->answered ? std::string(texts.answered_at) + HtmlEscaped(exchange->at)
                               : "<span class=\"bad\">" + std::string(texts.not_answered_at) +
                                     HtmlEscaped(exchange->at) + "</span>";
  } else {
    page += texts.no_exchange;
  }
  page += "</dd>\n<dt>" + std::string(texts.journal) + "</dt><dd id=\"journal\"><code>" +
          HtmlEscaped(service.journal_path) + "</code>: " +
          (service.problem.empty() ? std::string(texts.writable)
                                   : "<span class=\"bad\">" + std::string(texts.not_writable) + "</span>") +
          "</dd>\n<dt>" + std::string(texts.queue) + "</dt><dd id=\"queue\">" + std::string(texts.waiting) +
          std::to_string(service.health.waiting) + ", " + std::string(texts.at_most) +
          std::to_string(service.health.queue_limit) + "</dd>\n<dt>" + std::string(texts.version_label) +
          "</dt><dd id=\"version\">" + HtmlEscaped(service.version) + "</dd>\n</dl>\n";

  page += "<h2>" + std::string(texts.recent_heading) + "</h2>\n<table id=\"receipts\"><thead><tr><th>" +
          std::string(texts.received) + "</th><th>" + std::string(texts.id) + "</th><th>" + std::string(texts.state) +
          "</th></tr></thead><tbody>\n";
  // Walks backwards to put the newest on top. Nothing is sorted here, so the order rests on the
  // caller giving the oldest first.
  for (auto summary = recent.rbegin(); summary != recent.rend(); ++summary) {
    std::string state = HtmlEscaped(StateText(texts, summary->state));
    // The settlement is added after the state's name, so a settled receipt still reads as in
    // doubt, with the operator's decision beside it. The row's class stays that of the state.
    if (summary->resolution) {
      state += " &middot; " +
               std::string(summary->resolution->printed ? texts.settled_mark_printed : texts.settled_mark_not_printed);
    }
    page += "<tr class=\"" + std::string(StateName(summary->state)) + "\"><td>" + HtmlEscaped(summary->time) +
            "</td><td>" + ReceiptLink(summary->id) + "</td><td class=\"state\">" + state + "</td></tr>\n";
  }
  // The cell spans the three columns of the heading and has to follow their number.
  if (recent.empty()) page += "<tr><td colspan=\"3\">" + std::string(texts.no_receipts) + "</td></tr>\n";
  page += "</tbody></table>\n";
  return page + kEnd;
}

std::string ReceiptPage(PageLanguage language, const JournalReceipt& receipt) {
  const PageTexts& texts = TextsOf(language);
  // The id goes in raw because Head escapes the title; in the body below it is escaped in place.
  std::string page = Head(texts, std::string(texts.receipt) + receipt.id + " - kelvora-serve");
  page += "<p><a href=\"/\">" + std::string(texts.all_receipts) + "</a></p>\n";
  // A receipt that awaits a decision gets the section with the buttons, which has its own heading,
  // commands and meaning; going on would show them twice.
  if (AwaitsDecision(receipt)) return page + DoubtSection(texts, receipt, false) + kEnd;
  page += "<h1>" + std::string(texts.receipt) + HtmlEscaped(receipt.id) + "</h1>\n<dl class=\"service\">\n<dt>" +
          std::string(texts.received) + "</dt><dd>" + HtmlEscaped(receipt.time) + "</dd>\n<dt>" +
          std::string(texts.port) + "</dt><dd>COM" + std::to_string(receipt.port) + "</dd>\n<dt>" +
          std::string(texts.state) + "</dt><dd id=\"state\" class=\"" + std::string(StateName(receipt.state)) + "\">" +
          std::string(StateText(texts, receipt.state)) + "</dd>\n</dl>\n";
  // Once settled, the operator's decision takes the place of the state's general meaning, which
  // for a receipt in doubt describes the open question.
  if (receipt.resolution) {
    page += ResolutionText(texts, *receipt.resolution);
  } else {
    page += "<h2>" + std::string(texts.meaning) + "</h2>\n<p>" +
            std::string(texts.state_meanings[static_cast<std::size_t>(receipt.state)]) + "</p>\n";
  }
  page += "<h2>" + std::string(texts.commands_heading) + "</h2>\n" + CommandsTable(texts, receipt.commands);
  return page + kEnd;
}

// Relies on the caller to have checked that `receipt` awaits a decision: the meaning shown is that
// of kInDoubt in any case, and the form is always offered. Building the page settles nothing; only
// posting its form asks for that.
std::string ConfirmPage(PageLanguage language, const JournalReceipt& receipt, bool printed, std::string_view token) {
  const PageTexts& texts = TextsOf(language);
  // Escaped once for all its uses in the body; the title takes receipt.id instead, as Head escapes
  // it.
  const std::string id = HtmlEscaped(receipt.id);
  const std::string_view choice = printed ? texts.printed_button : texts.not_printed_button;
  std::string page = Head(texts, std::string(texts.confirm_heading) + receipt.id + " - kelvora-serve");
  page += "<p><a href=\"/receipts/" + id + "\">" + std::string(texts.back_deciding_nothing) + "</a></p>\n<h1>" +
          std::string(texts.confirm_heading) + id + "</h1>\n<dl class=\"service\">\n<dt>" + std::string(texts.id) +
          "</dt><dd>" + id + "</dd>\n<dt>" + std::string(texts.received) + "</dt><dd>" + HtmlEscaped(receipt.time) +
          "</dd>\n<dt>" + std::string(texts.port) + "</dt><dd>COM" + std::to_string(receipt.port) + "</dd>\n<dt>" +
          std::string(texts.state) + "</dt><dd>" + std::string(StateText(texts, receipt.state)) + "</dd>\n<dt>" +
          std::string(texts.your_choice) + "</dt><dd id=\"choice\" class=\"" +
          (printed ? "printed" : "not_printed") + "\">" + std::string(choice) + "</dd>\n</dl>\n<h2>" +
          std::string(texts.commands_heading) + "</h2>\n" + CommandsTable(texts, receipt.commands) + "<h2>" +
          std::string(texts.meaning) + "</h2>\n<p>" +
          std::string(texts.state_meanings[static_cast<std::size_t>(ReceiptState::kInDoubt)]) +
          "</p>\n<p id=\"what-it-does\"><strong>" +
          std::string(printed ? texts.does_printed : texts.does_not_printed) + "</strong></p>\n<p>" +
          std::string(texts.not_changed) + "</p>\n";
  // The token is the page's own: a form another site posts cannot show it.
  page += "<form class=\"settle\" method=\"post\" action=\"/receipts/" + id +
          "/resolution\"><input type=\"hidden\" name=\"printed\" value=\"" + (printed ? "true" : "false") +
          "\"><input type=\"hidden\" name=\"token\" value=\"" + HtmlEscaped(token) + "\"><label>" +
          std::string(texts.note_label) + " <input type=\"text\" name=\"note\" maxlength=\"500\"></label>" +
          "<button type=\"submit\" id=\"confirm\" class=\"" + (printed ? "printed" : "not_printed") + "\">" +
          std::string(printed ? texts.confirm_printed : texts.confirm_not_printed) + "</button></form>\n";
  // The form above carries the choice in the hidden field "printed" and not in the button, so
  // sending it with Enter from the note posts the same decision. That value and the token have to
  // belong together, as a token issued for the other choice is refused.
  return page + kEnd;
}

// Indexes `refusals` by the enumerator's value without a check, so a new PageRefusal needs its
// text in both tables at the same position. With an empty `id` there is no receipt to return to,
// and the link leads to the overview.
std::string RefusalPage(PageLanguage language, PageRefusal refusal, std::string_view id) {
  const PageTexts& texts = TextsOf(language);
  std::string page = Head(texts, std::string(texts.refused_heading) + " - kelvora-serve");
  page += "<h1>" + std::string(texts.refused_heading) + "</h1>\n<p class=\"problem\" id=\"refused\">" +
          std::string(texts.refusals[static_cast<std::size_t>(refusal)]) + "</p>\n<p>" +
          (id.empty() ? "<a href=\"/\">" + std::string(texts.all_receipts)
                      : "<a href=\"/receipts/" + HtmlEscaped(id) + "\">" + std::string(texts.back_to_receipt)) +
          "</a></p>\n";
  return page + kEnd;
}

// An empty `reason` means that no receipt has the id; otherwise the journal's trouble is shown and
// `id` is not used. The id is only what was asked for, so it need not keep to the characters of a
// real receipt's id, and the escaping matters here.
std::string NoReceiptPage(PageLanguage language, std::string_view id, std::string_view reason) {
  const PageTexts& texts = TextsOf(language);
  std::string page = Head(texts, "kelvora-serve");
  page += "<p><a href=\"/\">" + std::string(texts.all_receipts) + "</a></p>\n";
  page += reason.empty() ? "<p class=\"problem\" id=\"no-receipt\">" + std::string(texts.no_such_receipt) +
                               HtmlEscaped(id) + ".</p>\n"
                         : "<p class=\"problem\" id=\"journal-problem\">" + std::string(texts.problem) +
                               HtmlEscaped(reason) + "</p>\n";
  return page + kEnd;
}

}  // namespace serve
