// A receipt's commands as the tests read them: the library's check and its
// commands, recorded from its sink as (SequenceNumber, bytes), or its
// refusal; and the course of a call over them.
#pragma once

#include <gtest/gtest.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "receipt_call.h"
#include "receipt_commands.h"

namespace receipt {

struct Command {
  int32_t SequenceNumber;
  std::string text;
  HiddenBytes hidden = {};
};

struct ReceiptCommands {
  ReceiptRequest request;
  ReceiptSettings settings;
  std::vector<Command> commands;
  // Why the receipt must not be printed; empty when it may.
  std::string refusal;
};

class RecordingSink final : public CommandSink {
 public:
  explicit RecordingSink(std::vector<Command>& commands) : commands_(commands) {}
  void Take(int32_t SequenceNumber, std::string_view text, HiddenBytes hidden) override {
    // The text is a zero-terminated command text.
    EXPECT_EQ(text.data()[text.size()], '\0');
    commands_.push_back({SequenceNumber, std::string(text), hidden});
  }

 private:
  std::vector<Command>& commands_;
};

inline ReceiptCommands BuildReceipt(const ReceiptRequest& request, const ReceiptSettings& settings) {
  ReceiptCommands receipt{request, settings, {}, {}};
  FixedText<1024> why;
  Refusal refusal(why);
  const std::optional<CheckedReceipt> checked = CheckReceipt(request, settings, refusal);
  if (!checked) {
    FixedText<1024> worded;
    AppendRefusal(refusal, worded);
    receipt.refusal = std::string(worded.View());
    return receipt;
  }
  RecordingSink sink(receipt.commands);
  EmitReceipt(*checked, sink);
  return receipt;
}

inline ReceiptCommands BuildRegularReceipt(int64_t PaymentP, int64_t PaymentD, int32_t LastItem,
                                           const ItemArrays& items, const ReceiptSettings& settings) {
  return BuildReceipt({ReceiptRequest::Kind::kRegular, PaymentP, PaymentD, LastItem, items}, settings);
}

inline ReceiptCommands BuildStornoReceipt(int32_t LastItem, const ItemArrays& items,
                                          const ReceiptSettings& settings) {
  return BuildReceipt({ReceiptRequest::Kind::kStorno, 0, 0, LastItem, items}, settings);
}

inline void WriteToStandardError(const char* line, std::size_t length) {
  fwrite(line, 1, length, stderr);
  fflush(stderr);
}

// The course of the call over the receipt as it was built.
inline void SendReceipt(LinkFunctions link, const char* function, int32_t Port,
                        const ReceiptCommands& receipt, Trace* trace = nullptr) {
  receipt::SendReceipt(link, &WriteToStandardError, function, Port, receipt.request, receipt.settings, trace);
}

}  // namespace receipt
