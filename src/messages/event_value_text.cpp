#include "messages/event_value_text.h"

#include <cinttypes>
#include <cstdio>

#include "formats/evtx/evtx_value.h"
#include "formats/evtx/evtx_value_type.h"
#include "support/code_page_text.h"

namespace evtkit::messages {
namespace {

namespace evtx = win32::evtx;

bool IsInteger(std::uint8_t type) {
  switch (type) {
    case evtx::kInt8Type:
    case evtx::kUInt8Type:
    case evtx::kInt16Type:
    case evtx::kUInt16Type:
    case evtx::kInt32Type:
    case evtx::kUInt32Type:
    case evtx::kInt64Type:
    case evtx::kUInt64Type:
    case evtx::kHexInt32Type:
    case evtx::kHexInt64Type:
    case evtx::kSizeTType: return true;
    default: return false;
  }
}

// Whether `size` bytes are an integer of the type.
bool FitsIntegerType(std::uint8_t type, std::size_t size) {
  switch (type) {
    case evtx::kInt8Type:
    case evtx::kUInt8Type: return size == 1;
    case evtx::kInt16Type:
    case evtx::kUInt16Type: return size == 2;
    case evtx::kInt32Type:
    case evtx::kUInt32Type:
    case evtx::kHexInt32Type: return size == 4;
    case evtx::kSizeTType: return size == 4 || size == 8;
    default: return size == 8;
  }
}

std::string HexText(const evtx::Value& item) {
  const auto number = FitsIntegerType(item.type, item.bytes.size()) ? evtx::UnsignedOf(item) : std::nullopt;
  if (!number) return win32::Utf8FromUtf16(evtx::RenderValue(item));
  // A signed value keeps its own width: -1 of an Int32 is 0xffffffff, as its bytes say.
  std::uint64_t value = *number;
  if (item.bytes.size() < 8) value &= (std::uint64_t{1} << (item.bytes.size() * 8)) - 1;
  char buffer[24];
  std::snprintf(buffer, sizeof buffer, "0x%" PRIx64, value);
  return buffer;
}

}  // namespace

std::string InsertTextOfValue(const evtx::Value& value, std::uint8_t outType) {
  const std::uint8_t base = value.type & static_cast<std::uint8_t>(~evtx::kArrayFlag);
  if (outType >= kOutHexInt8 && outType <= kOutHexInt64 && IsInteger(base)) {
    std::string text;
    bool first = true;
    for (const evtx::Value& item : evtx::SplitArray(value)) {
      if (!first) text += ", ";
      first = false;
      text += HexText(item);
    }
    return text;
  }
  return win32::Utf8FromUtf16(evtx::RenderValue(value));
}

}  // namespace evtkit::messages
