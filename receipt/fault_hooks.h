// A seam for the fault-injection build (kelvora_faults), which makes a chosen
// allocation fail; in the delivered library it does nothing.
#pragma once

namespace receipt {

// Called on entry to every receipt call, before anything else of the call.
void NoteReceiptCallEntry();

}  // namespace receipt
