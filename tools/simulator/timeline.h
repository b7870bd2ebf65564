// A recorded session as an SVG picture along a time axis: the requests that
// the POS side sent, what the printer answered (replies, SYN, NAK, noise),
// and how the link library's reply reader waited (pauses for SYN, read
// time-outs). Every request is a <g class="request" data-seq=".."
// data-code=".."> element, so that scripts can find them.
#pragma once

#include <string>
#include <string_view>

#include "record_file.h"

namespace sim {

// `gap_seconds` decodes the request frames as the simulator does; `title`
// heads the picture. The operator password never shows.
std::string RenderTimeline(const Recording& recording, double gap_seconds, std::string_view title);

}  // namespace sim
