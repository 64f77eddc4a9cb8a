#include <gtest/gtest.h>

#include "support/code_page_holes.h"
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

// The bytes that iconv leaves undefined in the ANSI code pages, read as Windows' tables read
// them (the C1 control of the same number, or the private-use character the table names) and
// written back to the same byte.
TEST(AnsiText, HolesOfTheAnsiCodePagesMapAsWindowsMapsThem) {
  const struct {
    UINT codePage;
    std::string bytes;
    std::u16string text;
  } cases[] = {
      {874, "\x81\x84\x86\x90\x98\x9F", u"\u0081\u0084\u0086\u0090\u0098\u009F"},
      {874, "\xDB\xDC\xDD\xDE\xFC\xFD\xFE\xFF", u"\uF8C1\uF8C2\uF8C3\uF8C4\uF8C5\uF8C6\uF8C7\uF8C8"},
      {1250, "\x81\x83\x88\x90\x98", u"\u0081\u0083\u0088\u0090\u0098"},
      {1251, "\x98", u"\u0098"},
      {1252, "a\x81" "b\x8D\x8F\x90\x9D", u"a\u0081b\u008D\u008F\u0090\u009D"},
      {1253, "\x81\x88\x8A\x8C\x8D\x8E\x8F\x90\x98\x9A\x9C\x9D\x9E\x9F",
       u"\u0081\u0088\u008A\u008C\u008D\u008E\u008F\u0090\u0098\u009A\u009C\u009D\u009E\u009F"},
      {1253, "\xAA\xD2\xFF", u"\uF8F9\uF8FA\uF8FB"},
      {1254, "\x81\x8D\x8E\x8F\x90\x9D\x9E", u"\u0081\u008D\u008E\u008F\u0090\u009D\u009E"},
      {1255, "\x81\x8A\x8C\x90\x9A\x9F", u"\u0081\u008A\u008C\u0090\u009A\u009F"},
      {1255, "\xCA\xD9\xDF\xFB\xFC\xFF", u"\u05BA\uF88D\uF893\uF894\uF895\uF896"},
      {1257, "\x81\x83\x88\x8A\x8C\x90\x98\x9A\x9C\x9F", u"\u0081\u0083\u0088\u008A\u008C\u0090\u0098\u009A\u009C\u009F"},
      {1257, "\xA1\xA5", u"\uF8FC\uF8FD"},
      {1258, "\x81\x8A\x8D\x8E\x8F\x90\x9A\x9D\x9E", u"\u0081\u008A\u008D\u008E\u008F\u0090\u009A\u009D\u009E"},
      {4711, "\x81", u"\u0081"},  // a code page that iconv does not know is read as 1252
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.codePage);
    EXPECT_EQ(Utf16FromAnsi(c.bytes, c.codePage), c.text);
    EXPECT_EQ(AnsiFromUtf16(c.text, c.codePage), c.bytes);
  }
  EXPECT_TRUE(TakeUnmappedByteWarnings().empty());
}

// Every byte of every ANSI code page is read as one character: none is dropped, and none but
// what no table maps becomes U+FFFD.
TEST(AnsiText, NoByteOfAnAnsiCodePageIsDropped) {
  std::string all;
  for (int b = 1; b < 256; ++b) all.push_back(static_cast<char>(b));
  for (UINT codePage : {874u, 1250u, 1251u, 1252u, 1253u, 1254u, 1255u, 1256u, 1257u, 1258u}) {
    SCOPED_TRACE(codePage);
    const std::u16string text = Utf16FromAnsi(all, codePage);
    ASSERT_EQ(text.size(), all.size());
    EXPECT_EQ(text.find(u'\uFFFD'), std::u16string::npos);
    EXPECT_EQ(AnsiFromUtf16(text, codePage), all);
  }
  EXPECT_TRUE(TakeUnmappedByteWarnings().empty());
}

// A byte that no table maps becomes U+FFFD, and is reported once.
TEST(AnsiText, AByteWithoutACharacterIsReadAsTheReplacementCharacterAndReported) {
  TakeUnmappedByteWarnings();
  EXPECT_EQ(Utf16FromAnsi("a\xA5" "b\xA5", 28593), u"a\uFFFDb\uFFFD");  // ISO 8859-3 leaves 0xA5 undefined
  EXPECT_EQ(Utf16FromAnsi("\x80", 932), u"\uFFFD");
  EXPECT_EQ(TakeUnmappedByteWarnings(),
            (std::vector<std::string>{"code page 932: byte 0x80 has no character; it is read as U+FFFD",
                                      "code page 28593: byte 0xA5 has no character; it is read as U+FFFD"}));
  EXPECT_TRUE(TakeUnmappedByteWarnings().empty());
}
