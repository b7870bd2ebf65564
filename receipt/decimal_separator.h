// The one decimal separator of the loaded library: settled once while the
// library loads, from the decimal symbol that the platform reports, and only
// read afterwards.
#pragma once

#include <optional>
#include <string_view>

namespace receipt {

// The separator for what the platform reported: its symbol when it is exactly
// one byte; "." when the platform could not say (nullopt), when the symbol is
// empty (a 0 byte would cut a command text) or longer than one byte.
char DecimalSeparatorFrom(std::optional<std::string_view> reported_symbol);

// Called once by the platform's load step, before any export can run.
void SettleDecimalSeparator(char separator);

// "." until the load step has settled it.
char DecimalSeparator();

}  // namespace receipt
