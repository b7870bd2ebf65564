// A POST body: a receipt document (receipt_document.h), as kelvora-print
// reads from a file, with the client's "id" for the sale beside its members.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "receipt_document.h"

namespace serve {

inline constexpr std::size_t kMaxIdLength = 64;

// Whether `id` is as IdRule says: it goes into paths of the API and into
// the journal as it stands.
bool IsValidId(std::string_view id);

// The ids IsValidId takes, as the answers state it: "1 to 64 characters of
// A-Z a-z 0-9 . _ -".
std::string IdRule();

struct PostReading {
  std::string id;
  // The receipt's members without "id", written canonically: two bodies of
  // the same receipt give the same text whatever their white space.
  std::string receipt_json;
  // The receipt, checked by the receipt library with the settings it is to
  // be printed with; null unless `error` is empty.
  std::unique_ptr<const receipt_document::CheckedDocument> receipt;
  // Empty when the body holds a receipt to print. `malformed` tells a body
  // that is not a request at all (bad JSON, no valid id) from a receipt that
  // must not be printed.
  std::string error;
  bool malformed = false;
  bool port_given = false;  // the receipt names its COM port
};

// The body read, and its receipt checked, once, with `settings`: those the
// service prints with, whose texts must outlive the reading.
PostReading ReadPost(std::string_view body, const receipt::ReceiptSettings& settings);

}  // namespace serve
