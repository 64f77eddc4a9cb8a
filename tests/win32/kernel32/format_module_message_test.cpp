// FormatMessageA over real message modules and the system message table.
#include <gtest/gtest.h>

#include "fixtures/modules/pe_fixtures.h"
#include "win32/kernel32/last_error.h"
#include "machine/machine.h"
#include "win32/kernel32/message_formatter.h"
#include "win32/kernel32/modules.h"
#include "win32/kernel32/system_message_table.h"

using evtkit::win32::FindModuleMessage;
using evtkit::win32::LoadDataModuleFile;
using evtkit::win32::MessageTextContext;
using pe_test::Fixture;

namespace {

// A machine with nothing on it: US English, code page 1252, the built-in system table.
class PlainMachine : public ::testing::Test {
 protected:
  // Runs before each test, so a folder set by an earlier test does not carry over.
  void SetUp() override { evtkit::win32::SetLocalMachineFolder(Fixture("machines/plain")); }
};

// Adds the two steps these tests share: loading a fixture module as data and rendering one of its
// messages to a string.
class ModuleMessages : public PlainMachine {
 protected:
  // Uses EXPECT because gtest's ASSERT macros return without a value and cannot be used in a
  // function that returns one. After a failed load the test therefore goes on with a null module.
  static HMODULE Load(const char* name) {
    HMODULE module = LoadDataModuleFile(Fixture(name));
    EXPECT_NE(module, nullptr) << evtkit::win32::LastModuleLoadError();
    return module;
  }
  // FormatMessageA as the message renderer calls it: a module, an argument array, 1,024 bytes.
  static std::string Render(HMODULE module, DWORD id, std::vector<const char*> arguments, DWORD language = LANG_USER_DEFAULT,
                            DWORD* error = nullptr) {
    char buffer[1024];
    // data() of an empty vector may be null; one empty string keeps the argument array valid for
    // messages without inserts.
    if (arguments.empty()) arguments.push_back("");
    // Cleared first, so that the error read after the call cannot be left over from earlier work.
    SetLastError(0);
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ARGUMENT_ARRAY, module, id, language,
                                        buffer, sizeof buffer, evtkit::win32::AsArgumentArray(arguments.data()));
    // Read straight after the call, before anything else can change the last error.
    if (error) *error = GetLastError();
    // A length of 0 means failure; the marker keeps that visible in a comparison of strings.
    return length ? std::string(buffer, length) : std::string("<failed>");
  }
};

TEST_F(ModuleMessages, UnicodeAndAnsiEntriesInTheUserDefaultLanguage) {
  HMODULE sample = Load("sample_messages.dll");
  EXPECT_EQ(Render(sample, 1, {"Spooler", "HOST1"}), "The sample service Spooler started on HOST1.\r\n");
  EXPECT_EQ(Render(sample, 2, {"care"}), "First line of the report.\r\nSecond line with care.\r\n");
  EXPECT_EQ(Render(sample, 0xC02A0100, {"D:", "0"}), "Volume D: is full: 0 bytes free.\r\n") << "all 32 bits of the id";
  EXPECT_EQ(Render(sample, 0x0100, {"D:", "0"}), "<failed>") << "the low 16 bits alone are another id";
  // The message sets widths and a precision: "ab" is padded on the right to 8, "cd" on the left to
  // 6, and "efgh" is cut to 3 characters.
  EXPECT_EQ(Render(sample, 0x802A0101, {"ab", "cd", "efgh"}), "[ab      ][    cd][efg]");

  HMODULE ansi = Load("ansi_messages.dll");
  // The first colon belongs to the argument "C:", the second to the message text.
  EXPECT_EQ(Render(ansi, 10, {"C:"}), "Size of C:: large.\r\n");
  EXPECT_EQ(Render(ansi, 11, {"evtkit"}), "Done to 100% by evtkit.\r\n");
}

