/*
 * Compares the whole help text that Usage() returns with a copy written out by hand. The copy
 * repeats defaults and limits as plain numbers instead of taking them from the constants in the
 * header, so a changed default, a reworded option or a line that wraps elsewhere fails here until
 * the expected text is changed as well. That makes a change to what users read a deliberate one.
 */
#include <gtest/gtest.h>

#include <string>

#include "service/serve_settings.h"

namespace serve {
namespace {

// The usage is made from the settings table: its columns, its wrapped lines
// and the defaults and limits put into them, against the text as written.
TEST(Usage, AsWritten) {
  // The adjacent literals join into one string, so each line needs its own \n and a missing one
  // would run two lines together. Descriptions start after 25 characters: "  --allow-origin
  // ORIGIN" takes 23 and leaves two spaces, while "  --settings FILE" takes 17 and is padded with
  // eight. Wrapped lines are indented by the same 25. A longer flag would therefore leave no room
  // between the columns unless the indent of every option line here moved with it.
  const std::string expected =
      "usage: kelvora-serve [OPTION]...\n"
      "       kelvora-serve --export [--since TIME] [OPTION]...\n"
      "       kelvora-serve --check | --accept-journal [OPTION]...\n"
      "       kelvora-serve --help | --version\n"
      "\n"
      "A local print service: POS programs post receipts as JSON over HTTP and\n"
      "learn what was printed; a receipt is sent at most once per id, even across\n"
      "a crash of the service. Listens on 127.0.0.1 only unless told otherwise.\n"
      "\n"
      "Settings come from kelvora-serve.ini beside the program, section\n"
      "[kelvora-serve]; each flag overrides its key:\n"
      "  --settings FILE        read FILE instead of kelvora-serve.ini\n"
      "  --http-port N          HttpPort: the HTTP port (default 8471; 0 any free)\n"
      "  --com-port N           ComPort: the printer's COM port, 1 to 255 (default 1)\n"
      "  --journal FILE         Journal: the journal's database (default\n"
      "                         kelvora-serve.db beside the program); the JSON-lines\n"
      "                         journal of earlier builds (*.jsonl,\n"
      "                         journal-{date}.jsonl) named here is imported into\n"
      "                         kelvora-serve.db in its folder\n"
      "  --listen ADDRESS       Listen: another address to listen on, beside\n"
      "                         127.0.0.1 (repeatable; the key takes a comma list);\n"
      "                         requires the token\n"
      "  --allow-origin ORIGIN  AllowedOrigins: a web origin whose pages may call\n"
      "                         the service, e.g. https://pos.example (repeatable;\n"
      "                         the key takes a comma list)\n"
      "  --token-file FILE      Token: the bearer token that requests through\n"
      "                         another address must carry (at least 16\n"
      "                         characters; the flag names a file that holds it,\n"
      "                         so that it never shows in a process list)\n"
      "  --queue-limit N        QueueLimit: receipts that may wait (default 16)\n"
      "  --client-timeout S     ClientTimeout: seconds a client may take to send\n"
      "                         its request or read its answer (default 10)\n"
      "  --answer-wait S        AnswerWait: seconds an answer waits for its\n"
      "                         receipt to be printed before it says 202 (default 60)\n"
      "  --export               write the journal to standard output as JSON lines,\n"
      "                         as earlier builds kept it, and exit (the service\n"
      "                         must be stopped: it holds the journal)\n"
      "  --since TIME           with --export: only receipts received at TIME or\n"
      "                         later, e.g. 2026-12-23T00:00:00Z\n"
      "  --check                check the journal against its seal and itself, say\n"
      "                         what a start would find, and exit: 0 when it may\n"
      "                         print, 1 when it is refused (the service must be\n"
      "                         stopped)\n"
      "  --accept-journal       start even though the journal is refused (gone,\n"
      "                         replaced, older than its seal, damaged), and record\n"
      "                         that decision in it; see the README first\n"
      "  --help                 show this text\n"
      "  --version              show the version\n"
      "\n"
      "The operator password is KELVORA_OPERATOR_PASSWORD when set, else the key\n"
      "OperatorPassword, else the receipt library's default. The exit status is 0\n"
      "after SIGINT or SIGTERM, 2 for bad settings, 1 when the service cannot run.\n";
  // An exact comparison, so spaces at the end of a line and the final newline count too. As both
  // strings have many lines, GoogleTest adds a line-by-line difference to the failure, which shows
  // the changed line without a search through the whole text.
  EXPECT_EQ(Usage(), expected);
}

}  // namespace
}  // namespace serve
