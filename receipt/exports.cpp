// The exported C functions: arguments into the core and back. Nothing here
// throws or takes memory from the heap: the settings live in static storage,
// a call's areas on its stack.
#include "kelvora.h"
// After kelvora.h: the compiler then checks that both declare the link
// functions alike.
#include "tamblin.h"

#include "decimal_separator.h"
#include "kelvora_version.h"
#include "platform.h"
#include "receipt_call.h"
#include "receipt_commands.h"
#include "settings.h"
#include "trace.h"

namespace {

// Each call's link, with reply areas of its own.
receipt::LinkFunctions LinkOfOneCall() { return {&InitComm, &WriteCommand, &CloseComm}; }

constinit receipt::LibrarySettings settings;
bool settings_loaded = false;
// Room for the values of the two environment variables while the settings
// are read.
char password_variable[receipt::kMaxPath + 1];
char trace_variable[receipt::kMaxPath + 1];

// Read at the first call of the loaded library, not at load: reading a file
// inside the loader's entry is not safe. Calls never overlap, so no lock.
const receipt::LibrarySettings& Settings() {
  if (!settings_loaded) {
    settings_loaded = true;
    receipt::LoadSettings(
        settings, platform::ModuleFolder(),
        platform::EnvironmentVariable(receipt::kOperatorPasswordVariable, password_variable, sizeof password_variable),
        platform::EnvironmentVariable(receipt::kTraceFileVariable, trace_variable, sizeof trace_variable),
        &platform::ReadSettingsFile);
    if (!settings.notice.empty()) platform::WriteStandardError(settings.notice.data(), settings.notice.size());
  }
  return settings;
}

receipt::ReceiptSettings CurrentSettings() {
  const receipt::LibrarySettings& loaded = Settings();
  return {loaded.OperatorPassword.value(), loaded.OperatorPassword.origin, receipt::DecimalSeparator(),
          loaded.refusal};
}

void OpenTrace(receipt::Trace& trace, const char* function) {
  trace.Open(Settings().TraceFile.data(), &platform::LocalTimeNow, platform::TraceFiles());
  trace.NoteCall(function, KELVORA_VERSION);
}

// One receipt call with its trace: the course of receipt_call.h.
void SendTracedReceipt(const char* function, int32_t Port, const receipt::ReceiptRequest& request) {
  receipt::Trace trace;
  OpenTrace(trace, function);
  receipt::LinkFunctions link = LinkOfOneCall();
  receipt::SendReceipt(link, &platform::WriteStandardError, function, Port, request, CurrentSettings(), &trace);
}

}  // namespace

extern "C" {

void KELVORA_CALL Redovna_smetka(int32_t Port, int64_t PaymentP, int64_t PaymentD, int32_t LastItem,
                                 const char* const* ItemText, int32_t ItemTextHigh,
                                 const char* const* ItemText2, int32_t ItemText2High,
                                 const int32_t* TaxGroup, int32_t TaxGroupHigh,
                                 const int64_t* Quantity, int32_t QuantityHigh,
                                 const int64_t* Price, int32_t PriceHigh,
                                 const int64_t* Discount, int32_t DiscountHigh) {
  SendTracedReceipt("Redovna_smetka", Port,
                    {receipt::ReceiptRequest::Kind::kRegular, PaymentP, PaymentD, LastItem,
                     {ItemText, ItemTextHigh, ItemText2, ItemText2High, TaxGroup, TaxGroupHigh, Quantity,
                      QuantityHigh, Price, PriceHigh, Discount, DiscountHigh}});
}

void KELVORA_CALL Storno_smetka(int32_t Port, int32_t LastItem,
                                const char* const* ItemText, int32_t ItemTextHigh,
                                const char* const* ItemText2, int32_t ItemText2High,
                                const int32_t* TaxGroup, int32_t TaxGroupHigh,
                                const int64_t* Quantity, int32_t QuantityHigh,
                                const int64_t* Price, int32_t PriceHigh,
                                const int64_t* Discount, int32_t DiscountHigh) {
  SendTracedReceipt("Storno_smetka", Port,
                    {receipt::ReceiptRequest::Kind::kStorno, 0, 0, LastItem,
                     {ItemText, ItemTextHigh, ItemText2, ItemText2High, TaxGroup, TaxGroupHigh, Quantity,
                      QuantityHigh, Price, PriceHigh, Discount, DiscountHigh}});
}

int32_t KELVORA_CALL AnsiWriteCommand(int32_t handle, int32_t SequenceNumber, int32_t command) {
  receipt::Trace trace;
  OpenTrace(trace, "AnsiWriteCommand");
  receipt::LinkFunctions link = LinkOfOneCall();
  return receipt::SendRawCommand(link, handle, SequenceNumber, command, &trace);
}

}  // extern "C"