TEST_F(ModuleMessages, ExplicitLanguagesAndTheirAbsence) {
  HMODULE sample = Load("sample_messages.dll");
  // 0x0407 is German (Germany).
  EXPECT_EQ(Render(sample, 1, {"Spooler", "HOST1"}, 0x0407), "Der Beispieldienst Spooler wurde auf HOST1 gestartet.\r\n");
  EXPECT_EQ(Render(sample, 0xC02A0100, {"D:", "5"}, 0x0407), "Datentr\xE4ger D: ist voll: 5 Bytes frei.\r\n")
      << "UTF-16 entries become the ANSI code page";
  HMODULE ansi = Load("ansi_messages.dll");
  // The literal is split so that the "e" is not taken as another hex digit of \xDF.
  EXPECT_EQ(Render(ansi, 10, {"C:"}, 0x0407), "Gr\xF6\xDF" "e von C:: gro\xDF.\r\n");

  DWORD error = 0;
  // 0x040C is French, for which the module has no table, so the language itself is reported
  // missing. Below, the 0x0409 table exists but lacks message 99, which gives a different error.
  EXPECT_EQ(Render(sample, 1, {"a", "b"}, 0x040C, &error), "<failed>");
  EXPECT_EQ(error, ERROR_RESOURCE_LANG_NOT_FOUND);
  EXPECT_EQ(Render(sample, 99, {"a"}, 0x0409, &error), "<failed>");
  EXPECT_EQ(error, ERROR_MR_MID_NOT_FOUND);
  // The German table lacks message 3: German fails for it, language 0 falls back through
  // neutral, the user default and US English.
  EXPECT_EQ(Render(sample, 3, {"x"}, 0x0407, &error), "<failed>");
  EXPECT_EQ(error, ERROR_MR_MID_NOT_FOUND);
  EXPECT_EQ(Render(sample, 3, {"x"}, 0), "Only written in English.\r\n");
}

TEST_F(ModuleMessages, NeutralTableServesEveryLanguage) {
  HMODULE neutral = Load("neutral_messages.dll");
  // Covers neutral (0), the user default (0x0400), German and US English. Unlike the French
  // request above, an explicit language succeeds here because a neutral table is there to fall
  // back on.
  for (DWORD language : {0x0000u, 0x0400u, 0x0407u, 0x0409u})
    EXPECT_EQ(Render(neutral, 5, {}, language), "A text for every language.\r\n") << language;
}

TEST_F(ModuleMessages, LanguageFilesBesideTheModule) {
  // Messages 40 and 41 tell the two sources apart: 41 comes from the language files, while 40
  // cannot be reached once a language file is used.
  HMODULE split = Load("split_module.dll");
  EXPECT_EQ(Render(split, 41, {}, 0x0409), "Held by the English language file.\r\n");
  EXPECT_EQ(Render(split, 41, {}, 0x0407), "Aus der deutschen Sprachdatei.\r\n") << "DE-de found ignoring case";
  // The language file's table takes the language's place: what only the module holds is not found.
  DWORD error = 0;
  EXPECT_EQ(Render(split, 40, {}, 0x0409, &error), "<failed>");
  EXPECT_EQ(error, ERROR_MR_MID_NOT_FOUND);

  // Calls the lookup directly with its own context, so LANG_USER_DEFAULT resolves to German
  // instead of the plain machine's US English.
  MessageTextContext german;
  german.userDefaultLanguage = 0x0407;
  std::string text;
  EXPECT_EQ(FindModuleMessage(split, 41, LANG_USER_DEFAULT, german, text), ERROR_SUCCESS);
  EXPECT_EQ(text, "Aus der deutschen Sprachdatei.\r\n");
}

TEST_F(ModuleMessages, Pe32Module) {
  HMODULE legacy = Load("pe32_messages.dll");
  EXPECT_EQ(Render(legacy, 7000, {"atapi"}), "The legacy driver atapi failed to load.\r\n");
}

TEST_F(ModuleMessages, TooLongForTheBufferFails) {
  HMODULE sample = Load("sample_messages.dll");
  // The fixed text of message 2 is 47 bytes, so the result would need 1,047 bytes and a
  // terminator, more than the 1,024 available.
  const std::string longText(1000, 'x');
  DWORD error = 0;
  EXPECT_EQ(Render(sample, 2, {longText.c_str()}, LANG_USER_DEFAULT, &error), "<failed>");
  EXPECT_EQ(error, ERROR_INSUFFICIENT_BUFFER);
  // 1,024 less the terminator and the 47 fixed bytes leaves 976 for the argument.
  const std::string fitting(1024 - 1 - std::string("First line of the report.\r\nSecond line with .\r\n").size(), 'y');
  EXPECT_NE(Render(sample, 2, {fitting.c_str()}), "<failed>") << "exactly 1,023 bytes and the NUL fit";
}

