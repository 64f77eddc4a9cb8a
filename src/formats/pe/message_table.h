#pragma once
// A message-table resource (RT_MESSAGETABLE): blocks of consecutive message identifiers, each
// entry a length, a flag word (ANSI or UTF-16) and the text. Read from the resource's bytes with
// every offset and length checked; a damaged table yields no message.
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "win32/win32_types.h"

namespace evtkit::win32 {

// Entry flag: the text is UTF-16LE; without it, single-byte text in the module's code page.
constexpr WORD MESSAGE_RESOURCE_UNICODE = 0x0001;

struct MessageTableEntry {
  bool unicode = false;
  // The text bytes up to (not including) the terminating NUL, or all of the entry's text when it
  // has none.
  std::span<const std::uint8_t> text;
};

enum class MessageLookup {
  kFound,
  kNotFound,   // no block holds the identifier
  kDamaged,    // the table's structure is broken where the identifier is looked up
};

struct MessageTableResult {
  MessageLookup outcome = MessageLookup::kNotFound;
  MessageTableEntry entry;
};

// Looks a message identifier (all 32 bits) up in a message table's bytes.
EVTKIT_INTERNAL MessageTableResult FindMessageTableEntry(std::span<const std::uint8_t> table, DWORD messageId);

}  // namespace evtkit::win32
