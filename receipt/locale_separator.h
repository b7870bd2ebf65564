// The decimal symbol of the environment's locale, read from the platform:
// the receipt library settles its separator from it while it loads, and the
// print service, which carries the library's core, reads it the same way.
#pragma once

namespace receipt {

// DecimalSeparatorFrom of the symbol the platform reports.
char PlatformDecimalSeparator();

}  // namespace receipt
