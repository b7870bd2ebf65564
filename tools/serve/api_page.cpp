#include "api_page.h"

namespace serve {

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

std::string StatusPage(const std::vector<ReceiptSummary>& recent, int32_t com_port, std::string_view version,
                       std::string_view problem) {
  std::string page =
      "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "<title>kelvora-serve</title>\n<style>\n"
      "body{font-family:system-ui,sans-serif;margin:2em;color:#222;background:#fafafa}\n"
      "h1{font-size:1.4em;margin:0 0 .3em}\n"
      "p.about{color:#555;margin:0 0 1.2em}\n"
      "table{border-collapse:collapse;min-width:32em;background:#fff}\n"
      "th,td{border:1px solid #ccc;padding:.35em .7em;text-align:left}\n"
      "th{background:#2b4c7e;color:#fff}\n"
      "td.state{font-weight:600}\n"
      "tr.printed td.state{color:#17692f}\n"
      "tr.incomplete td.state,tr.in_doubt td.state{color:#a11}\n"
      "tr.port_unavailable td.state{color:#a60}\n"
      "tr.queued td.state,tr.printing td.state{color:#555}\n"
      "p.problem{background:#fdecea;border:1px solid #a11;color:#a11;padding:.6em .9em;max-width:48em}\n"
      "</style></head><body>\n"
      "<h1>kelvora-serve</h1>\n<p class=\"about\">Printer on COM";
  page += std::to_string(com_port) + " &middot; version " + HtmlEscaped(version) + " &middot; " +
          std::to_string(recent.size()) + " recent receipts</p>\n";
  if (!problem.empty()) {
    page += "<p class=\"problem\" id=\"journal-problem\">The journal needs attention: " + HtmlEscaped(problem) +
            "</p>\n";
  }
  page += "<table id=\"receipts\"><thead><tr><th>Received (UTC)</th><th>Id</th><th>State</th></tr></thead><tbody>\n";
  for (auto summary = recent.rbegin(); summary != recent.rend(); ++summary) {
    const std::string state(StateName(summary->state));
    page += "<tr class=\"" + state + "\"><td>" + HtmlEscaped(summary->time) + "</td><td>" + HtmlEscaped(summary->id) +
            "</td><td class=\"state\">" + state + "</td></tr>\n";
  }
  if (recent.empty()) page += "<tr><td colspan=\"3\">No receipts yet.</td></tr>\n";
  page += "</tbody></table>\n</body></html>\n";
  return page;
}

}  // namespace serve
