// The one rule for text shown to a person: controls of the input are shown as \xHH.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "host/terminal_text.h"

using evtkit::host::TerminalLine;
using evtkit::host::TerminalPrintf;
using evtkit::host::TerminalText;

TEST(TerminalText, ControlsAreShownAndTheRestPassesUnchanged) {
  const struct {
    std::string in, text, line;
  } cases[] = {
      {"plain", "plain", "plain"},
      {"\x1b[2J", R"(\x1b[2J)", R"(\x1b[2J)"},
      {"\x1b]52;c;aGk=\x07", R"(\x1b]52;c;aGk=\x07)", R"(\x1b]52;c;aGk=\x07)"},  // OSC 52, the clipboard
      {std::string("a\0b", 3), R"(a\x00b)", R"(a\x00b)"},
      {"tab\tcr\rlf\n", "tab\tcr\rlf\n", R"(tab\x09cr\x0dlf\x0a)"},
      {"del\x7f", R"(del\x7f)", R"(del\x7f)"},
      {"\xc2\x80\xc2\x9b\xc2\x9f", R"(\x80\x9b\x9f)", R"(\x80\x9b\x9f)"},  // C1, U+0080-U+009F
      {"\xc2\xa0\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "\xc2\xa0\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80",
       "\xc2\xa0\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"},  // no-break space, é, €, an emoji
      {"\x9b" "2J", R"(\x9b2J)", R"(\x9b2J)"},  // a raw byte of no UTF-8 sequence
      {"\xff\xc2", R"(\xff\xc2)", R"(\xff\xc2)"},
      {"\xe2\x82", R"(\xe2\x82)", R"(\xe2\x82)"},  // a sequence cut short
      {"\xed\xa0\x80", R"(\xed\xa0\x80)", R"(\xed\xa0\x80)"},  // a surrogate
      {"\xc0\xaf", R"(\xc0\xaf)", R"(\xc0\xaf)"},  // an overlong form
      {R"(C:\x "q")", R"(C:\x "q")", R"(C:\x "q")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(TerminalText(c.in), c.text);
    EXPECT_EQ(TerminalLine(c.in), c.line);
  }
  EXPECT_EQ(TerminalText("say \"hi\"\t\\\x1b\n", true), R"(say \"hi\"\t\\\x1b\n)");
}

TEST(TerminalText, PrintfShowsWhatItFormats) {
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  TerminalPrintf(out, "evtkit: warning: %s: %d\n", "bad\x1b]0;title\x07", 42);
  std::rewind(out);
  char buffer[256] = {};
  std::size_t got = std::fread(buffer, 1, sizeof buffer - 1, out);
  std::fclose(out);
  EXPECT_EQ(std::string(buffer, got), "evtkit: warning: bad\\x1b]0;title\\x07: 42\n");
}
