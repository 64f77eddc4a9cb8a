#include "formats/pe/message_table.h"

namespace evtkit::win32 {
namespace {

constexpr std::uint64_t kBlockSize = 12;        // LowId, HighId, OffsetToEntries
constexpr std::uint64_t kEntryHeaderSize = 4;   // Length, Flags

std::uint32_t Read32(std::span<const std::uint8_t> bytes, std::uint64_t at) {
  return static_cast<std::uint32_t>(bytes[at]) | (static_cast<std::uint32_t>(bytes[at + 1]) << 8) |
         (static_cast<std::uint32_t>(bytes[at + 2]) << 16) | (static_cast<std::uint32_t>(bytes[at + 3]) << 24);
}

std::uint16_t Read16(std::span<const std::uint8_t> bytes, std::uint64_t at) {
  return static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

MessageTableResult Damaged() { return MessageTableResult{MessageLookup::kDamaged, {}}; }

}  // namespace

MessageTableResult FindMessageTableEntry(std::span<const std::uint8_t> table, DWORD messageId) {
  const std::uint64_t size = table.size();
  if (size < 4) return Damaged();
  const std::uint64_t blockCount = Read32(table, 0);
  if (4 + blockCount * kBlockSize > size) return Damaged();
  for (std::uint64_t block = 0; block < blockCount; ++block) {
    const std::uint64_t at = 4 + block * kBlockSize;
    const std::uint32_t lowId = Read32(table, at);
    const std::uint32_t highId = Read32(table, at + 4);
    if (messageId < lowId || messageId > highId) continue;
    // Entries are variable-sized: walk from the block's first entry to the wanted one. Each
    // step advances by at least one entry header, so the walk ends within the table.
    std::uint64_t entry = Read32(table, at + 8);
    for (std::uint32_t index = lowId;; ++index) {
      if (entry + kEntryHeaderSize > size) return Damaged();
      const std::uint16_t length = Read16(table, entry);
      if (length < kEntryHeaderSize || entry + length > size) return Damaged();
      if (index == messageId) {
        const WORD flags = Read16(table, entry + 2);
        MessageTableEntry found;
        found.unicode = (flags & MESSAGE_RESOURCE_UNICODE) != 0;
        const std::uint8_t* text = table.data() + entry + kEntryHeaderSize;
        std::size_t textSize = length - kEntryHeaderSize;
        std::size_t end = 0;
        if (found.unicode) {
          textSize &= ~std::size_t{1};
          while (end < textSize && (text[end] != 0 || text[end + 1] != 0)) end += 2;
        } else {
          while (end < textSize && text[end] != 0) ++end;
        }
        found.text = std::span<const std::uint8_t>(text, end);
        return MessageTableResult{MessageLookup::kFound, found};
      }
      entry += length;
    }
  }
  return MessageTableResult{MessageLookup::kNotFound, {}};
}

}  // namespace evtkit::win32
