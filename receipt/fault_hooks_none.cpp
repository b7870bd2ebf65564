#include "fault_hooks.h"

namespace receipt {

void NoteReceiptCallEntry() {}

}  // namespace receipt
