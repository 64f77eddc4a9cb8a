// The SSE2 scan for a UTF-16LE terminator against its scalar reference, on the same inputs:
// every length up to a few vector widths, every start alignment, texts whose zero bytes do not
// make a zero unit, and texts that end exactly where the bounds end (read past, ASan says so).
#include "support/utf16_length.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace {

using evtkit::support::Utf16LeLengthScalar;

// The vector form where the target has one; the dispatching function (then the scalar form)
// where it has not.
std::uint32_t Utf16LeLength(const std::uint8_t* text, std::uint32_t maxUnits) {
#if defined(__SSE2__)
  return evtkit::support::Utf16LeLengthSse2(text, maxUnits);
#else
  return evtkit::support::Utf16LeLength(text, maxUnits);
#endif
}

// `units` UTF-16 units at the very end of a heap block of exactly the bytes they take, after
// `misalign` bytes: a read past the last unit leaves the block.
struct TextAtEnd {
  TextAtEnd(const std::vector<std::uint16_t>& units, std::size_t misalign)
      : block(std::make_unique<std::uint8_t[]>(misalign + 2 * units.size() + (units.empty() ? 1 : 0))),
        text(block.get() + misalign) {
    for (std::size_t i = 0; i < units.size(); ++i) {
      text[2 * i] = std::uint8_t(units[i]);
      text[2 * i + 1] = std::uint8_t(units[i] >> 8);
    }
  }
  std::unique_ptr<std::uint8_t[]> block;
  std::uint8_t* text;
};

std::uint32_t FirstNul(const std::vector<std::uint16_t>& units) {
  for (std::size_t i = 0; i < units.size(); ++i)
    if (units[i] == 0) return std::uint32_t(i);
  return std::uint32_t(units.size());
}

// Units with zero bytes that are no zero unit: 'A' (0x0041), 0x4100, 0x0100.
constexpr std::uint16_t kFillers[] = {0x0041, 0x4100, 0x0100, 0xFFFF};

TEST(Utf16LeLength, TheScalarReferenceFindsTheFirstNulUnit) {
  const std::vector<std::uint16_t> units = {0x0041, 0x4100, 0x0100, 0x0000, 0x0042, 0x0000};
  const TextAtEnd at(units, 0);
  EXPECT_EQ(Utf16LeLengthScalar(at.text, 6), 3u);
  EXPECT_EQ(Utf16LeLengthScalar(at.text, 3), 3u);  // no terminator within the bounds
  EXPECT_EQ(Utf16LeLengthScalar(at.text, 0), 0u);
}

TEST(Utf16LeLength, TheVectorScanAgreesWithTheScalarReference) {
  // Every length up to five times sixteen units, the terminator at every place or nowhere,
  // each filler, each start alignment; the bounds end with the text.
  for (std::uint32_t length = 0; length <= 80; ++length) {
    for (std::uint32_t nulAt = 0; nulAt <= length; ++nulAt) {  // nulAt == length: no terminator
      for (const std::uint16_t filler : kFillers) {
        std::vector<std::uint16_t> units(length, filler);
        if (nulAt < length) units[nulAt] = 0;
        for (std::size_t misalign = 0; misalign < 4; ++misalign) {
          const TextAtEnd at(units, misalign);
          const std::uint32_t expected = FirstNul(units);
          ASSERT_EQ(Utf16LeLengthScalar(at.text, length), expected)
              << "length " << length << ", NUL at " << nulAt << ", filler " << filler << ", misalign " << misalign;
          ASSERT_EQ(Utf16LeLength(at.text, length), expected)
              << "length " << length << ", NUL at " << nulAt << ", filler " << filler << ", misalign " << misalign;
        }
      }
    }
  }
}

TEST(Utf16LeLength, ZeroBytesAcrossTwoUnitsAreNoTerminator) {
  // 41 00 | 00 41 repeated: a zero 16-bit word at every odd byte offset, never a zero unit.
  for (std::uint32_t length = 1; length <= 48; ++length) {
    std::vector<std::uint16_t> units(length);
    for (std::uint32_t i = 0; i < length; ++i) units[i] = i % 2 ? 0x4100 : 0x0041;
    const TextAtEnd at(units, 1);
    EXPECT_EQ(Utf16LeLength(at.text, length), length) << length;
    EXPECT_EQ(Utf16LeLengthScalar(at.text, length), length) << length;
  }
}

TEST(Utf16LeLength, OnlyTheUnitsWithinTheBoundsAreLookedAt) {
  // A terminator just past the bounds is not found; the bounds' own count comes back.
  std::vector<std::uint16_t> units(40, 0x0041);
  units[33] = 0;
  const TextAtEnd at(units, 0);
  for (std::uint32_t bound = 0; bound <= 33; ++bound) {
    EXPECT_EQ(Utf16LeLength(at.text, bound), bound);
    EXPECT_EQ(Utf16LeLengthScalar(at.text, bound), bound);
  }
  EXPECT_EQ(Utf16LeLength(at.text, 40), 33u);
}

}  // namespace
