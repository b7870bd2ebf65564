/*
 * Maps the outcome RunCatching reports to a platform raise, outside any catch block; kNone simply
 * returns.
 */
#include "export_guard.h"

#include "platform.h"

namespace receipt {

void RaiseCallFailure(CallFailure failure, const char* function) {
  switch (failure) {
    case CallFailure::kNone:
      return;
    case CallFailure::kOutOfMemory:
      platform::RaiseOutOfMemory(function);
    case CallFailure::kInternal:
      break;
  }
  platform::RaiseInternalFailure(function);
}

}  // namespace receipt
