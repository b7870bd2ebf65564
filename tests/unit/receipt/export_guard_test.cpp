// How a failure leaves an export natively: one line on standard error, then
// SIGABRT; a call without failure returns normally.
#include "export_guard.h"

#include <gtest/gtest.h>

#include <csignal>
#include <new>
#include <stdexcept>

namespace receipt {
namespace {

TEST(ExportGuardTest, TellsHowTheBodyEnded) {
  EXPECT_EQ(RunCatching([] {}), CallFailure::kNone);
  EXPECT_EQ(RunCatching([] { throw std::bad_alloc(); }), CallFailure::kOutOfMemory);
  EXPECT_EQ(RunCatching([] { throw std::length_error("too long"); }), CallFailure::kInternal);
  EXPECT_EQ(RunCatching([] { throw 42; }), CallFailure::kInternal);
  // A call that ended normally goes on.
  RaiseCallFailure(CallFailure::kNone, "Redovna_smetka");
}

TEST(ExportGuardDeathTest, AFailureAbortsWithOneLineNamingTheExport) {
  EXPECT_EXIT(RaiseCallFailure(CallFailure::kOutOfMemory, "Redovna_smetka"), ::testing::KilledBySignal(SIGABRT),
              "^Kelvora: Redovna_smetka: out of memory\n$");
  EXPECT_EXIT(RaiseCallFailure(CallFailure::kInternal, "Storno_smetka"), ::testing::KilledBySignal(SIGABRT),
              "^Kelvora: Storno_smetka: internal error\n$");
}

}  // namespace
}  // namespace receipt
