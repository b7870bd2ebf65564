// A stand-in for the link library that records every call, for tests of the
// course of a receipt call.
#pragma once

#include <string.h>

#include <ostream>
#include <string>
#include <vector>

#include "receipt_call.h"

namespace receipt {

struct LinkCall {
  enum Function { kInitComm, kWriteCommand, kCloseComm } function;
  int32_t argument;  // Port for InitComm, the handle otherwise
  int32_t SequenceNumber = 0;
  std::string text = {};

  bool operator==(const LinkCall&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const LinkCall& call) {
  static const char* const names[] = {"InitComm", "WriteCommand", "CloseComm"};
  out << names[call.function] << "(" << call.argument;
  if (call.function == LinkCall::kWriteCommand) {
    out << ", " << call.SequenceNumber << ", \"";
    for (const char byte : call.text) {
      const auto c = static_cast<unsigned char>(byte);
      if (c >= 0x20 && c < 0x7F && c != '\\' && c != '"') {
        out << c;
      } else {
        static const char digits[] = "0123456789ABCDEF";
        out << "\\x" << digits[c >> 4] << digits[c & 0xF];
      }
    }
    out << "\"";
  }
  return out << ")";
}

class LinkRecorder {
 public:
  LinkRecorder() { current_ = this; }
  ~LinkRecorder() { current_ = nullptr; }
  LinkRecorder(const LinkRecorder&) = delete;
  LinkRecorder& operator=(const LinkRecorder&) = delete;

  LinkFunctions functions() const { return {&InitComm, &WriteCommand, &CloseComm}; }

  // A scripted answer to one WriteCommand: its result and, when the result
  // is 0, the six status bytes of the reply. On -1 neither area is written,
  // as the real link library does.
  struct Reply {
    int32_t result;
    std::string status = {};
  };

  std::vector<LinkCall> calls;
  int32_t handle = 7;          // what InitComm gives
  int32_t write_result = 0;    // what WriteCommand gives for a command of 1+ bytes
  std::vector<Reply> replies;  // the answers to the first commands, in order
  // The reply areas as WriteCommand saw them.
  std::vector<const char*> data_areas, status_areas;
  bool areas_zero_filled_at_first_write = false;

 private:
  static int32_t TAMBLIN_CALL InitComm(int32_t Port) {
    current_->calls.push_back({LinkCall::kInitComm, Port});
    return current_->handle;
  }

  static int32_t TAMBLIN_CALL WriteCommand(int32_t handle, int32_t SequenceNumber, const char* command,
                                           char* ReplyData, char* ReplyStatus) {
    LinkRecorder& self = *current_;
    const int index = static_cast<int>(self.data_areas.size());
    if (index == 0) {
      self.areas_zero_filled_at_first_write = IsZeroFilled(ReplyData) && IsZeroFilled(ReplyStatus);
    }
    self.data_areas.push_back(ReplyData);
    self.status_areas.push_back(ReplyStatus);
    self.calls.push_back({LinkCall::kWriteCommand, handle, SequenceNumber, command});
    if (static_cast<std::size_t>(index) < self.replies.size()) {
      const Reply& reply = self.replies[static_cast<std::size_t>(index)];
      if (reply.result == 0) {
        memset(ReplyData, 0, kReplyAreaSize);
        memcpy(ReplyStatus, reply.status.data(), reply.status.size());
        ReplyStatus[reply.status.size()] = '\0';
      }
      return reply.result;
    }
    // The real link library fills both areas with a reply.
    memset(ReplyData, 'd', kReplyAreaSize);
    memset(ReplyStatus, 's', kReplyAreaSize);
    return command[0] == '\0' ? -1 : self.write_result;
  }

  static int32_t TAMBLIN_CALL CloseComm(int32_t handle) {
    current_->calls.push_back({LinkCall::kCloseComm, handle});
    return handle != 0;
  }

  static bool IsZeroFilled(const char* area) {
    for (int i = 0; i < kReplyAreaSize; ++i) {
      if (area[i] != 0) return false;
    }
    return true;
  }

  static inline LinkRecorder* current_ = nullptr;
};

}  // namespace receipt
