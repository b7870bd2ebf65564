// The status page for people: the port, the version and the recent
// receipts with their states, in plain HTML and CSS with nothing fetched
// from elsewhere.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "desk.h"

namespace serve {

// `text` with & < > " ' as entities.
std::string HtmlEscaped(std::string_view text);

// `problem`, when not empty, is shown above the receipts: why the journal
// takes no receipts now.
std::string StatusPage(const std::vector<ReceiptSummary>& recent, int32_t com_port, std::string_view version,
                       std::string_view problem);

}  // namespace serve
