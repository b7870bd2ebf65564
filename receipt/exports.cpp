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

namespace {

const receipt::LinkFunctions kLink = {&InitComm, &WriteCommand, &CloseComm};

// Read at the first receipt call of the loaded library, not at load:
// reading a file inside the loader's entry is not safe.
const receipt::OperatorPasswordSetting& OperatorPassword() {
  static const receipt::OperatorPasswordSetting setting = receipt::LoadOperatorPassword(
      platform::ModuleFolder(), platform::EnvironmentVariable(receipt::kOperatorPasswordVariable));
  return setting;
}

receipt::ReceiptSettings CurrentSettings() {
  const receipt::OperatorPasswordSetting& password = OperatorPassword();
  return {password.value, password.origin, receipt::DecimalSeparator()};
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
  static constexpr const char* kFunction = "Redovna_smetka";
  const receipt::CallFailure failure = receipt::RunCatching([&] {
    receipt::NoteReceiptCallEntry();
    const receipt::ItemArrays items = {ItemText, ItemTextHigh, ItemText2, ItemText2High, TaxGroup, TaxGroupHigh,
                                       Quantity, QuantityHigh, Price,     PriceHigh,     Discount, DiscountHigh};
    receipt::SendReceipt(kLink, kFunction, Port,
                         receipt::BuildRegularReceipt(PaymentP, PaymentD, LastItem, items, CurrentSettings()));
  });
  receipt::RaiseCallFailure(failure, kFunction);
}

void KELVORA_CALL Storno_smetka(int32_t Port, int32_t LastItem,
                                const char* const* ItemText, int32_t ItemTextHigh,
                                const char* const* ItemText2, int32_t ItemText2High,
                                const int32_t* TaxGroup, int32_t TaxGroupHigh,
                                const int64_t* Quantity, int32_t QuantityHigh,
                                const int64_t* Price, int32_t PriceHigh,
                                const int64_t* Discount, int32_t DiscountHigh) {
  static constexpr const char* kFunction = "Storno_smetka";
  const receipt::CallFailure failure = receipt::RunCatching([&] {
    receipt::NoteReceiptCallEntry();
    const receipt::ItemArrays items = {ItemText, ItemTextHigh, ItemText2, ItemText2High, TaxGroup, TaxGroupHigh,
                                       Quantity, QuantityHigh, Price,     PriceHigh,     Discount, DiscountHigh};
    receipt::SendReceipt(kLink, kFunction, Port, receipt::BuildStornoReceipt(LastItem, items, CurrentSettings()));
  });
  receipt::RaiseCallFailure(failure, kFunction);
}

int32_t KELVORA_CALL AnsiWriteCommand(int32_t handle, int32_t SequenceNumber, int32_t command) {
  int32_t result = -1;
  const receipt::CallFailure failure = receipt::RunCatching(
      [&] { result = receipt::SendRawCommand(kLink, handle, SequenceNumber, command); });
  receipt::RaiseCallFailure(failure, "AnsiWriteCommand");
  return result;
}

}  // extern "C"
