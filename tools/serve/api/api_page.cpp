/*
 * Builds the whole HTML pages that clerks and support staff read: the status overview, one
 * receipt, the confirmation of a decision, a refusal, and a receipt not found. Each page function
 * picks one language's table of texts with TextsOf, opens the document with Head, appends sections
 * as strings and closes it with kEnd. For a receipt, AccountOf works out what became of its
 * commands, and that one account feeds the closing's fate, the advice and the command table, so
 * the three agree. Nothing is kept between calls. Table texts mostly go into the markup as they
 * stand, while values from receipts, requests and the journal pass through HtmlEscaped first.
 */
#include "api/api_page.h"

#include <array>
#include <cstdio>
#include <iterator>
#include <tuple>

#include "api/receipt_account.h"
#include "platform/serve_platform.h"
#include "platform/utc_time.h"
#include "text_rules.h"

namespace serve {

namespace {

// Every text a page shows, in one language. Each table names its fields,
// so that one left out stays empty rather than shift those after it.
struct PageTexts {
  // Written into the page's lang attribute and given out by LanguageTag. Like most fields here it
  // reaches the markup unescaped, so a text holding an ampersand or an angle bracket would be read
  // as HTML.
  std::string_view tag;
  // Handed to DecimalText for each quantity and amount on a page. It has a default because a table
  // that left it out would otherwise write a zero character between the digits.
  char decimal_mark = '.';
  std::string_view printer_on;  // followed by the port's number
  std::string_view version;
  std::string_view version_label;
  std::string_view status_heading;
  std::string_view printer;
  std::string_view answered_at;
  std::string_view not_answered_at;
  std::string_view no_exchange;
  std::string_view journal;
  std::string_view writable;
  std::string_view not_writable;
  std::string_view problem;  // followed by why
  std::string_view queue;
  std::string_view waiting;  // followed by the number of receipts
  std::string_view at_most;  // followed by the queue's limit
  std::string_view needs_person_heading;
  std::string_view none_needs_person;
  // The sentence is put together as this text, the count, port_failing_after and the linked ids,
  // with no spaces added between them. The texts therefore carry their own spaces at the joins,
  // and a translation has to keep them.
  std::string_view port_failing;  // followed by the count, then port_failing_after and the ids
  std::string_view port_failing_after;
  std::string_view recent_heading;
  std::string_view received;
  std::string_view id;
  std::string_view state;
  std::string_view no_receipts;
  std::string_view receipt;  // followed by the id
  std::string_view port;
  // How it went, and the closing's fate.
  std::string_view what_happened;
  // ClosingHtml shows exactly one of these six. closing_untold is the one for an account from
  // which no fate of the closing can be drawn; the others each answer to one CommandFate.
  std::string_view closing_accepted;
  std::string_view closing_no_reply;  // followed by the reason
  std::string_view closing_not_whole;
  std::string_view closing_not_known;
  std::string_view closing_not_yet;
  std::string_view closing_untold;
  // The receipt as a clerk reads it.
  std::string_view receipt_heading;
  std::string_view sale;
  std::string_view refund;
  std::string_view item;
  std::string_view quantity;
  std::string_view price;
  std::string_view discount;
  std::string_view amount;
  std::string_view total;
  std::string_view payment_p;
  std::string_view payment_d;
  std::string_view no_items;
  std::string_view document_unreadable;
  // The commands, for support.
  std::string_view commands_heading;
  std::string_view sequence;
  std::string_view command;
  std::string_view fate;
  std::string_view status_bytes;
  std::string_view tab;  // the title of a tab's mark
  // Indexed by the number of the enum value, without a bounds check. A new CommandFate needs an
  // entry here in both languages, one in kFateClasses and a case in ClosingHtml. An array given
  // too few strings still compiles and leaves the rest empty.
  std::array<std::string_view, 5> fates;  // by CommandFate, in its order
  std::string_view commands_cut;
  std::string_view no_commands;
  // The link library's reasons (ReasonOf), as this language says them.
  std::array<std::string_view, 6> reasons;
  std::string_view meaning;
  std::string_view to_do;
  // What each state that needs a person means, and what to do.
  std::string_view in_doubt_meaning;
  std::string_view in_doubt_to_do;
  std::string_view incomplete_meaning_closed;
  std::string_view incomplete_meaning_open;
  // AdviceHtml joins this directly to one of the two texts below, so it has to end in a space.
  // What holds for each incomplete receipt stands here; only what to do about a receipt that may
  // still be open differs.
  std::string_view incomplete_to_do;
  std::string_view incomplete_to_do_open;
  std::string_view incomplete_to_do_closed;
  std::string_view port_meaning;
  std::string_view port_to_do;
  std::string_view note_label;
  // The label is shown on the button, as the choice on the confirmation page, and inside the
  // sentence about an earlier decision. The in-doubt advice and some refusals quote it word for
  // word in their own text, so a changed label has to be changed there too.
  std::string_view printed_button;
  std::string_view not_printed_button;
  std::string_view settled_printed;      // followed by when
  std::string_view settled_not_printed;  // followed by when
  std::string_view next_printed;
  std::string_view next_not_printed;
  // The short form, set after the state's name in the table of receipts and in a receipt's facts.
  // settled_printed and settled_not_printed are the long form, which goes on with the time.
  std::string_view settled_mark_printed;
  std::string_view settled_mark_not_printed;
  std::string_view note;
  std::string_view no_such_receipt;  // followed by the id
  std::string_view all_receipts;
  // By ReceiptState, in its order: the name and the headline of a page.
  std::array<std::string_view, 6> state_names;
  // Used by Headline only while the receipt has no resolution. Once it has one, one of the two
  // settled headlines below takes the place of the state's.
  std::array<std::string_view, 6> headlines;
  std::string_view headline_settled_printed;
  std::string_view headline_settled_not_printed;
  // The confirmation of a decision, and its refusals.
  std::string_view confirm_heading;  // followed by the id
  std::string_view your_choice;
  std::string_view does_printed;
  std::string_view does_not_printed;
  std::string_view not_changed;
  std::string_view confirm_printed;
  std::string_view confirm_not_printed;
  std::string_view back_deciding_nothing;
  std::string_view refused_heading;
  std::string_view back_to_receipt;
  // By PageRefusal, in its order; a decision made before is told by the
  // three that follow, with its choice and time between them.
  std::array<std::string_view, 13> refusals;
  // The parts already hold the quotation marks around the choice, an opening one at the end of
  // this text and a closing one at the start of the next, since the marks differ between the
  // languages.
  std::string_view settled_before;        // followed by the choice
  std::string_view settled_before_at;     // followed by when
  std::string_view settled_before_rest;
};

// Designated initializers must follow the order in which PageTexts declares its fields, so a new
// text goes in at the same place in both tables. One that is forgotten compiles and shows as
// nothing. The limits told here, 10 minutes and 500 characters, are plain words: changing a limit
// in code does not change them. The 500 also stands as the note field's maxlength in ConfirmPage.
constexpr PageTexts kEnglish{
    .tag = "en",
    .decimal_mark = '.',
    .printer_on = "Printer on COM",
    .version = "version",
    .version_label = "Version",
    .status_heading = "The service",
    .printer = "Printer",
    .answered_at = "answered its last exchange, at ",
    .not_answered_at = "did not answer its last exchange, at ",
    .no_exchange = "no exchange since the service started",
    .journal = "Journal",
    .writable = "writable",
    .not_writable = "takes no receipts",
    .problem = "The journal needs attention: ",
    .queue = "Queue",
    .waiting = "waiting: ",
    .at_most = "at most ",
    .needs_person_heading = "Receipts that need a person",
    .none_needs_person = "No receipt needs a person.",
    .port_failing = "The port did not open for the last ",
    .port_failing_after = " receipts since the last one printed: nothing of them was sent. ",
    .recent_heading = "Recent receipts",
    .received = "Received",
    .id = "Id",
    .state = "State",
    .no_receipts = "No receipts yet.",
    .receipt = "Receipt ",
    .port = "Port",
    .what_happened = "What happened",
    .closing_accepted = "The closing (the last command) went out and the printer accepted it.",
    .closing_no_reply = "The closing (the last command) went out, but no acceptable reply came: ",
    .closing_not_whole = "The closing (the last command) did not go out whole.",
    .closing_not_known = "No record says that the closing (the last command) went out: it may have, or not.",
    .closing_not_yet = "The closing (the last command) has not been sent yet.",
    .closing_untold = "The receipt's commands cannot be made again from its record: whether its closing went out "
                      "cannot be told.",
    .receipt_heading = "The receipt",
    .sale = "Sale",
    .refund = "Refund (storno)",
    .item = "Item",
    .quantity = "Quantity",
    .price = "Price",
    .discount = "Discount",
    .amount = "Amount",
    .total = "Total",
    .payment_p = "Payment P",
    .payment_d = "Payment D",
    .no_items = "No items.",
    .document_unreadable = "The receipt's document cannot be read from the journal.",
    .commands_heading = "The commands, for support",
    .sequence = "No.",
    .command = "Command",
    .fate = "What became of it",
    .status_bytes = "Status bytes",
    .tab = "tab",
    .fates = {"went out, accepted", "went out, no acceptable reply", "did not go out whole",
              "not known to have gone out", "not sent yet"},
    .commands_cut = "No record tells which commands followed these: the receipt's document cannot be read again.",
    .no_commands = "No command went out.",
    .reasons = {"no reply", "NAK", "busy past the limit", "a reply for another command", "an invalid frame",
                "not written"},
    .meaning = "What it means",
    .to_do = "What to do",
    .in_doubt_meaning = "The service stopped while printing this receipt. The commands marked “went out” went out; "
                        "no record tells of those after them, which may have gone out too. It is never sent again "
                        "by itself.",
    .in_doubt_to_do = "Look at the printer and its paper. If this receipt came out whole, with its total and its "
                      "fiscal end, press “printed”: it is never sent again. If it did not, first clear the receipt "
                      "the printer may hold open (its items on the paper, no total, no fiscal end): finish or "
                      "cancel it as the printer's manual says, since until then the printer may refuse the next "
                      "receipt. Then press “not printed”: the point of sale may post the same id again, and it is "
                      "printed anew.",
    .incomplete_meaning_closed = "The printer accepted the closing, but not every command before it: a line may be "
                                 "missing from the paper, or the printer took it and its reply was lost.",
    .incomplete_meaning_open = "The closing got no acceptable reply, or did not go out whole: the printer may still "
                               "hold this receipt open, its items on the paper with no total and no fiscal end.",
    .incomplete_to_do = "This receipt is never printed again under its id: a post of the same id is answered with "
                        "this outcome. Look at the paper. If the receipt came out whole, with its total and its "
                        "fiscal end, the sale is printed: there is nothing more to do, and do not post it again. ",
    .incomplete_to_do_open = "If it did not, first finish or cancel the receipt the printer holds open, as the "
                             "printer's manual says (until then the printer may refuse the next receipt); then post "
                             "the sale again under a new id.",
    .incomplete_to_do_closed = "If it did not, post the sale again under a new id.",
    .port_meaning = "The port did not open: nothing was sent to the printer, and nothing of this receipt is on the "
                    "paper.",
    .port_to_do = "Check the printer: it may be off, its cable may be out, or another program may hold the port. "
                  "Once that is fixed, the point of sale posts the same ids again, and they are printed.",
    .note_label = "Note (optional)",
    .printed_button = "printed",
    .not_printed_button = "not printed",
    .settled_printed = "An operator settled it as printed, at ",
    .settled_not_printed = "An operator settled it as not printed, at ",
    .next_printed = "It is never sent again: a post of the same id is answered with this receipt.",
    .next_not_printed = "The point of sale may post the same id again, and it is printed anew; once it has, this "
                        "page shows the new attempt.",
    .settled_mark_printed = "settled: printed",
    .settled_mark_not_printed = "settled: not printed",
    .note = "Note: ",
    .no_such_receipt = "No receipt has the id ",
    .all_receipts = "All receipts",
    .state_names = {"queued", "printing", "printed", "incomplete", "port unavailable", "in doubt"},
    .headlines = {"Waiting for the printer.", "Being printed.",
                  "Printed: the printer accepted every command, the closing too.",
                  "Not printed whole: the printer did not accept every command.",
                  "Not printed: the port did not open, and nothing was sent.",
                  "In doubt: the service stopped while printing this receipt."},
    .headline_settled_printed = "Settled as printed by an operator.",
    .headline_settled_not_printed = "Settled as not printed by an operator.",
    .confirm_heading = "Confirm the decision on receipt ",
    .your_choice = "Your choice",
    .does_printed = "Printed: the receipt is marked as printed. It is never sent again; when the point of sale posts "
                    "the same id, it is answered with this receipt.",
    .does_not_printed = "Not printed: the id will be printed anew when the point of sale sends it again.",
    .not_changed = "A decision is not changed afterwards: confirm only after looking at the printer and its paper.",
    .confirm_printed = "confirm: printed",
    .confirm_not_printed = "confirm: not printed",
    .back_deciding_nothing = "Back to the receipt, deciding nothing",
    .refused_heading = "Nothing was settled",
    .back_to_receipt = "Back to the receipt",
    .refusals = {"This request did not come from this service's own page: the browser says it came from another "
                 "site or was opened directly. A decision is taken from the receipt's page here alone.",
                 "The form came without its confirmation. Choose again on the receipt's page and confirm on the "
                 "page that follows.",
                 "The form's confirmation is not valid for this receipt and this choice. Choose again on the "
                 "receipt's page.",
                 "The confirmation expired: it holds for 10 minutes. Choose again on the receipt's page.",
                 "This confirmation was used already: each holds once. The receipt's page shows where it stands.",
                 "Too many decisions were taken in the last 10 minutes. Wait a few minutes and choose again.",
                 "No choice was made: press “printed” or “not printed” on the receipt's page.",
                 "This receipt awaits no decision: it is not in doubt. Its page shows how it ended.",
                 "The decision did not come as the confirmation page's form sends it. Choose again on the "
                 "receipt's page.",
                 "The form was not whole: it must say “printed” or “not printed”, once, and hold nothing else. "
                 "Choose again on the receipt's page.",
                 "The note could not be taken: it may hold at most 500 characters and no control character (a "
                 "line break, a tab). Go back, correct or shorten the note, and confirm again.",
                 "",
                 "The journal did not take the decision, so nothing was settled. Try again in a few seconds; if "
                 "it goes on, the journal needs attention (the overview says why). The journal said: "},
    .settled_before = "This receipt was settled already, as “",
    .settled_before_at = "”, at ",
    .settled_before_rest = ": a decision is not changed. It may have been settled from another tab or window. The "
                           "receipt's page shows where it stands.",
};

// These strings go out byte for byte under the charset=utf-8 that Head declares, so the source has
// to be kept and compiled as UTF-8. Arrays must have their entries in the same order as in the
// English table, since both are read by the same index. The quotation marks inside the texts are
// typographic ones, which need no escaping in C++ or in HTML.
constexpr PageTexts kMacedonian{
    .tag = "mk",
    .decimal_mark = ',',
    .printer_on = "Печатач на COM",
    .version = "верзија",
    .version_label = "Верзија",
    .status_heading = "Услугата",
    .printer = "Печатач",
    .answered_at = "одговори на последната размена, во ",
    .not_answered_at = "не одговори на последната размена, во ",
    .no_exchange = "нема размена откако услугата почна",
    .journal = "Дневник",
    .writable = "може да се запишува",
    .not_writable = "не прима сметки",
    .problem = "Дневникот бара внимание: ",
    .queue = "Ред",
    .waiting = "чекаат: ",
    .at_most = "најмногу ",
    .needs_person_heading = "Сметки што бараат внимание",
    .none_needs_person = "Ниедна сметка не бара внимание.",
    .port_failing = "Портата не се отвори за последните ",
    .port_failing_after = " сметки по последната испечатена: ништо од нив не е испратено. ",
    .recent_heading = "Последни сметки",
    .received = "Примена",
    .id = "Ознака",
    .state = "Состојба",
    .no_receipts = "Сè уште нема сметки.",
    .receipt = "Сметка ",
    .port = "Порта",
    .what_happened = "Што се случи",
    .closing_accepted = "Затворањето на сметката (последната команда) излезе и печатачот го прифати.",
    .closing_no_reply = "Затворањето на сметката (последната команда) излезе, но не дојде прифатлив одговор: ",
    .closing_not_whole = "Затворањето на сметката (последната команда) не излезе цело.",
    .closing_not_known = "Ниеден запис не вели дека затворањето на сметката (последната команда) излезе: можеби "
                         "излезе, можеби не.",
    .closing_not_yet = "Затворањето на сметката (последната команда) сè уште не е испратено.",
    .closing_untold = "Командите на сметката не можат повторно да се направат од записот: не може да се каже дали "
                      "затворањето излезе.",
    .receipt_heading = "Сметката",
    .sale = "Продажба",
    .refund = "Поврат (сторно)",
    .item = "Ставка",
    .quantity = "Количина",
    .price = "Цена",
    .discount = "Попуст",
    .amount = "Износ",
    .total = "Вкупно",
    .payment_p = "Плаќање P",
    .payment_d = "Плаќање D",
    .no_items = "Нема ставки.",
    .document_unreadable = "Документот на сметката не може да се прочита од дневникот.",
    .commands_heading = "Командите, за поддршка",
    .sequence = "Бр.",
    .command = "Команда",
    .fate = "Што стана со неа",
    .status_bytes = "Статусни бајти",
    .tab = "табулатор",
    .fates = {"излезе, прифатена", "излезе, без прифатлив одговор", "не излезе цела", "не се знае дали излезе",
              "сè уште не е испратена"},
    .commands_cut = "Ниеден запис не кажува кои команди следеа по овие: документот на сметката не може повторно "
                    "да се прочита.",
    .no_commands = "Ниедна команда не е испратена.",
    .reasons = {"нема одговор", "NAK", "зафатен подолго од дозволеното", "одговор за друга команда",
                "неисправна рамка", "не е запишана"},
    .meaning = "Што значи",
    .to_do = "Што да се направи",
    .in_doubt_meaning = "Услугата запре додека ја печатеше оваа сметка. Командите означени со „излезе“ се "
                        "испратени; ниеден запис не кажува за тие по нив, а можеби и тие се испратени. Никогаш не "
                        "се испраќа повторно сама од себе.",
    .in_doubt_to_do = "Погледнете го печатачот и хартијата. Ако оваа сметка излезе цела, со вкупниот износ и "
                      "фискалниот крај, притиснете „испечатена“: никогаш не се испраќа повторно. Ако не излезе, "
                      "прво средете ја сметката што печатачот можеби ја држи отворена (ставките на хартијата, без "
                      "вкупен износ и без фискален крај): завршете ја или откажете ја како што вели упатството на "
                      "печатачот, зашто дотогаш печатачот може да ја одбие следната сметка. Потоа притиснете „не е "
                      "испечатена“: касата може повторно да ја испрати истата ознака, и таа се печати одново.",
    .incomplete_meaning_closed = "Печатачот го прифати затворањето, но не секоја команда пред него: на хартијата "
                                 "може да недостасува ред, или печатачот ја примил командата, а неговиот одговор "
                                 "се изгубил.",
    .incomplete_meaning_open = "Затворањето не доби прифатлив одговор или не излезе цело: печатачот можеби сè уште "
                               "ја држи оваа сметка отворена, со ставките на хартијата, без вкупен износ и без "
                               "фискален крај.",
    .incomplete_to_do = "Оваа сметка никогаш не се печати повторно под својата ознака: ако касата ја испрати "
                        "истата ознака, добива одговор со овој исход. Погледнете ја хартијата. Ако сметката излезе "
                        "цела, со вкупниот износ и фискалниот крај, продажбата е испечатена: нема ништо повеќе да се "
                        "прави, и не испраќајте ја повторно. ",
    .incomplete_to_do_open = "Ако не излезе цела, прво завршете ја или откажете ја сметката што печатачот ја држи "
                             "отворена, како што вели упатството на печатачот (дотогаш печатачот може да ја одбие "
                             "следната сметка); потоа испратете ја продажбата повторно под нова ознака.",
    .incomplete_to_do_closed = "Ако не излезе цела, испратете ја продажбата повторно под нова ознака.",
    .port_meaning = "Портата не се отвори: ништо не е испратено до печатачот, и ништо од оваа сметка не е на "
                    "хартијата.",
    .port_to_do = "Проверете го печатачот: можеби е исклучен, кабелот можеби е извлечен, или друга програма ја држи "
                  "портата. Откако ќе се поправи, касата повторно ги испраќа истите ознаки, и тие се печатат.",
    .note_label = "Забелешка (по желба)",
    .printed_button = "испечатена",
    .not_printed_button = "не е испечатена",
    .settled_printed = "Операторот одлучи дека е испечатена, во ",
    .settled_not_printed = "Операторот одлучи дека не е испечатена, во ",
    .next_printed = "Никогаш не се испраќа повторно: ако касата ја испрати истата ознака, добива одговор со оваа "
                    "сметка.",
    .next_not_printed = "Касата може повторно да ја испрати истата ознака, и таа се печати одново; штом тоа ќе се "
                        "случи, оваа страница го покажува новиот обид.",
    .settled_mark_printed = "одлучено: испечатена",
    .settled_mark_not_printed = "одлучено: не е испечатена",
    .note = "Забелешка: ",
    .no_such_receipt = "Ниедна сметка нема ознака ",
    .all_receipts = "Сите сметки",
    .state_names = {"во ред", "се печати", "испечатена", "некомплетна", "портата е недостапна", "под сомнеж"},
    .headlines = {"Чека на печатачот.", "Се печати.",
                  "Испечатена: печатачот ја прифати секоја команда, и затворањето.",
                  "Не е испечатена цела: печатачот не ја прифати секоја команда.",
                  "Не е испечатена: портата не се отвори, и ништо не е испратено.",
                  "Под сомнеж: услугата запре додека ја печатеше оваа сметка."},
    .headline_settled_printed = "Операторот одлучи: испечатена.",
    .headline_settled_not_printed = "Операторот одлучи: не е испечатена.",
    .confirm_heading = "Потврдете ја одлуката за сметката ",
    .your_choice = "Вашиот избор",
    .does_printed = "Испечатена: сметката се означува како испечатена. Никогаш не се испраќа повторно; кога касата "
                    "ќе ја испрати истата ознака, добива одговор со оваа сметка.",
    .does_not_printed = "Не е испечатена: ознаката ќе се испечати одново кога касата повторно ќе ја испрати.",
    .not_changed = "Одлуката не се менува потоа: потврдете само откако ќе ги погледнете печатачот и хартијата.",
    .confirm_printed = "потврди: испечатена",
    .confirm_not_printed = "потврди: не е испечатена",
    .back_deciding_nothing = "Назад кон сметката, без одлука",
    .refused_heading = "Ништо не е одлучено",
    .back_to_receipt = "Назад кон сметката",
    .refusals = {"Ова барање не дојде од страницата на оваа услуга: прелистувачот вели дека дошло од друга "
                 "страница или е отворено директно. Одлука се прима само од страницата на сметката овде.",
                 "Формуларот дојде без потврда. Изберете повторно на страницата на сметката и потврдете на "
                 "страницата што следи.",
                 "Потврдата на формуларот не важи за оваа сметка и овој избор. Изберете повторно на страницата на "
                 "сметката.",
                 "Потврдата истече: важи 10 минути. Изберете повторно на страницата на сметката.",
                 "Оваа потврда е веќе искористена: секоја важи еднаш. Страницата на сметката покажува каде стои.",
                 "Премногу одлуки се донесени во последните 10 минути. Почекајте неколку минути и изберете "
                 "повторно.",
                 "Не е направен избор: притиснете „испечатена“ или „не е испечатена“ на страницата на сметката.",
                 "Оваа сметка не чека одлука: не е под сомнеж. Нејзината страница покажува како заврши.",
                 "Одлуката не дојде како што ја испраќа формуларот на страницата за потврда. Изберете повторно на "
                 "страницата на сметката.",
                 "Формуларот не беше цел: мора еднаш да каже „испечатена“ или „не е испечатена“ и ништо друго. "
                 "Изберете повторно на страницата на сметката.",
                 "Забелешката не може да се прими: може да има најмногу 500 знаци и ниеден контролен знак (нов "
                 "ред, табулатор). Вратете се, поправете ја или скратете ја забелешката и потврдете повторно.",
                 "",
                 "Дневникот не ја прими одлуката, па ништо не е одлучено. Обидете се повторно за неколку секунди; "
                 "ако продолжи, дневникот бара внимание (прегледот кажува зошто). Дневникот рече: "},
    .settled_before = "Оваа сметка е веќе одлучена, како „",
    .settled_before_at = "“, во ",
    .settled_before_rest = ": одлуката не се менува. Можеби е одлучена од друго јазиче или прозорец. Страницата на "
                           "сметката покажува каде стои.",
};

// English is the answer for every value but kMacedonian. The tables live as long as the program,
// so the reference, and views taken from its fields, may be kept.
const PageTexts& TextsOf(PageLanguage language) {
  return language == PageLanguage::kMacedonian ? kMacedonian : kEnglish;
}

// A q-value in thousandths: "1", "0.8", "0.125"; -1 for one that is none.
int QValue(std::string_view text) {
  // Only 0 or 1 may stand before the point. The empty check comes first because text[0] is read
  // right after it.
  if (text.empty() || (text[0] != '0' && text[0] != '1')) return -1;
  int value = (text[0] - '0') * 1000;
  if (text.size() == 1) return value;
  // At most five characters means at most three decimals, as in "0.125". This bound also keeps
  // scale in the loop below from reaching zero while digits are still to be added.
  if (text[1] != '.' || text.size() > 5) return -1;
  // The first decimal counts hundreds of thousandths, the next tens, the last ones. "0.8" gives 0
  // + 8 * 100 = 800, and "0.125" gives 100 + 20 + 5 = 125. A bare "1." has no digits to add and
  // stays 1000.
  int scale = 100;
  for (const char digit : text.substr(2)) {
    if (digit < '0' || digit > '9') return -1;
    value += (digit - '0') * scale;
    scale /= 10;
  }
  // The checks so far let "1.5" through as 1500, so the upper end is tested here; "1.000" is
  // exactly 1000 and passes.
  return value > 1000 ? -1 : value;
}

// Matches the primary tag alone or followed by a hyphen, whatever the case: for "mk", both "mk"
// and "MK-mk" match, while "mkd" does not, because its third character is no hyphen. The wildcard
// "*" matches neither language.
bool IsLanguage(std::string_view range, std::string_view primary) {
  if (range.size() < primary.size() || (range.size() > primary.size() && range[primary.size()] != '-')) return false;
  return text_rules::EqualIgnoringAsciiCase(range.substr(0, primary.size()), primary);
}

// Head writes this into each page, so no page links a stylesheet. Row colours depend on class
// names made elsewhere: StateName gives those of the receipts' rows, kFateClasses those of the
// commands' rows. A name changed on one side alone loses its colour without any error. The
// accepted and not_yet rows have no rule of their own and keep the plain colour.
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
    "code{font-family:ui-monospace,monospace}\n"
    "span.tab{color:#2b4c7e;font-weight:600;padding:0 .15em}\n"
    "p.headline,p#headline{font-weight:600}\n"
    "p.good{color:#17692f}\n"
    "td.number{text-align:right;white-space:nowrap}\n"
    "span.text2{color:#555}\n"
    "tr.no_reply td.fate,tr.not_whole td.fate{color:#a11}\n"
    "tr.not_known td.fate{color:#a60}\n"
    "time{white-space:nowrap}\n";

// Leaves the body open for the caller, which has to end the page with kEnd. The title is escaped
// here, so callers pass a receipt's id in it raw; escaping it before would show the entities as
// text.
std::string Head(const PageTexts& texts, std::string_view title) {
  return "<!DOCTYPE html>\n<html lang=\"" + std::string(texts.tag) +
         "\"><head><meta charset=\"utf-8\">\n"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>" +
         HtmlEscaped(title) + "</title>\n<style>\n" + kStyle + "</style></head><body>\n";
}

// A time in the till's local time, the UTC it was kept in shown on hover.
std::string TimeHtml(std::string_view utc) {
  // The length is checked before the time is cut up below, because substr throws std::out_of_range
  // when it starts past the end. A shorter text is shown whole as the title instead.
  const std::string escaped = HtmlEscaped(utc);
  // "2026-12-23T21:50:01.123Z" as "2026-12-23 21:50:01 UTC".
  const std::string title = utc.size() >= 19 ? HtmlEscaped(utc.substr(0, 10)) + " " + HtmlEscaped(utc.substr(11, 8)) + " UTC"
                                             : escaped;
  // The datetime attribute keeps the stored UTC text for programs, whatever the local form looks
  // like. For a text that is no UTC time, LocalTimeText returns its input, so the page then shows
  // what was stored rather than nothing.
  return "<time datetime=\"" + escaped + "\" title=\"" + title + "\">" + HtmlEscaped(LocalTimeText(utc)) + "</time>";
}

// A command's text for the page: a tab, which the printer takes as the end
// of an item's text, as a mark of its own rather than a space.
std::string CommandHtml(const PageTexts& texts, std::string_view text) {
  std::string out;
  // The loop is left through the break, once no tab follows. For "A", tab, "B" it writes A, the
  // mark, moves `at` to 2 and writes B. When the text ends in a tab, `at` equals the size, which
  // substr allows and answers with an empty piece.
  for (std::size_t at = 0; at <= text.size();) {
    const std::size_t tab = text.find('\t', at);
    out += HtmlEscaped(text.substr(at, tab == std::string_view::npos ? std::string_view::npos : tab - at));
    if (tab == std::string_view::npos) break;
    // Only the tab's mark is markup of our own; the pieces around it were escaped one by one.
    // Escaping the joined result instead would turn the mark into visible text.
    out += "<span class=\"tab\" title=\"" + std::string(texts.tab) + "\">&rarr;</span>";
    at = tab + 1;
  }
  return out;
}

// The link library's reason, in the page's language.
std::string_view ReasonText(const PageTexts& texts, std::string_view reason) {
  using linklib::Verdict;
  // A reason reaches the page as text, not as a Verdict, so it is found by comparing it with what
  // ReasonOf says for each verdict. The order here must be that of PageTexts::reasons, because the
  // position found is the index into it.
  constexpr Verdict kVerdicts[] = {Verdict::kNoReply,      Verdict::kNak,          Verdict::kBusy,
                                   Verdict::kOtherCommand, Verdict::kInvalidFrame, Verdict::kNotWritten};
  // Catches a verdict added to one list alone. It compares the counts only: two entries swapped
  // would compile and show the wrong reason.
  static_assert(std::size(kVerdicts) == std::tuple_size_v<decltype(PageTexts::reasons)>);
  for (std::size_t k = 0; k < std::size(kVerdicts); ++k) {
    if (ReasonOf(kVerdicts[k]) == reason) return texts.reasons[k];
  }
  // A reason that none of the verdicts gives is shown as it came, untranslated, rather than
  // dropped. The view returned may thus lie in the caller's string and must be used before that
  // string goes.
  return reason;
}

// Returns markup ready for a table cell. A command whose reply was a NAK reads "went out, no
// acceptable reply: NAK" in English; one without a reason shows the fate alone. The reason is
// escaped because ReasonText may hand back text that is not from the tables.
std::string FateHtml(const PageTexts& texts, const AccountedCommand& command) {
  std::string text(texts.fates[static_cast<std::size_t>(command.fate)]);
  if (!command.reason.empty()) text += ": " + HtmlEscaped(ReasonText(texts, command.reason));
  return text;
}

// The commands, for support: each with what became of it and its status
// bytes.
std::string CommandsTable(const PageTexts& texts, const OutcomeAccount& account) {
  std::string table = "<h3>" + std::string(texts.commands_heading) + "</h3>\n";
  // An empty list proves that nothing went out only if the account is whole. When it is not, the
  // table is written all the same, even without rows, so that the notice after it can say that
  // commands may be lacking.
  if (account.commands.empty() && account.whole) return table + "<p>" + std::string(texts.no_commands) + "</p>\n";
  table += "<table class=\"commands\"><thead><tr><th>" + std::string(texts.sequence) + "</th><th>" +
           std::string(texts.command) + "</th><th>" + std::string(texts.fate) + "</th><th>" +
           std::string(texts.status_bytes) + "</th></tr></thead><tbody>\n";
  // In the order of CommandFate, as PageTexts::fates is. These are class names for kStyle, the
  // same in both languages, and not words to show.
  constexpr const char* kFateClasses[] = {"accepted", "no_reply", "not_whole", "not_known", "not_yet"};
  for (const AccountedCommand& command : account.commands) {
    table += "<tr class=\"" + std::string(kFateClasses[static_cast<std::size_t>(command.fate)]) + "\"><td>" +
             std::to_string(command.SequenceNumber) + "</td><td><code>" + CommandHtml(texts, command.text) +
             "</code></td><td class=\"fate\">" + FateHtml(texts, command) + "</td><td><code>" +
             HtmlEscaped(command.status_hex) + "</code></td></tr>\n";
  }
  table += "</tbody></table>\n";
  // Stands after the rows because it speaks of the commands that would have followed them.
  if (!account.whole) table += "<p class=\"bad\">" + std::string(texts.commands_cut) + "</p>\n";
  return table;
}

// Whether the closing went out and was accepted, said once; nothing for a
// receipt that sent nothing.
std::string ClosingHtml(const PageTexts& texts, const JournalReceipt& receipt, const OutcomeAccount& account) {
  // Returns before the fate is looked at: with the port never opened there is no closing to tell
  // of, and AdviceHtml already says that nothing was sent.
  if (receipt.state == ReceiptState::kPortUnavailable) return {};
  const std::optional<CommandFate> closing = ClosingFate(account);
  std::string text;
  // An empty optional is not the same as a closing that was not sent: it says that the account
  // cannot tell, and gets a text of its own.
  if (!closing) {
    text = texts.closing_untold;
  } else {
    // There is no default case, so that a compiler which checks switches over enums can point out
    // a new CommandFate. A value without a case would leave the text empty.
    switch (*closing) {
      case CommandFate::kAccepted: text = texts.closing_accepted; break;
      case CommandFate::kNoAcceptableReply:
        // The closing is the last command of the receipt, so its reason is that of the last entry.
        // back() must not be called on an empty list; it is reached only when ClosingFate has
        // given a fate.
        text = std::string(texts.closing_no_reply) +
               HtmlEscaped(ReasonText(texts, account.commands.back().reason)) + ".";
        break;
      case CommandFate::kNotWhole: text = texts.closing_not_whole; break;
      case CommandFate::kNotKnownSent: text = texts.closing_not_known; break;
      case CommandFate::kNotYetSent: text = texts.closing_not_yet; break;
    }
  }
  // Comparing an empty optional with a value gives false, so a closing that cannot be told counts
  // as bad. Every fate but kAccepted does, the one not sent yet included.
  const bool good = closing == CommandFate::kAccepted;
  return "<p id=\"closing\" class=\"" + std::string(good ? "good" : "bad") + "\">" + text + "</p>\n";
}

// Takes whole ten-thousandths, so that no floating point touches the money: 12.50 comes as 125000.
// Prices, discounts and payments have this scale; line amounts and totals do not and go through
// LineMoney.
std::string Money(const PageTexts& texts, int64_t ten_thousandths) {
  return DecimalText(ten_thousandths, 4, 2, texts.decimal_mark);
}
// Eight places is the scale of a product of two four-place numbers: a quantity of 2 (20000) times
// a price of 12.50 (125000) is 2500000000, which is 25 here. A missing amount shows as a dash, not
// as a zero that could be taken for a real sum. The dash is an HTML entity, so the result must not
// be escaped.
std::string LineMoney(const PageTexts& texts, const std::optional<int64_t>& hundred_millionths) {
  return hundred_millionths ? DecimalText(*hundred_millionths, 8, 2, texts.decimal_mark) : "&mdash;";
}

// The receipt as its document says: the kind, the items, the total and the
// payments.
std::string ReceiptHtml(const PageTexts& texts, const JournalReceipt& receipt) {
  std::string html = "<h3>" + std::string(texts.receipt_heading) + "</h3>\n";
  ClerkReceipt clerk;
  // A document that cannot be read costs the page this section only: the notice stands in its
  // place, and the callers go on with the parts they append after it.
  if (!ReadClerkReceipt(receipt.receipt_json, clerk)) {
    return html + "<p class=\"bad\" id=\"no-document\">" + std::string(texts.document_unreadable) + "</p>\n";
  }
  html += "<p id=\"kind\">" + std::string(clerk.refund ? texts.refund : texts.sale) + "</p>\n";
  if (clerk.items.empty()) {
    html += "<p>" + std::string(texts.no_items) + "</p>\n";
  } else {
    html += "<table class=\"items\"><thead><tr><th>" + std::string(texts.item) + "</th><th>" +
            std::string(texts.quantity) + "</th><th>" + std::string(texts.price) + "</th><th>" +
            std::string(texts.discount) + "</th><th>" + std::string(texts.amount) + "</th></tr></thead><tbody>\n";
    for (const ClerkItem& item : clerk.items) {
      html += "<tr><td>" + HtmlEscaped(item.text) +
              (item.text2.empty() ? "" : "<br><span class=\"text2\">" + HtmlEscaped(item.text2) + "</span>") +
              "</td><td class=\"number\">" + DecimalText(item.quantity, 4, 0, texts.decimal_mark) +
              "</td><td class=\"number\">" + Money(texts, item.price) + "</td><td class=\"number\">" +
              (item.discount > 0 ? Money(texts, item.discount) : "") + "</td><td class=\"number\">" +
              LineMoney(texts, item.amount) + "</td></tr>\n";
    }
    html += "</tbody></table>\n";
  }
  // The total is written even when the receipt has no items, and comes from the clerk's reading of
  // the document rather than from adding up the rows above.
  html += "<dl class=\"service totals\">\n<dt>" + std::string(texts.total) + "</dt><dd id=\"total\">" +
          LineMoney(texts, clerk.total) + "</dd>\n";
  // A refund shows no payments at all, and a sale only those above zero. The list is closed after
  // this block, so both kinds end in the same markup.
  if (!clerk.refund) {
    if (clerk.PaymentP > 0) {
      html += "<dt>" + std::string(texts.payment_p) + "</dt><dd id=\"payment-p\">" + Money(texts, clerk.PaymentP) +
              "</dd>\n";
    }
    if (clerk.PaymentD > 0) {
      html += "<dt>" + std::string(texts.payment_d) + "</dt><dd id=\"payment-d\">" + Money(texts, clerk.PaymentD) +
              "</dd>\n";
    }
  }
  return html + "</dl>\n";
}

// The state alone does not tell: a receipt settled by an operator can still be in doubt by its
// state, with the decision in `resolution`. This test decides whether the buttons, the in-doubt
// advice and the in-doubt form of the receipt's page are shown.
bool AwaitsDecision(const JournalReceipt& receipt) {
  return receipt.state == ReceiptState::kInDoubt && !receipt.resolution;
}

// What the state means and what to do, for a receipt that needs a person;
// nothing for any other.
std::string AdviceHtml(const PageTexts& texts, const JournalReceipt& receipt, const OutcomeAccount& account) {
  std::string_view meaning, to_do, to_do_rest;
  if (AwaitsDecision(receipt)) {
    meaning = texts.in_doubt_meaning;
    to_do = texts.in_doubt_to_do;
  } else if (receipt.state == ReceiptState::kIncomplete) {
    // An account that cannot tell the closing's fate compares unequal to kAccepted and so counts
    // as open. The clerk is then told to finish or cancel what the printer may hold, which is the
    // more careful of the two advices.
    const bool closed = ClosingFate(account) == CommandFate::kAccepted;
    meaning = closed ? texts.incomplete_meaning_closed : texts.incomplete_meaning_open;
    to_do = texts.incomplete_to_do;
    to_do_rest = closed ? texts.incomplete_to_do_closed : texts.incomplete_to_do_open;
  } else if (receipt.state == ReceiptState::kPortUnavailable) {
    meaning = texts.port_meaning;
    to_do = texts.port_to_do;
  } else {
    // Reached by receipts queued, printing or printed, and by one in doubt that has been settled:
    // nobody has to act on these, and the two headings would stand over nothing.
    return {};
  }
  // to_do_rest is filled for incomplete receipts only; for the others it is an empty view and adds
  // nothing.
  return "<h3>" + std::string(texts.meaning) + "</h3>\n<p class=\"meaning\">" + std::string(meaning) + "</p>\n<h3>" +
         std::string(texts.to_do) + "</h3>\n<p class=\"to-do\">" + std::string(to_do) + std::string(to_do_rest) +
         "</p>\n";
}

// The resolution is looked at before the state, because a settled receipt would otherwise still be
// announced by the state it was settled from.
std::string_view Headline(const PageTexts& texts, const JournalReceipt& receipt) {
  if (receipt.resolution) {
    return receipt.resolution->printed ? texts.headline_settled_printed : texts.headline_settled_not_printed;
  }
  return texts.headlines[static_cast<std::size_t>(receipt.state)];
}

// Indexed by the enum's number, so state_names must keep the order of ReceiptState in both tables.
// What comes back is the plain name; a settled receipt's decision is added by SettledMark.
std::string StateText(const PageTexts& texts, ReceiptState state) {
  return std::string(texts.state_names[static_cast<std::size_t>(state)]);
}

// After a state's name, the decision of a receipt settled.
std::string SettledMark(const PageTexts& texts, const std::optional<Resolution>& resolution) {
  if (!resolution) return {};
  // This is markup, with an entity for the dot, so it has to be appended after the state's name
  // has been escaped and not before.
  return " &middot; " + std::string(resolution->printed ? texts.settled_mark_printed : texts.settled_mark_not_printed);
}

std::string ReceiptLink(std::string_view id) {
  // An id is A-Z a-z 0-9 . _ - alone (post_request.h): it needs no escaping
  // in a path, but is escaped all the same for the page.
  return "<a href=\"/receipts/" + HtmlEscaped(id) + "\">" + HtmlEscaped(id) + "</a>";
}

// The two buttons, one form: either only leads to its confirmation (a GET,
// which settles nothing), so that no click alone decides.
std::string SettleForm(const PageTexts& texts, std::string_view id) {
  // Both buttons bear the name "printed", and a browser sends only the one that was pressed.
  // Pressing the second one for receipt A1 asks for /receipts/A1/confirm?printed=false.
  return "<form class=\"settle\" method=\"get\" action=\"/receipts/" + HtmlEscaped(id) +
         "/confirm\"><button type=\"submit\" class=\"printed\" name=\"printed\" value=\"true\">" +
         std::string(texts.printed_button) +
         "</button><button type=\"submit\" class=\"not_printed\" name=\"printed\" value=\"false\">" +
         std::string(texts.not_printed_button) + "</button></form>\n";
}

// A settled receipt's decision: which, when, the note, and what follows.
std::string ResolutionHtml(const PageTexts& texts, const Resolution& resolution) {
  // The time goes through TimeHtml, which escapes it and adds its own tags, and so it is not
  // escaped again here.
  std::string text = "<p id=\"resolution\">" +
                     std::string(resolution.printed ? texts.settled_printed : texts.settled_not_printed) +
                     TimeHtml(resolution.time) + ".";
  // The note is free text typed by a person, hence the escaping. Without one, the label is left
  // out as well.
  if (!resolution.note.empty()) text += " " + std::string(texts.note) + HtmlEscaped(resolution.note);
  return text + "</p>\n<p id=\"next\">" +
         std::string(resolution.printed ? texts.next_printed : texts.next_not_printed) + "</p>\n";
}

// A receipt that needs a person, told in full: how it went, the receipt,
// what it means, what to do, its commands and, in doubt, the buttons.
std::string AttentionSection(const PageTexts& texts, const JournalReceipt& receipt,
                             const receipt::ReceiptSettings& settings, bool linked) {
  // Worked out once and passed on, so that the closing, the advice and the commands speak from the
  // same account.
  const OutcomeAccount account = AccountOf(receipt, settings);
  // Chooses the element's id and the buttons together. Anything not awaiting a decision gets an id
  // starting with "incomplete-", which fits as long as callers pass only receipts in doubt or
  // incomplete.
  const bool doubt = AwaitsDecision(receipt);
  return "<section class=\"doubt " + std::string(StateName(receipt.state)) + "\" id=\"" +
         (doubt ? "doubt-" : "incomplete-") + HtmlEscaped(receipt.id) + "\"><h2>" + std::string(texts.receipt) +
         (linked ? ReceiptLink(receipt.id) : HtmlEscaped(receipt.id)) + " &middot; " + TimeHtml(receipt.time) +
         "</h2>\n<p class=\"headline\">" + std::string(Headline(texts, receipt)) + "</p>\n" +
         ClosingHtml(texts, receipt, account) + AdviceHtml(texts, receipt, account) +
         (doubt ? SettleForm(texts, receipt.id) : "") + ReceiptHtml(texts, receipt) + CommandsTable(texts, account) +
         "</section>\n";
}

// Closes the body and html elements that Head opened; each page function appends it last, also
// where it returns early.
const char* const kEnd = "</body></html>\n";

}  // namespace

// Chooses between the two languages by an Accept-Language value. "en;q=0.8, mk" gives English 800
// and Macedonian 1000, so Macedonian. "mk, en" is a tie at 1000, which goes to the one named
// first. An empty value, or one that names neither language, gives English.
PageLanguage PageLanguageOf(std::string_view accept_language) {
  // The best q of each language, and where it was first named.
  int english = 0, macedonian = 0;
  // Positions count from 1 and are compared only when both languages have the same weight above
  // zero, so a position still at 0 never decides anything.
  std::size_t english_at = 0, macedonian_at = 0, at = 0;
  while (!accept_language.empty()) {
    const std::size_t comma = accept_language.find(',');
    const std::string_view entry = accept_language.substr(0, comma);
    // The last entry has no comma after it. Without the test, npos + 1 would wrap round to 0,
    // nothing would be removed and the loop would never end.
    accept_language.remove_prefix(comma == std::string_view::npos ? accept_language.size() : comma + 1);
    ++at;
    const std::size_t semicolon = entry.find(';');
    const std::string_view range = text_rules::Trim(entry.substr(0, semicolon));
    // An entry without a weight counts as 1, that is 1000 thousandths.
    int q = 1000;
    if (semicolon != std::string_view::npos) {
      const std::string_view weight = text_rules::Trim(entry.substr(semicolon + 1));
      // A parameter that does not start with "q=", or has nothing after it, gives -1, as a
      // malformed number does from QValue. The entry then loses to the starting value of 0 and is
      // passed over, while the rest of the header still counts.
      q = weight.size() > 2 && (weight[0] == 'q' || weight[0] == 'Q') && weight[1] == '=' ? QValue(weight.substr(2))
                                                                                          : -1;
    }
    // The comparison is strict, so a language named again with the same weight keeps its earlier
    // position, and one with "q=0" is treated as if it had not been named. "mk-MK;q=0.5, mk"
    // raises Macedonian from 500 to 1000 and moves its position to 2.
    if (IsLanguage(range, "mk") && q > macedonian) {
      macedonian = q;
      macedonian_at = at;
    } else if (IsLanguage(range, "en") && q > english) {
      english = q;
      english_at = at;
    }
  }
  // The test for a weight above zero keeps two languages that were both never named, 0 against 0,
  // from counting as a tie.
  if (macedonian > english || (macedonian > 0 && macedonian == english && macedonian_at < english_at)) {
    return PageLanguage::kMacedonian;
  }
  return PageLanguage::kEnglish;
}

// The view points into a table that lives as long as the program, so the caller may keep it.
std::string_view LanguageTag(PageLanguage language) { return TextsOf(language).tag; }

// Escapes both kinds of quotes besides the ampersand and the angle brackets, so the result fits
// element text as well as a quoted attribute. All five are ASCII, and the bytes of a multi-byte
// UTF-8 character pass through unchanged. It must be applied once only: a second pass turns
// "&amp;" into "&amp;amp;".
std::string HtmlEscaped(std::string_view text) {
  std::string out;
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

// Returns plain text, which the caller still has to escape. A text that cannot be parsed, or a
// time the platform cannot turn into local time, comes back as it was given, so a caller always
// has something to show.
std::string LocalTimeText(std::string_view utc) {
  // Times before 1970 are negative, and plain division would round them up towards zero. The
  // formula below rounds down instead: -1 gives -(1000 / 1000) = -1, -1000 gives -(1999 / 1000) =
  // -1, and -1001 gives -(2000 / 1000) = -2.
  int64_t milliseconds = 0;
  if (!ParseUtcTime(utc, milliseconds)) return std::string(utc);
  // Whole seconds, the fraction dropped, before 1970 as after.
  const int64_t seconds = milliseconds >= 0 ? milliseconds / 1000 : -((999 - milliseconds) / 1000);
  LocalTime local;
  if (!LocalTimeAt(seconds, local)) return std::string(utc);
  // The sign is taken off here and written as a character of its own, because dividing a negative
  // offset would put a minus into both the hours and the minutes. An offset of -5400 becomes 5400
  // and is written as -01:30.
  const int32_t offset = local.offset_seconds < 0 ? -local.offset_seconds : local.offset_seconds;
  char text[64];
  // At an offset of one hour, 2026-12-23T21:50:01Z is written as "23.12.2026 22:50:01
  // (UTC+01:00)". The offset is part of the text so that the repeated hour at the end of summer
  // time can be told apart.
  std::snprintf(text, sizeof text, "%02d.%02d.%04d %02d:%02d:%02d (UTC%c%02d:%02d)", local.day, local.month,
                local.year, local.hour, local.minute, local.second, local.offset_seconds < 0 ? '-' : '+',
                static_cast<int>(offset / 3600), static_cast<int>(offset / 60 % 60));
  return text;
}

// Walks from the newest receipt back to the last one printed; `recent` must therefore run from
// oldest to newest. With A printed, then B port unavailable, C incomplete and D port unavailable,
// it gives D and B for the port and C as incomplete, newest first. If none in the list was
// printed, the whole list counts.
SinceLastPrinted ReceiptsSinceLastPrinted(const std::vector<ReceiptSummary>& recent) {
  SinceLastPrinted since;
  for (auto summary = recent.rbegin(); summary != recent.rend(); ++summary) {
    // Comes before the test for a printed one: a receipt that an operator has settled neither
    // needs a person nor shows that the printer worked, so it is not listed and does not end the
    // walk.
    if (summary->resolution) continue;
    // A receipt that printed shows that the port worked then, so failures older than it are no
    // longer reported.
    if (summary->state == ReceiptState::kPrinted) break;
    if (summary->state == ReceiptState::kIncomplete) since.incomplete.push_back(summary->id);
    if (summary->state == ReceiptState::kPortUnavailable) since.port_unavailable.push_back(summary->id);
  }
  return since;
}

// Shows what `needing` holds and does not work it out from `recent`. What a person has to act on
// comes first, before the service's own state and the table of receipts, so that it is seen
// without scrolling past the rest.
std::string StatusPage(PageLanguage language, const PageService& service, const NeedingPerson& needing,
                       const std::vector<ReceiptSummary>& recent, const receipt::ReceiptSettings& settings) {
  const PageTexts& texts = TextsOf(language);
  const std::string port = std::to_string(service.com_port);
  std::string page = Head(texts, "kelvora-serve");
  page += "<h1>kelvora-serve</h1>\n<p class=\"about\">" + std::string(texts.printer_on) + port + " &middot; " +
          std::string(texts.version) + " " + HtmlEscaped(service.version) + "</p>\n";
  // A non-empty problem shows in two places: here with its reason, and in the journal's line
  // below, which then says that it takes no receipts.
  if (!service.problem.empty()) {
    page += "<p class=\"problem\" id=\"journal-problem\">" + std::string(texts.problem) + HtmlEscaped(service.problem) +
            "</p>\n";
  }

  page += "<h2>" + std::string(texts.needs_person_heading) + "</h2>\n";
  // Receipts in doubt go before the incomplete ones, since only they wait for a decision. The
  // `true` links each to its own page.
  for (const JournalReceipt& receipt : needing.in_doubt) page += AttentionSection(texts, receipt, settings, true);
  for (const JournalReceipt& receipt : needing.incomplete) page += AttentionSection(texts, receipt, settings, true);
  // A single receipt that met a closed port gets no section here and is seen only in the table
  // below. From two on they share one section, as the advice is the same for all of them.
  if (needing.port_unavailable.size() >= 2) {
    page += "<section class=\"doubt port_unavailable\" id=\"port-unavailable\"><p class=\"headline\">" +
            std::string(texts.port_failing) + std::to_string(needing.port_unavailable.size()) +
            std::string(texts.port_failing_after);
    for (std::size_t k = 0; k < needing.port_unavailable.size(); ++k) {
      page += (k == 0 ? "" : ", ") + ReceiptLink(needing.port_unavailable[k]);
    }
    page += ".</p>\n<h3>" + std::string(texts.to_do) + "</h3>\n<p class=\"to-do\">" + std::string(texts.port_to_do) +
            "</p>\n</section>\n";
  }
  // The opposite of the three conditions above taken together, with the same threshold of two. If
  // one of them changes, this has to change with it, or the page would say that nothing needs a
  // person right under a section that does.
  if (needing.in_doubt.empty() && needing.incomplete.empty() && needing.port_unavailable.size() < 2) {
    page += "<p id=\"none-in-doubt\">" + std::string(texts.none_needs_person) + "</p>\n";
  }

  page += "<h2>" + std::string(texts.status_heading) + "</h2>\n<dl class=\"service\">\n<dt>" +
          std::string(texts.printer) + "</dt><dd id=\"printer\">COM" + port + ": ";
  // Empty until the first exchange with the printer, which is told apart from an exchange that got
  // no answer: only the latter is marked as bad.
  if (const auto& exchange = service.health.last_exchange) {
    page += exchange->answered ? std::string(texts.answered_at) + TimeHtml(exchange->at)
                               : "<span class=\"bad\">" + std::string(texts.not_answered_at) +
                                     TimeHtml(exchange->at) + "</span>";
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
  // The list comes oldest first and is read backwards to put the newest receipt in the top row.
  for (auto summary = recent.rbegin(); summary != recent.rend(); ++summary) {
    // The name is escaped first and the mark added after it, because SettledMark already returns
    // markup.
    const std::string state = HtmlEscaped(StateText(texts, summary->state)) + SettledMark(texts, summary->resolution);
    page += "<tr class=\"" + std::string(StateName(summary->state)) + "\"><td>" + TimeHtml(summary->time) +
            "</td><td>" + ReceiptLink(summary->id) + "</td><td class=\"state\">" + state + "</td></tr>\n";
  }
  // The one cell spans the table's three columns; a column added above has to be counted here too.
  if (recent.empty()) page += "<tr><td colspan=\"3\">" + std::string(texts.no_receipts) + "</td></tr>\n";
  page += "</tbody></table>\n";
  return page + kEnd;
}

std::string ReceiptPage(PageLanguage language, const JournalReceipt& receipt, const receipt::ReceiptSettings& settings) {
  const PageTexts& texts = TextsOf(language);
  // The id goes into the title unescaped because Head escapes the whole title, while the heading
  // further down escapes it on its own.
  std::string page = Head(texts, std::string(texts.receipt) + receipt.id + " - kelvora-serve");
  page += "<p><a href=\"/\">" + std::string(texts.all_receipts) + "</a></p>\n";
  // A receipt that waits for a decision gets the same section, with its buttons, as on the status
  // page, only without the link to itself. Once it is settled, this condition no longer holds and
  // the page takes the ordinary form below.
  if (AwaitsDecision(receipt)) return page + AttentionSection(texts, receipt, settings, false) + kEnd;
  // Made only after the early return, since AttentionSection works out an account of its own.
  const OutcomeAccount account = AccountOf(receipt, settings);
  page += "<h1>" + std::string(texts.receipt) + HtmlEscaped(receipt.id) + "</h1>\n<p id=\"headline\">" +
          std::string(Headline(texts, receipt)) + "</p>\n<dl class=\"service\">\n<dt>" + std::string(texts.received) +
          "</dt><dd>" + TimeHtml(receipt.time) + "</dd>\n<dt>" + std::string(texts.port) + "</dt><dd>COM" +
          std::to_string(receipt.port) + "</dd>\n<dt>" + std::string(texts.state) + "</dt><dd id=\"state\" class=\"" +
          std::string(StateName(receipt.state)) + "\">" + StateText(texts, receipt.state) +
          SettledMark(texts, receipt.resolution) + "</dd>\n</dl>\n";
  // Says when the decision was taken and what follows from it, which the short mark in the state's
  // line leaves out.
  if (receipt.resolution) page += ResolutionHtml(texts, *receipt.resolution);
  // The same parts as in AttentionSection but without the buttons. AdviceHtml adds text here only
  // for incomplete receipts and those whose port did not open.
  page += "<h2>" + std::string(texts.what_happened) + "</h2>\n" + ClosingHtml(texts, receipt, account) +
          AdviceHtml(texts, receipt, account) + ReceiptHtml(texts, receipt) + CommandsTable(texts, account);
  return page + kEnd;
}

// Step two of a decision: SettleForm leads here by GET, and the form on this page posts the
// choice. It does not check the receipt's state and tells the in-doubt meaning in any case, so the
// caller must pass only a receipt that awaits a decision.
std::string ConfirmPage(PageLanguage language, const JournalReceipt& receipt, bool printed, std::string_view token,
                        const receipt::ReceiptSettings& settings) {
  const PageTexts& texts = TextsOf(language);
  const std::string id = HtmlEscaped(receipt.id);
  // The same label as on the button that led here, so that the clerk can recognise the choice just
  // made.
  const std::string_view choice = printed ? texts.printed_button : texts.not_printed_button;
  const OutcomeAccount account = AccountOf(receipt, settings);
  std::string page = Head(texts, std::string(texts.confirm_heading) + receipt.id + " - kelvora-serve");
  page += "<p><a href=\"/receipts/" + id + "\">" + std::string(texts.back_deciding_nothing) + "</a></p>\n<h1>" +
          std::string(texts.confirm_heading) + id + "</h1>\n<dl class=\"service\">\n<dt>" + std::string(texts.id) +
          "</dt><dd>" + id + "</dd>\n<dt>" + std::string(texts.received) + "</dt><dd>" + TimeHtml(receipt.time) +
          "</dd>\n<dt>" + std::string(texts.port) + "</dt><dd>COM" + std::to_string(receipt.port) + "</dd>\n<dt>" +
          std::string(texts.state) + "</dt><dd>" + StateText(texts, receipt.state) + "</dd>\n<dt>" +
          std::string(texts.your_choice) + "</dt><dd id=\"choice\" class=\"" + (printed ? "printed" : "not_printed") +
          "\">" + std::string(choice) + "</dd>\n</dl>\n<p id=\"what-it-does\"><strong>" +
          std::string(printed ? texts.does_printed : texts.does_not_printed) + "</strong></p>\n<p>" +
          std::string(texts.not_changed) + "</p>\n";
  // The token is the page's own: a form another site posts cannot show it.
  page += "<form class=\"settle\" method=\"post\" action=\"/receipts/" + id +
          "/resolution\"><input type=\"hidden\" name=\"printed\" value=\"" + (printed ? "true" : "false") +
          "\"><input type=\"hidden\" name=\"token\" value=\"" + HtmlEscaped(token) + "\"><label>" +
          std::string(texts.note_label) + " <input type=\"text\" name=\"note\" maxlength=\"500\"></label>" +
          "<button type=\"submit\" id=\"confirm\" class=\"" + (printed ? "printed" : "not_printed") + "\">" +
          std::string(printed ? texts.confirm_printed : texts.confirm_not_printed) + "</button></form>\n";
  // What it means, but not the advice on both buttons: one was chosen.
  page += "<h2>" + std::string(texts.what_happened) + "</h2>\n" + ClosingHtml(texts, receipt, account) + "<h3>" +
          std::string(texts.meaning) + "</h3>\n<p class=\"meaning\">" + std::string(texts.in_doubt_meaning) +
          "</p>\n" + ReceiptHtml(texts, receipt) + CommandsTable(texts, account);
  return page + kEnd;
}

// `detail` may be empty, and so may `id`, when there is no receipt to lead back to. `before`
// matters for kSettledBefore alone.
std::string RefusalPage(PageLanguage language, PageRefusal refusal, std::string_view id,
                        const std::optional<Resolution>& before, std::string_view detail) {
  const PageTexts& texts = TextsOf(language);
  std::string page = Head(texts, std::string(texts.refused_heading) + " - kelvora-serve");
  // Indexed by the refusal's number, so the table must keep the order of PageRefusal. For
  // kSettledBefore the text taken here is replaced just below.
  std::string why(texts.refusals[static_cast<std::size_t>(refusal)]);
  if (refusal == PageRefusal::kSettledBefore) {
    // Without an earlier decision at hand, a default Resolution stands in, so that an empty
    // optional is never read.
    const Resolution told = before.value_or(Resolution{});
    // TimeHtml brings tags with it, so `why` is markup from here on and goes into the page
    // unescaped; whatever is added to it must be escaped first.
    why = std::string(texts.settled_before) +
          std::string(told.printed ? texts.printed_button : texts.not_printed_button) +
          std::string(texts.settled_before_at) + TimeHtml(told.time) + std::string(texts.settled_before_rest);
  }
  // Follows the text with no space between, as the refusal about the journal ends in "The journal
  // said: " and leaves room for it.
  if (!detail.empty()) why += "<code>" + HtmlEscaped(detail) + "</code>";
  page += "<h1>" + std::string(texts.refused_heading) + "</h1>\n<p class=\"problem\" id=\"refused\">" + why +
          "</p>\n<p>" +
          (id.empty() ? "<a href=\"/\">" + std::string(texts.all_receipts)
                      : "<a href=\"/receipts/" + HtmlEscaped(id) + "\">" + std::string(texts.back_to_receipt)) +
          "</a></p>\n";
  return page + kEnd;
}

// Two answers in one page. With `reason` empty, the journal was read and no receipt has this id.
// With a reason, the journal itself is the trouble: the page shows that reason and leaves the id
// out, because whether such a receipt exists is then not known.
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
