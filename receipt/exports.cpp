// The exported C functions: arguments into the core and back, every failure
// caught here (export_guard.h).
#include "kelvora.h"
// After kelvora.h: the compiler then checks that both declare the link
// functions alike.
#include "tamblin.h"

#include "decimal_separator.h"
#include "export_guard.h"
#include "fault_hooks.h"
#include "platform.h"
#include "receipt_call.h"
#include "receipt_commands.h"
#include "settings.h"
#include "trace.h"

namespace {

const receipt::LinkFunctions kLink = {&InitComm, &WriteCommand, &CloseComm};

// Read at the first call of the loaded library, not at load: reading a file
// inside the loader's entry is not safe. An unset trace variable costs no
// allocation, so that a library without a trace fails out of memory exactly
// where it always did.
const receipt::LibrarySettings& Settings() {
  static const receipt::LibrarySettings settings = receipt::LoadSettings(
      platform::ModuleFolder(), platform::EnvironmentVariable(receipt::kOperatorPasswordVariable),
      platform::IsEnvironmentVariableSet(receipt::kTraceFileVariable)
          ? platform::EnvironmentVariable(receipt::kTraceFileVariable)
          : std::nullopt,
      &platform::ReadSettingsFile);
  return settings;
}

receipt::ReceiptSettings CurrentSettings() {
  const receipt::OperatorPasswordSetting& password = Settings().OperatorPassword;
  return {password.value, password.origin, receipt::DecimalSeparator(), Settings().refusal};
}

void OpenTrace(receipt::Trace& trace) {
  trace.Open(Settings().TraceFile, &platform::LocalTimeNow, platform::TraceFiles());
}

// Runs the body of export `function` with the call's trace, which is closed
// before a failure leaves the export: that way out runs no destructor.
template <typename Body>
void RunTraced(const char* function, Body&& body) {
  receipt::Trace trace;
  const receipt::CallFailure failure = receipt::RunCatching([&] { body(trace); });
  if (failure == receipt::CallFailure::kOutOfMemory) trace.NoteFailed(function, "out of memory");
  if (failure == receipt::CallFailure::kInternal) trace.NoteFailed(function, "internal error");
  trace.Close();
  receipt::RaiseCallFailure(failure, function);
}

// One receipt call: `build` turns the settings into the receipt's commands.
template <typename Build>
void PrintReceipt(const char* function, int32_t Port, Build&& build) {
  RunTraced(function, [&](receipt::Trace& trace) {
    receipt::NoteReceiptCallEntry();
    OpenTrace(trace);
    receipt::SendReceipt(kLink, function, Port, build(CurrentSettings()), &trace);
  });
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
  const receipt::ItemArrays items = {ItemText, ItemTextHigh, ItemText2, ItemText2High, TaxGroup, TaxGroupHigh,
                                     Quantity, QuantityHigh, Price,     PriceHigh,     Discount, DiscountHigh};
  PrintReceipt("Redovna_smetka", Port, [&](const receipt::ReceiptSettings& settings) {
    return receipt::BuildRegularReceipt(PaymentP, PaymentD, LastItem, items, settings);
  });
}

void KELVORA_CALL Storno_smetka(int32_t Port, int32_t LastItem,
                                const char* const* ItemText, int32_t ItemTextHigh,
                                const char* const* ItemText2, int32_t ItemText2High,
                                const int32_t* TaxGroup, int32_t TaxGroupHigh,
                                const int64_t* Quantity, int32_t QuantityHigh,
                                const int64_t* Price, int32_t PriceHigh,
                                const int64_t* Discount, int32_t DiscountHigh) {
  const receipt::ItemArrays items = {ItemText, ItemTextHigh, ItemText2, ItemText2High, TaxGroup, TaxGroupHigh,
                                     Quantity, QuantityHigh, Price,     PriceHigh,     Discount, DiscountHigh};
  PrintReceipt("Storno_smetka", Port, [&](const receipt::ReceiptSettings& settings) {
    return receipt::BuildStornoReceipt(LastItem, items, settings);
  });
}

int32_t KELVORA_CALL AnsiWriteCommand(int32_t handle, int32_t SequenceNumber, int32_t command) {
  int32_t result = -1;
  RunTraced("AnsiWriteCommand", [&](receipt::Trace& trace) {
    OpenTrace(trace);
    result = receipt::SendRawCommand(kLink, handle, SequenceNumber, command, &trace);
  });
  return result;
}

}  // extern "C"
