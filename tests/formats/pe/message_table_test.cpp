// Message-table bytes written here entry by entry: blocks, ANSI and UTF-16 entries side by side
// (one compiler run writes only one kind), and the boundaries of blocks.
#include "formats/pe/message_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using evtkit::win32::FindMessageTableEntry;
using evtkit::win32::MessageLookup;

namespace {

// Builds a message table in memory: a block count, one 12-byte record per block (low id, high id,
// offset of the entries), then the entries themselves. AddBlock only collects; Bytes lays
// everything out and can be called again, as it changes nothing in the writer.
class TableWriter {
 public:
  struct Entry {
    std::string text;  // ASCII; written as UTF-16 when unicode
    bool unicode = false;
    bool terminated = true;
  };
  // Entries get consecutive ids from lowId on, in the order given. Pass at least one entry,
  // because the high id is computed as lowId + count - 1.
  void AddBlock(DWORD lowId, std::vector<Entry> entries) { blocks_.push_back({lowId, std::move(entries)}); }

  std::vector<std::uint8_t> Bytes() const {
    std::vector<std::uint8_t> out;
    Put32(out, static_cast<DWORD>(blocks_.size()));
    const std::size_t blockTable = out.size();
    // Room for the block records is reserved first, so that out.size() is already the right entry
    // offset when each block is reached. With two blocks the first entry starts at 4 + 24 = 28.
    out.resize(out.size() + 12 * blocks_.size());
    for (std::size_t b = 0; b < blocks_.size(); ++b) {
      const auto& block = blocks_[b];
      Set32(out, blockTable + 12 * b, block.lowId);
      // The high id is inclusive: three entries from id 1 give the range 1 to 3.
      Set32(out, blockTable + 12 * b + 4, block.lowId + static_cast<DWORD>(block.entries.size()) - 1);
      Set32(out, blockTable + 12 * b + 8, static_cast<DWORD>(out.size()));
      for (const Entry& entry : block.entries) {
        std::vector<std::uint8_t> text;
        for (char c : entry.text) {
          text.push_back(static_cast<std::uint8_t>(c));
          if (entry.unicode) text.push_back(0);
        }
        if (entry.terminated) text.resize(text.size() + (entry.unicode ? 2 : 1), 0);
        while ((text.size() + 4) % 4) text.push_back(0);
        // The length covers the 4-byte header and the padding: "one\r\n" is 5 bytes, 6 with its
        // NUL, padded to 8, so 12 is written.
        Put16(out, static_cast<WORD>(text.size() + 4));
        Put16(out, entry.unicode ? 1 : 0);
        out.insert(out.end(), text.begin(), text.end());
      }
    }
    return out;
  }

 private:
  struct Block {
    DWORD lowId;
    std::vector<Entry> entries;
  };
  static void Put16(std::vector<std::uint8_t>& out, WORD v) {
    out.push_back(v & 0xFF);
    out.push_back(v >> 8);
  }
  static void Put32(std::vector<std::uint8_t>& out, DWORD v) {
    for (int i = 0; i < 4; ++i) out.push_back((v >> (8 * i)) & 0xFF);
  }
  // Overwrites four bytes that must already exist; unlike Put32 it does not grow the vector.
  static void Set32(std::vector<std::uint8_t>& out, std::size_t at, DWORD v) {
    for (int i = 0; i < 4; ++i) out[at + i] = (v >> (8 * i)) & 0xFF;
  }
  std::vector<Block> blocks_;
};

std::string Text(const evtkit::win32::MessageTableResult& found) {
  std::string text;
  // Takes the low byte of each UTF-16 unit, which is enough because the test texts are ASCII.
  for (std::size_t i = 0; i < found.entry.text.size(); i += found.entry.unicode ? 2 : 1) text += static_cast<char>(found.entry.text[i]);
  return text;
}

TEST(MessageTable, FindsEntriesOfBothKindsAcrossBlocks) {
  TableWriter writer;
  writer.AddBlock(1, {{"one\r\n"}, {"two\r\n", true}, {"three", false, false}});
  writer.AddBlock(0xC0000100, {{"high bits\r\n", true}});
  const auto table = writer.Bytes();

  struct Case {
    DWORD id;
    MessageLookup outcome;
    bool unicode;
    const char* text;
  };
  // Ids 0 and 4 lie just outside the first block. Id 0x0100 shares its low bits with 0xC0000100
  // and must still miss, so the lookup has to compare the full 32 bits.
  const Case cases[] = {
      {1, MessageLookup::kFound, false, "one\r\n"},
      {2, MessageLookup::kFound, true, "two\r\n"},
      {3, MessageLookup::kFound, false, "three"},  // no NUL: the text runs to the entry's end, padding dropped
      {0xC0000100, MessageLookup::kFound, true, "high bits\r\n"},
      {0x0100, MessageLookup::kNotFound, false, ""},
      {0, MessageLookup::kNotFound, false, ""},
      {4, MessageLookup::kNotFound, false, ""},
  };
  for (const Case& c : cases) {
    const auto found = FindMessageTableEntry(table, c.id);
    EXPECT_EQ(found.outcome, c.outcome) << c.id;
    if (c.outcome != MessageLookup::kFound) continue;
    EXPECT_EQ(found.entry.unicode, c.unicode) << c.id;
    EXPECT_EQ(Text(found), c.text) << c.id;
  }
}

TEST(MessageTable, EveryCutOfATableIsSafe) {
  TableWriter writer;
  writer.AddBlock(10, {{"alpha"}, {"beta", true}});
  const auto table = writer.Bytes();
  // Each prefix of the table either still holds the entry whole or reports damage; none reads
  // past the bytes given (ASan watches the copies).
  for (std::size_t size = 0; size < table.size(); ++size) {
    // A fresh vector of exactly this size puts the end of the allocation at the cut, where a read
    // beyond it can be noticed.
    const std::vector<std::uint8_t> cut(table.begin(), table.begin() + static_cast<std::ptrdiff_t>(size));
    // Ids 10 and 11 are in the table; 12 is the first id past the block.
    for (DWORD id : {10u, 11u, 12u}) {
      const auto found = FindMessageTableEntry(cut, id);
      if (found.outcome == MessageLookup::kFound) {
        // The text points into the bytes passed in, so its end can be compared with the end of the
        // cut.
        EXPECT_LE(found.entry.text.data() + found.entry.text.size(), cut.data() + cut.size());
      }
    }
  }
}

}  // namespace
