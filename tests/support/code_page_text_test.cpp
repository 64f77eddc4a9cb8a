#include <gtest/gtest.h>

#include "support/code_page_text.h"
#include "support/text_case.h"

using namespace evtkit::win32;

TEST(AnsiText, ConvertsToTheCodePageWithQuestionMarksForWhatItLacks) {
  struct Case {
    std::u16string text;
    UINT codePage;
    std::string ansi;
  } cases[] = {
      {u"plain", 1252, "plain"},
      {u"\u00C4pfel", 1252, "\xC4pfel"},
      {u"5 \u20AC", 1252, "5 \x80"},
      {u"\u03A9mega \u65E5\u672C", 1252, "?mega ??"},
      {u"\U0001F600!", 1252, "?!"},     // one character, one "?"
      {u"\xD800x", 1252, "?x"},          // a lone surrogate
      {u"\u0416\u0443\u043A", 1251, "\xC6\xF3\xEA"},
      {u"\u65E5\u672C", 932, "\x93\xFA\x96\x7B"},
  };
  for (const auto& c : cases) EXPECT_EQ(AnsiFromUtf16(c.text, c.codePage), c.ansi) << c.ansi;
}

TEST(AnsiText, ReadsTheCodePageBackToUnicode) {
  EXPECT_EQ(Utf16FromAnsi("\xC4pfel", 1252), u"\u00C4pfel");
  EXPECT_EQ(Utf16FromAnsi("\x80", 1252), u"\u20AC");
  // The bytes that code page 1252 leaves undefined stand for the code point of their number.
  EXPECT_EQ(Utf16FromAnsi("\x81\x8D", 1252), u"\u0081\u008D");
  EXPECT_EQ(Utf16FromAnsi("\x93\xFA", 932), u"\u65E5");
  EXPECT_EQ(Utf8FromAnsi("\xC4", 1252), "\xC3\x84");
  EXPECT_EQ(AnsiFromUtf8("\xC3\x84", 1252), "\xC4");
}

TEST(AnsiText, ConvertsBetweenUtf8AndUtf16) {
  EXPECT_EQ(Utf16FromUtf8("\xC3\x84\xE2\x82\xAC\xF0\x9F\x98\x80"), u"\u00C4\u20AC\U0001F600");
  EXPECT_EQ(Utf8FromUtf16(u"\u00C4\u20AC\U0001F600"), "\xC3\x84\xE2\x82\xAC\xF0\x9F\x98\x80");
  // Malformed input becomes U+FFFD, never a read past the end.
  EXPECT_EQ(Utf16FromUtf8("a\xC3"), u"a\uFFFD");
  EXPECT_EQ(Utf16FromUtf8("\xED\xA0\x80"), u"\uFFFD\uFFFD\uFFFD");
  const std::uint8_t bytes[] = {0x41, 0x00, 0xC4, 0x00, 0x42};
  EXPECT_EQ(Utf16FromBytes(bytes, sizeof bytes), u"A\u00C4");
  EXPECT_EQ(AnsiFromUtf16Bytes(bytes, 4, 1252), "A\xC4");
}

TEST(AnsiText, UnknownCodePagesAreReadAs1252) {
  EXPECT_TRUE(IsCodePageSupported(1252));
  EXPECT_TRUE(IsCodePageSupported(65001));
  EXPECT_FALSE(IsCodePageSupported(4711));
  EXPECT_EQ(AnsiFromUtf16(u"\u00C4", 4711), "\xC4");
}

TEST(TextCase, ComparesNamesWithoutRegardToCase) {
  EXPECT_TRUE(EqualsNoCase("CurrentControlSet", "CURRENTcontrolset"));
  EXPECT_TRUE(EqualsNoCase("Gr\xC3\xB6\xC3\x9F" "e", "GR\xC3\x96\xC3\x9F" "E"));
  EXPECT_FALSE(EqualsNoCase("Alpha", "Alpha2"));
  EXPECT_LT(CompareNoCase("alpha", "Beta"), 0);
  EXPECT_GT(CompareNoCase("zeta", "Gamma"), 0);
  EXPECT_EQ(FoldCase("\xC3\xA4" "bc"), "\xC3\x84" "BC");
}
