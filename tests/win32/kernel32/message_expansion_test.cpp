// The insert grammar, through FormatMessageA with FORMAT_MESSAGE_FROM_STRING.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "win32/kernel32/last_error.h"
#include "win32/kernel32/message_formatter.h"

namespace {

struct ExpansionCase {
  const char* name;
  const char* text;
  std::vector<const char*> arguments;
  DWORD extraFlags;
  const char* expected;
};

void PrintTo(const ExpansionCase& c, std::ostream* out) { *out << c.name; }

const ExpansionCase kCases[] = {
    {"plain text", "Nothing to insert.", {}, 0, "Nothing to insert."},
    {"numbered inserts in any order", "%2 before %1, %1 again", {"one", "two"}, 0, "two before one, one again"},
    {"two-digit insert", "%10|%1", {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"}, 0, "j|a"},
    {"third digit is text", "%100", {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"}, 0, "j0"},
    {"insert beyond the arguments stays literal", "%1 and %5 and %3!-4s!", {"x", "y"}, 0, "x and %5 and %3!-4s!"},
    {"inserts without any argument list", "keep %1", {}, 0, "keep %1"},
    {"percent escapes", "100%% %! %. %t% end", {}, 0, "100% ! . \t end"},
    {"hard line break and carriage return", "a%nb%rc", {}, 0, "a\r\nb\rc"},
    {"%0 ends the text", "stop here%0 never shown", {}, 0, "stop here"},
    {"line breaks become CR LF, the last kept", "one\r\ntwo\nthree\r\n", {}, 0, "one\r\ntwo\r\nthree\r\n"},
    {"a lone percent at the end stays", "50%", {}, 0, "50%"},
    {"other characters after a percent stand alone", "%q%Z", {}, 0, "qZ"},
    {"left-aligned width", "[%1!-6s!]", {"ab"}, 0, "[ab    ]"},
    {"right-aligned width", "[%1!6s!]", {"ab"}, 0, "[    ab]"},
    {"precision cuts", "[%1!.2s!]", {"abcdef"}, 0, "[ab]"},
    {"width and precision from arguments", "[%1!*.*s!]|%4", {"5", "2", "abcdef", "next"}, 0, "[   ab]|next"},
    {"zero padding for a number", "[%1!05d!]", {"-42"}, 0, "[-0042]"},
    {"number spec keeps the text", "[%1!u!][%2!08lX!]", {"17", "ff"}, 0, "[17][000000ff]"},
    {"no spec: the exclamation marks are text", "[%1!q!] %2! Full!", {"x", "C:"}, 0, "[x!q!] C:! Full!"},
    {"unterminated spec", "[%1!-5s", {"x"}, 0, "[x!-5s"},
    {"inserted text is not scanned again", "<%1>", {"%2 %% %n"}, 0, "<%2 %% %n>"},
    {"ignore inserts keeps them, escapes still apply", "%1!s! %2 %% %n", {}, FORMAT_MESSAGE_IGNORE_INSERTS,
     "%1!s! %2 % \r\n"},
    {"max width mask turns breaks into spaces", "one\r\ntwo%nthree", {}, FORMAT_MESSAGE_MAX_WIDTH_MASK, "one two\r\nthree"},
    {"width wraps at spaces, never inside a word", "aaa bbb ccc dddddddddd ee f", {}, 7,
     "aaa bbb\r\nccc\r\ndddddddddd\r\nee f"},
};

class Expansion : public ::testing::TestWithParam<ExpansionCase> {};

// The arguments go as a bounded list, as the message renderer passes a record's strings.
TEST_P(Expansion, FormatsAsWindowsDoes) {
  const ExpansionCase& c = GetParam();
  char buffer[256] = {};
  const std::vector<std::string_view> arguments(c.arguments.begin(), c.arguments.end());
  const DWORD flags = FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_ARGUMENT_ARRAY | c.extraFlags;
  const DWORD length = evtkit::win32::FormatMessageWithStrings(flags, c.text, 0, 0, buffer, sizeof buffer, arguments);
  EXPECT_EQ(std::string(buffer, length), c.expected);
  EXPECT_EQ(length, std::string(c.expected).size());
}

INSTANTIATE_TEST_SUITE_P(Table, Expansion, ::testing::ValuesIn(kCases), [](const auto& info) {
  std::string name;
  for (const char* c = info.param.name; *c; ++c) name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
  return name;
});

// Arguments from a list, with one index that cannot be read.
class ListArguments : public evtkit::win32::MessageArguments {
 public:
  ListArguments(const std::vector<const char*>& texts, unsigned faulty) : texts_(texts), faulty_(faulty) {}
  Fetch Get(unsigned index, std::string_view& text) override {
    if (index == faulty_) return Fetch::kFault;
    if (index >= texts_.size()) return Fetch::kBeyond;
    text = texts_[index];
    return Fetch::kAvailable;
  }

 private:
  const std::vector<const char*>& texts_;
  unsigned faulty_;
};

// A text taken apart once expands as the grammar does, at every buffer limit around its length
// and with an argument that faults; a text with a spec is left to the full expansion.
TEST_P(Expansion, CompiledTextExpandsAlike) {
  const ExpansionCase& c = GetParam();
  if (c.extraFlags != 0) return;  // compiled texts serve inserts put in with line breaks kept
  const auto compiled = evtkit::win32::CompiledMessage::Compile(c.text);
  const std::set<std::string> withSpecs = {"insert beyond the arguments stays literal", "left-aligned width",
                                           "right-aligned width", "precision cuts", "width and precision from arguments",
                                           "zero padding for a number", "number spec keeps the text"};
  const bool hasSpec = withSpecs.count(c.name) != 0;
  ASSERT_EQ(compiled.has_value(), !hasSpec);
  if (!compiled) return;
  const std::size_t full = std::string(c.expected).size();
  for (unsigned faulty : {1000u, 0u, 1u}) {
    for (std::size_t limit : {std::size_t{255}, full, full ? full - 1 : 0, std::size_t{0}}) {
      char generic[256], fast[256];
      std::size_t genericLength = 0, fastLength = 0;
      ListArguments genericArguments(c.arguments, faulty), fastArguments(c.arguments, faulty);
      const DWORD expected = evtkit::win32::ExpandMessageTextInto(c.text, genericArguments, false, 0, limit, generic, genericLength);
      EXPECT_EQ(compiled->ExpandInto(fastArguments, limit, fast, fastLength), expected)
          << "limit " << limit << ", faulty argument " << faulty;
      if (expected == ERROR_SUCCESS) {
        EXPECT_EQ(std::string(fast, fastLength), std::string(generic, genericLength)) << "limit " << limit;
      }
    }
  }
}

TEST(FormatFromString, PointerArrayServesWhatTheMessageNames) {
  char buffer[64];
  const char* arguments[] = {"alpha", "beta"};
  EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_ARGUMENT_ARRAY, "%2/%1!-6s!|", 0, 0, buffer,
                           sizeof buffer, evtkit::win32::AsArgumentArray(arguments)),
            12u);
  EXPECT_STREQ(buffer, "beta/alpha |");
  // Without any argument list the inserts stay as written.
  EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_STRING, "keep %1", 0, 0, buffer, sizeof buffer, nullptr), 7u);
  EXPECT_STREQ(buffer, "keep %1");
}

TEST(FormatFromString, BufferMustHoldTextAndNul) {
  char buffer[6];
  EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_STRING, "12345", 0, 0, buffer, 6, nullptr), 5u);
  EXPECT_STREQ(buffer, "12345");
  SetLastError(0);
  EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_STRING, "123456", 0, 0, buffer, 6, nullptr), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
}

