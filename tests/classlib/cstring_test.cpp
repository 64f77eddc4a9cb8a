#include <gtest/gtest.h>

#include <cstring>

#include "classlib/afx.h"
#include "classlib/memory/allocation_failure.h"
#include "resources/string_ids.h"

TEST(CStringText, SlicingAndSearching) {
  CString text("Hello;World;");
  EXPECT_EQ(text.GetLength(), 12);
  EXPECT_EQ(text.Find(';'), 5);
  EXPECT_EQ(text.Find(';', 6), 11);
  EXPECT_EQ(text.Find("World"), 6);
  EXPECT_EQ(text.ReverseFind(';'), 11);
  EXPECT_EQ(text.Left(5), "Hello");
  EXPECT_EQ(text.Right(6), "World;");
  EXPECT_EQ(text.Mid(6, 5), "World");
  EXPECT_EQ(text.Mid(100), "");
  EXPECT_EQ(text.Left(-3), "");
  EXPECT_EQ(CString("123abc").SpanIncluding("0123456789"), "123");
  EXPECT_EQ(text.SpanExcluding(";"), "Hello");
  EXPECT_EQ(CString(";x").SpanExcluding(";"), "");
}

TEST(CStringText, ComparisonExactAndWithoutCase) {
  EXPECT_TRUE(CString("System") == "System");
  EXPECT_FALSE(CString("System") == "system");
  EXPECT_EQ(CString("security").CompareNoCase("SECURITY"), 0);
  EXPECT_NE(CString("Applications").CompareNoCase("Application"), 0);
  // Code page 1252 letters fold too: "Ä" (0xC4) and "ä" (0xE4).
  EXPECT_EQ(CString("\xC4rger").CompareNoCase("\xE4RGER"), 0);
}

TEST(CStringText, FormatAndConcatenation) {
  CString text;
  text.Format("%d-%s-%08x", -1, "x", 0xABCDu);
  EXPECT_EQ(text, "-1-x-0000abcd");
  CString joined = CString("\\\\") + "Server" + '\\' + CString("System");
  EXPECT_EQ(joined, "\\\\Server\\System");
}

TEST(CStringText, AssignmentOfATextFromAnywhere) {
  // Into a string that has room, one that has not, and from inside the string itself (its
  // tail, its whole text, its end).
  struct Case {
    const char* what;
    const char* start;
    const char* assigned;  // null: from inside, at `offset`
    int offset;
    const char* expected;
  };
  const Case cases[] = {
      {"a shorter text into a long buffer", "a text longer than the inline capacity", "short", 0, "short"},
      {"a longer text than the buffer holds", "short", "a text longer than the inline capacity", 0, "a text longer than the inline capacity"},
      {"null", "something", nullptr, -1, ""},
      {"its own tail", "a text longer than the inline capacity", nullptr, 7, "longer than the inline capacity"},
      {"its own text", "a text longer than the inline capacity", nullptr, 0, "a text longer than the inline capacity"},
      {"its own end", "a text", nullptr, 6, ""},
      {"its own short tail", "abc def", nullptr, 4, "def"},
  };
  for (const auto& c : cases) {
    CString text(c.start);
    if (c.assigned)
      text = c.assigned;
    else if (c.offset < 0)
      text = static_cast<const char*>(nullptr);
    else
      text = text.GetString() + c.offset;
    EXPECT_EQ(text, c.expected) << c.what;
    EXPECT_EQ(text.GetLength(), static_cast<int>(std::strlen(c.expected))) << c.what;
  }
}

TEST(StringTable, HoldsTheLibraryTexts) {
  struct Case {
    UINT id;
    const char* text;
  };
  const Case cases[] = {
      {3200, "N/A"},
      {3201, "Sorry - cannot translate this"},
      {3202, "RULGENERIC.DLL"},
      {3203, "TranslateHeader"},
      {3204, "EnumerateFunctions"},
      {3205, "RUL*.DLL"},
      {3206, "Cannot allocate memory to read the event log."},
      {4898, "TranslateHexDump"},
  };
  for (const auto& c : cases) {
    CString text;
    ASSERT_TRUE(text.LoadString(c.id)) << c.id;
    EXPECT_EQ(text, c.text);
  }
  CString untouched("keep");
  EXPECT_FALSE(untouched.LoadString(1));
  EXPECT_EQ(untouched, "keep");
}

TEST(CTimeFormat, PercentCInLocalTime) {
  // Tests run with TZ=UTC and the C locale; another zone shows the local conversion.
  CTime time(86400 + 3600);  // 1970-01-02 01:00:00 UTC
  EXPECT_EQ(time.Format("%c"), "Fri Jan  2 01:00:00 1970");
  setenv("TZ", "EST5", 1);
  tzset();
  EXPECT_EQ(time.Format("%c"), "Thu Jan  1 20:00:00 1970");
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(CTime(-1).FormatGmt("%Y-%m-%d %H:%M:%S"), "1969-12-31 23:59:59");
}

TEST(Allocation, FailureHookMakesAllocationsFail) {
  evtkit::classlib::SetAllocationFailureHook([](std::size_t size) { return size == 12345; });
  EXPECT_EQ(evtkit::classlib::TryAllocate(12345), nullptr);
  bool thrown = false;
  try {
    evtkit::classlib::Allocate(12345);
  } catch (CMemoryException* e) {
    thrown = true;
    e->Delete();
  }
  EXPECT_TRUE(thrown);
  void* block = evtkit::classlib::Allocate(16);
  EXPECT_NE(block, nullptr);
  evtkit::classlib::Free(block);
  evtkit::classlib::SetAllocationFailureHook(nullptr);
}