TEST_F(ModuleMessages, ModuleWithoutTableOrHandle) {
  char buffer[64];
  SetLastError(0);
  // A null module is accepted as a module but yields no message table, whereas the made-up handle
  // below is refused as a handle.
  EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_HMODULE, nullptr, 1, 0, buffer, sizeof buffer, nullptr), 0u);
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_TYPE_NOT_FOUND);
  EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_HMODULE, reinterpret_cast<HMODULE>(0x10), 1, 0, buffer, sizeof buffer, nullptr), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

using SystemMessages = PlainMachine;

TEST_F(SystemMessages, BuiltInTableHoldsThePlatformCodes) {
  // Each listed code must have a text that ends in a line break, as callers of FormatMessage
  // expect.
  for (DWORD code : {0u, 2u, 3u, 5u, 6u, 8u, 13u, 18u, 38u, 87u, 122u, 126u, 127u, 193u, 234u, 259u, 1332u, 1722u, 1500u}) {
    const auto text = evtkit::win32::BuiltInSystemMessage(code);
    ASSERT_TRUE(text) << code;
    EXPECT_TRUE(text->ends_with("\r\n")) << code;
  }
  char* text = nullptr;
  // With ALLOCATE_BUFFER the buffer argument is really the address of a pointer, hence the cast,
  // and the caller frees the result with LocalFree. IGNORE_INSERTS leaves "%1" as it stands, which
  // is needed because no arguments are passed.
  const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS,
                                      nullptr, ERROR_BAD_EXE_FORMAT, 0, reinterpret_cast<LPSTR>(&text), 0, nullptr);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::string(text, length), "%1 is not a program or library in a format that can be used.\r\n");
  LocalFree(text);
  char buffer[64];
  SetLastError(0);
  // No system message has this number, so the call fails and writes no text.
  EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 0xDEAD, 0, buffer, sizeof buffer, nullptr), 0u);
  EXPECT_EQ(GetLastError(), ERROR_MR_MID_NOT_FOUND);
}

TEST_F(SystemMessages, OverriddenModulesReplaceTheBuiltInTable) {
  // The modules are searched as a list: message 200 is found in the second although the first is
  // asked before it.
  evtkit::win32::SetSystemMessageModulesOverride({Fixture("first_module.dll"), Fixture("second_module.dll")});
  char buffer[128];
  const char* arguments[] = {"x"};
  const DWORD flags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ARGUMENT_ARRAY;
  EXPECT_GT(FormatMessageA(flags, nullptr, 200, LANG_USER_DEFAULT, buffer, sizeof buffer, evtkit::win32::AsArgumentArray(arguments)), 0u);
  EXPECT_STREQ(buffer, "From the second module: x.\r\n");
  // The override replaces the built-in table rather than adding to it, so a code the built-in
  // table holds is no longer found.
  EXPECT_EQ(FormatMessageA(flags, nullptr, ERROR_ACCESS_DENIED, 0, buffer, sizeof buffer, evtkit::win32::AsArgumentArray(arguments)), 0u);
  // An empty list brings the built-in table back, as the next call shows. SetUp does not do this,
  // so it has to happen here or the override would reach later tests.
  evtkit::win32::SetSystemMessageModulesOverride({});
  EXPECT_GT(FormatMessageA(flags, nullptr, ERROR_ACCESS_DENIED, 0, buffer, sizeof buffer, evtkit::win32::AsArgumentArray(arguments)), 0u);
}

TEST_F(SystemMessages, ModuleFirstThenSystem) {
  HMODULE first = LoadDataModuleFile(Fixture("first_module.dll"));
  char buffer[128];
  const char* arguments[] = {"y"};
  // With both sources set, the module is searched first and the system table only for what the
  // module lacks.
  const DWORD flags = FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ARGUMENT_ARRAY;
  EXPECT_GT(FormatMessageA(flags, first, 100, 0, buffer, sizeof buffer, evtkit::win32::AsArgumentArray(arguments)), 0u);
  EXPECT_STREQ(buffer, "From the first module: y.\r\n");
  // The first module has no message 2, so the text comes from the built-in table.
  EXPECT_GT(FormatMessageA(flags, first, ERROR_FILE_NOT_FOUND, 0, buffer, sizeof buffer, evtkit::win32::AsArgumentArray(arguments)), 0u);
  EXPECT_STREQ(buffer, "The file cannot be found.\r\n");
  FreeLibrary(first);
}

}  // namespace
