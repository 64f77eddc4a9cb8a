/*
 * Checks the ASCII helpers for letter case, hex digits and pure-ASCII text. The character
 * functions are run over all 256 byte values against expectations computed in the loop, so bytes
 * from 0x80 up are covered too. The UTF-16 check works on raw little-endian bytes, with text
 * lengths and positions varied to reach each place in a block.
 */
#include "support/ascii.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

namespace {

using namespace evtkit::support;

TEST(Ascii, CaseChangesOnlyTheTwentySixLettersOfEitherCase) {
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    const bool upper = b >= 'A' && b <= 'Z', lower = b >= 'a' && b <= 'z';
    SCOPED_TRACE(b);
    EXPECT_EQ(IsAsciiUpper(c), upper);
    EXPECT_EQ(IsAsciiLower(c), lower);
    EXPECT_EQ(IsAsciiLetter(c), upper || lower);
    EXPECT_EQ(AsciiUpper(c), lower ? static_cast<char>(b - 32) : c);  // 0xE0..0xFE stay: no code page
    EXPECT_EQ(AsciiLower(c), upper ? static_cast<char>(b + 32) : c);
  }
  static_assert(AsciiUpper('q') == 'Q' && AsciiLower('Q') == 'q' && AsciiUpper('[') == '[');
}

TEST(Ascii, HexDigitValuesOfBothCasesAndNoneElse) {
  const std::string digits = "0123456789abcdef";
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    // Folds A to F to lower case, then takes the position in the digit string as the value: 'B'
    // (66) becomes 'b' (98), found at 11.
    const auto at = digits.find(static_cast<char>(b >= 'A' && b <= 'F' ? b + 32 : b));
    EXPECT_EQ(HexDigitValue(c), b != 0 && at != std::string::npos ? static_cast<int>(at) : -1) << b;
  }
}

TEST(Ascii, TextIsAsciiWhenNoByteHasItsHighBit) {
  EXPECT_TRUE(IsAscii(""));
  // The explicit length keeps the text from ending at the embedded zero byte.
  EXPECT_TRUE(IsAscii(std::string_view("a\0b\x7F", 4)));
  EXPECT_FALSE(IsAscii("caf\xC3\xA9"));
  EXPECT_FALSE(IsAscii("\x80"));
}

TEST(Ascii, Utf16TextIsAsciiWhenEveryWholeUnitIsBelow0x80) {
  // Every length of whole units to 20 (past two words of four), one offending unit at each
  // place, of each kind; and odd sizes.
  struct Offender {
    std::uint8_t low, high;
  };
  for (std::size_t units = 0; units <= 20; ++units) {
    std::vector<std::uint8_t> text;
    for (std::size_t i = 0; i < units; ++i) text.insert(text.end(), {static_cast<std::uint8_t>('A' + i % 60), 0});
    EXPECT_TRUE(IsAsciiUtf16Le(text)) << units;
    std::vector<std::uint8_t> odd = text;
    // Half a unit at the end must be refused even though each whole unit before it is ASCII.
    odd.push_back('x');
    EXPECT_FALSE(IsAsciiUtf16Le(odd)) << units;
    for (std::size_t at = 0; at < units; ++at)
      for (Offender o : {Offender{0x80, 0}, Offender{0xFF, 0}, Offender{'A', 1}, Offender{0, 0x80}, Offender{0x7F, 0xFF}}) {
        // A fresh copy each time, so exactly one unit offends.
        std::vector<std::uint8_t> bad = text;
        bad[2 * at] = o.low;
        bad[2 * at + 1] = o.high;
        EXPECT_FALSE(IsAsciiUtf16Le(bad)) << units << " units, unit " << at << " = " << int(o.high) << ":" << int(o.low);
      }
  }
}

}  // namespace
