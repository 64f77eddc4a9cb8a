/*
 * Fills gaps in iconv's single-byte code pages from one constant table and keeps a list of the
 * bytes that nothing maps. HoleCharacter and HoleByte search the same table in opposite
 * directions, so an entry added there serves reading and writing alike; they touch no mutable
 * state and need no lock. The list is separate: NoteUnmappedByte adds to a set shared by all
 * threads, and TakeUnmappedByteWarnings empties it into text lines, both under one mutex.
 */
#include "support/code_page_holes.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <mutex>
#include <set>
#include <utility>

namespace evtkit::win32 {
namespace {

struct Hole {
  UINT codePage;
  unsigned char byte;
  char16_t character;
};

// A C1 hole: the byte stands for the control character of its own number.
constexpr Hole C1(UINT codePage, unsigned char byte) { return {codePage, byte, static_cast<char16_t>(byte)}; }

// Sorted by code page, then byte.
constexpr Hole kHoles[] = {
    // 874, Thai
    C1(874, 0x81), C1(874, 0x82), C1(874, 0x83), C1(874, 0x84), C1(874, 0x86), C1(874, 0x87), C1(874, 0x88),
    C1(874, 0x89), C1(874, 0x8A), C1(874, 0x8B), C1(874, 0x8C), C1(874, 0x8D), C1(874, 0x8E), C1(874, 0x8F),
    C1(874, 0x90), C1(874, 0x98), C1(874, 0x99), C1(874, 0x9A), C1(874, 0x9B), C1(874, 0x9C), C1(874, 0x9D),
    C1(874, 0x9E), C1(874, 0x9F), {874, 0xDB, 0xF8C1}, {874, 0xDC, 0xF8C2}, {874, 0xDD, 0xF8C3},
    {874, 0xDE, 0xF8C4}, {874, 0xFC, 0xF8C5}, {874, 0xFD, 0xF8C6}, {874, 0xFE, 0xF8C7}, {874, 0xFF, 0xF8C8},
    // 1250, Central European
    C1(1250, 0x81), C1(1250, 0x83), C1(1250, 0x88), C1(1250, 0x90), C1(1250, 0x98),
    // 1251, Cyrillic
    C1(1251, 0x98),
    // 1252, Western European
    C1(1252, 0x81), C1(1252, 0x8D), C1(1252, 0x8F), C1(1252, 0x90), C1(1252, 0x9D),
    // 1253, Greek
    C1(1253, 0x81), C1(1253, 0x88), C1(1253, 0x8A), C1(1253, 0x8C), C1(1253, 0x8D), C1(1253, 0x8E),
    C1(1253, 0x8F), C1(1253, 0x90), C1(1253, 0x98), C1(1253, 0x9A), C1(1253, 0x9C), C1(1253, 0x9D),
    C1(1253, 0x9E), C1(1253, 0x9F), {1253, 0xAA, 0xF8F9}, {1253, 0xD2, 0xF8FA}, {1253, 0xFF, 0xF8FB},
    // 1254, Turkish
    C1(1254, 0x81), C1(1254, 0x8D), C1(1254, 0x8E), C1(1254, 0x8F), C1(1254, 0x90), C1(1254, 0x9D),
    C1(1254, 0x9E),
    // 1255, Hebrew: 0xCA is the point U+05BA, which iconv's table lacks
    C1(1255, 0x81), C1(1255, 0x8A), C1(1255, 0x8C), C1(1255, 0x8D), C1(1255, 0x8E), C1(1255, 0x8F),
    C1(1255, 0x90), C1(1255, 0x9A), C1(1255, 0x9C), C1(1255, 0x9D), C1(1255, 0x9E), C1(1255, 0x9F),
    {1255, 0xCA, 0x05BA}, {1255, 0xD9, 0xF88D}, {1255, 0xDA, 0xF88E}, {1255, 0xDB, 0xF88F},
    {1255, 0xDC, 0xF890}, {1255, 0xDD, 0xF891}, {1255, 0xDE, 0xF892}, {1255, 0xDF, 0xF893},
    {1255, 0xFB, 0xF894}, {1255, 0xFC, 0xF895}, {1255, 0xFF, 0xF896},
    // 1257, Baltic
    C1(1257, 0x81), C1(1257, 0x83), C1(1257, 0x88), C1(1257, 0x8A), C1(1257, 0x8C), C1(1257, 0x90),
    C1(1257, 0x98), C1(1257, 0x9A), C1(1257, 0x9C), C1(1257, 0x9F), {1257, 0xA1, 0xF8FC}, {1257, 0xA5, 0xF8FD},
    // 1258, Vietnamese
    C1(1258, 0x81), C1(1258, 0x8A), C1(1258, 0x8D), C1(1258, 0x8E), C1(1258, 0x8F), C1(1258, 0x90),
    C1(1258, 0x9A), C1(1258, 0x9D), C1(1258, 0x9E),
};

// Compares each entry with the one before it; since equal neighbours fail too, a code page and
// byte listed twice stops the build just as a misplaced entry does.
constexpr bool IsSorted() {
  for (std::size_t i = 1; i < std::size(kHoles); ++i)
    if (std::make_pair(kHoles[i - 1].codePage, kHoles[i - 1].byte) >= std::make_pair(kHoles[i].codePage, kHoles[i].byte))
      return false;
  return true;
}
static_assert(IsSorted(), "the holes are looked up by binary search");

std::mutex g_unmappedMutex;
// As a set it holds a repeated byte once and yields the warnings ordered by code page, then byte.
std::set<std::pair<UINT, unsigned char>> g_unmapped;

}  // namespace

std::optional<char16_t> HoleCharacter(UINT codePage, unsigned char byte) {
  auto found = std::lower_bound(std::begin(kHoles), std::end(kHoles), std::make_pair(codePage, byte),
                                [](const Hole& hole, const std::pair<UINT, unsigned char>& key) {
                                  return std::make_pair(hole.codePage, hole.byte) < key;
                                });
  // The search gives the first entry not below the key, which may belong to another byte or page.
  // For 874 and 0x85 it lands on 0x86; for 1256 and 0x81 it lands on 1257's 0x81, so both fields
  // must be compared.
  if (found == std::end(kHoles) || found->codePage != codePage || found->byte != byte) return std::nullopt;
  return found->character;
}

// Scans the whole table, because the order by byte is of no use for finding a character. No
// character occurs twice within a code page, so the first match is the only one: 1253 with U+F8FA
// gives 0xD2.
std::optional<unsigned char> HoleByte(UINT codePage, char16_t character) {
  for (const Hole& hole : kHoles)
    if (hole.codePage == codePage && hole.character == character) return hole.byte;
  return std::nullopt;
}

void NoteUnmappedByte(UINT codePage, unsigned char byte) {
  std::lock_guard<std::mutex> lock(g_unmappedMutex);
  // The cap bounds memory: with 4096 pairs held, new ones are dropped until the list is taken.
  if (g_unmapped.size() < 4096) g_unmapped.emplace(codePage, byte);
}

std::vector<std::string> TakeUnmappedByteWarnings() {
  std::set<std::pair<UINT, unsigned char>> taken;
  {
    std::lock_guard<std::mutex> lock(g_unmappedMutex);
    // Swapping keeps the lock short: the lines are formatted outside it, and a byte noted
    // meanwhile waits for the next call.
    taken.swap(g_unmapped);
  }
  std::vector<std::string> warnings;
  for (const auto& [codePage, byte] : taken) {
    char line[96];
    std::snprintf(line, sizeof line, "code page %u: byte 0x%02X has no character; it is read as U+FFFD", codePage,
                  byte);
    warnings.emplace_back(line);
  }
  return warnings;
}

}  // namespace evtkit::win32