TEST(FormatFromString, HugeWidthFailsInsteadOfAllocating) {
  char buffer[64];
  const char* arguments[] = {"x"};
  SetLastError(0);
  EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_ARGUMENT_ARRAY, "%1!999999999999s!", 0, 0, buffer,
                           sizeof buffer, evtkit::win32::AsArgumentArray(arguments)),
            0u);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  // An allocated text may be up to 128 KiB long.
  char* allocated = nullptr;
  const DWORD flags = FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_ARGUMENT_ARRAY | FORMAT_MESSAGE_ALLOCATE_BUFFER;
  EXPECT_EQ(FormatMessageA(flags, "%1!70000s!", 0, 0, reinterpret_cast<LPSTR>(&allocated), 0, evtkit::win32::AsArgumentArray(arguments)),
            70000u);
  ASSERT_NE(allocated, nullptr);
  LocalFree(allocated);
  allocated = nullptr;
  SetLastError(0);
  EXPECT_EQ(FormatMessageA(flags, "%1!140000s!", 0, 0, reinterpret_cast<LPSTR>(&allocated), 0, evtkit::win32::AsArgumentArray(arguments)),
            0u);
  EXPECT_EQ(GetLastError(), ERROR_MORE_DATA);
  EXPECT_EQ(allocated, nullptr);
}

TEST(FormatFromString, AllocatedBufferIsReleasedWithLocalFree) {
  char* text = nullptr;
  const char* arguments[] = {"disk"};
  const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_ARGUMENT_ARRAY | FORMAT_MESSAGE_ALLOCATE_BUFFER,
                                      "The %1 is full.%n", 0, 0, reinterpret_cast<LPSTR>(&text), 0,
                                      evtkit::win32::AsArgumentArray(arguments));
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::string(text, length), "The disk is full.\r\n");
  EXPECT_EQ(LocalFree(text), nullptr);
  int notLocal = 0;
  EXPECT_EQ(LocalFree(&notLocal), &notLocal);
}

TEST(FormatFromString, NullArgumentFailsInsteadOfFaulting) {
  char buffer[32];
  const char* arguments[] = {"ok", nullptr};
  SetLastError(0);
  EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_ARGUMENT_ARRAY, "%1 %2", 0, 0, buffer, sizeof buffer,
                           evtkit::win32::AsArgumentArray(arguments)),
            0u);
  EXPECT_EQ(GetLastError(), ERROR_NOACCESS);
}

TEST(FormatFromString, BoundedStringsNeverReadPastTheirList) {
  char buffer[64];
  const std::string_view strings[] = {"first"};
  EXPECT_EQ(evtkit::win32::FormatMessageWithStrings(FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_ARGUMENT_ARRAY, "%1 %2 %99", 0,
                                                    0, buffer, sizeof buffer, strings),
            12u);
  EXPECT_STREQ(buffer, "first %2 %99");
}

DWORD FormatVariadic(char* buffer, DWORD size, const char* text, ...) {
  va_list arguments;
  va_start(arguments, text);
  const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_STRING, text, 0, 0, buffer, size, &arguments);
  va_end(arguments);
  return length;
}

TEST(FormatFromString, VariadicArgumentsAreTexts) {
  char buffer[64];
  EXPECT_EQ(FormatVariadic(buffer, sizeof buffer, "%2-%1", "a", "b"), 3u);
  EXPECT_STREQ(buffer, "b-a");
}

TEST(FormatFromString, RejectsContradictoryFlags) {
  char buffer[16];
  SetLastError(0);
  EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_FROM_SYSTEM, "x", 0, 0, buffer, sizeof buffer, nullptr), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(FormatMessageA(0, "x", 0, 0, buffer, sizeof buffer, nullptr), 0u);
  EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_STRING, nullptr, 0, 0, buffer, sizeof buffer, nullptr), 0u);
}

}  // namespace
