#include "formats/pe/message_table.h"

#include "support/byte_reader.h"

namespace evtkit::win32 {
namespace {

constexpr std::uint64_t kBlockSize = 12;        // LowId, HighId, OffsetToEntries
constexpr std::uint64_t kEntryHeaderSize = 4;   // Length, Flags

MessageTableResult Damaged() { return MessageTableResult{MessageLookup::kDamaged, {}}; }

}  // namespace

MessageTableResult FindMessageTableEntry(std::span<const std::uint8_t> bytes, DWORD messageId) {
  const support::ByteView table(bytes);
  const auto blockCount = table.U32(0);
  if (!blockCount || !table.Contains(4, *blockCount * kBlockSize)) return Damaged();
  // The blocks lie inside the table, as just checked.
  for (std::uint64_t block = 0; block < *blockCount; ++block) {
    const std::uint8_t* at = table.data() + 4 + block * kBlockSize;
    const std::uint32_t lowId = support::LoadLe32(at);
    const std::uint32_t highId = support::LoadLe32(at + 4);
    if (messageId < lowId || messageId > highId) continue;
    // Entries are variable-sized: walk from the block's first entry to the wanted one. Each
    // step advances by at least one entry header, so the walk ends within the table.
    std::uint64_t entry = support::LoadLe32(at + 8);
    for (std::uint32_t index = lowId;; ++index) {
      const auto length = table.U16(entry);
      const auto flags = table.U16(entry + 2);
      if (!length || !flags || *length < kEntryHeaderSize || !table.Contains(entry, *length)) return Damaged();
      if (index == messageId) {
        MessageTableEntry found;
        found.unicode = (*flags & MESSAGE_RESOURCE_UNICODE) != 0;
        const std::uint8_t* text = table.data() + entry + kEntryHeaderSize;
        std::size_t textSize = *length - kEntryHeaderSize;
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
      entry += *length;
    }
  }
  return MessageTableResult{MessageLookup::kNotFound, {}};
}

}  // namespace evtkit::win32
