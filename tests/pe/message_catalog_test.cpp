// What a module keeps of its message tables between lookups: every kind of request (language,
// user default, code page) keeps its own answers, and nothing outlives the module.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "pe/pe_fixtures.h"
#include "platform/win32/last_error.h"
#include "platform/win32/machine.h"
#include "platform/win32/message_formatter.h"
#include "platform/win32/message_language.h"
#include "platform/win32/modules.h"
#include "platform/win32/system_message_table.h"

using evtkit::win32::FindModuleMessage;
using evtkit::win32::LoadDataModuleFile;
using evtkit::win32::MessageTextContext;
using pe_test::Fixture;

namespace {

// Checks that answers kept from earlier message lookups stay right when a request is repeated or
// when what serves it changes. Context and Text ask a module directly, with the user default
// language and the code page chosen for each call; the later tests go through FormatMessageA,
// where both come from the current machine. The system module override and the machine folder are
// global to the process, so the tests that change them empty them at their end.
class MessageCatalogs : public ::testing::Test {
 protected:
  void SetUp() override { evtkit::win32::SetLocalMachineFolder(Fixture("machines/plain")); }

  static MessageTextContext Context(LANGID userDefault, UINT codePage) {
    // Starts from the current machine's context, so only the two fields under test differ from
    // what the formatter would use.
    MessageTextContext context = evtkit::win32::CurrentMessageTextContext();
    context.userDefaultLanguage = userDefault;
    context.codePage = codePage;
    return context;
  }
  // The text of a lookup, or the error that it gave.
  static std::string Text(HMODULE module, DWORD id, DWORD language, const MessageTextContext& context) {
    std::string text;
    const DWORD result = FindModuleMessage(module, id, language, context, text);
    // An error turns into a string with its number, so a row needs one expected value for success
    // and failure alike. The lookup takes no arguments, which is why %1 and %2 remain in the
    // expected texts.
    return result == ERROR_SUCCESS ? text : "error " + std::to_string(result);
  }
};

TEST_F(MessageCatalogs, EveryKindOfRequestKeepsItsOwnAnswers) {
  HMODULE sample = LoadDataModuleFile(Fixture("sample_messages.dll"));
  HMODULE split = LoadDataModuleFile(Fixture("split_module.dll"));
  ASSERT_NE(sample, nullptr);
  ASSERT_NE(split, nullptr);
  const std::string notFound = "error " + std::to_string(ERROR_MR_MID_NOT_FOUND);
  struct Case {
    HMODULE module;
    DWORD id;
    DWORD language;
    LANGID userDefault;
    UINT codePage;
    std::string expected;
  };
  // Neighbouring rows differ in one part of the request, so an answer kept without that part would
  // show up. Message 0xC02A0100 has an a with umlaut: \xE4 in code page 1252, \x84 in 437, and "?"
  // in 1251, which lacks the letter. LANG_USER_DEFAULT appears with two user defaults and must
  // follow each.
  const Case cases[] = {
      {sample, 1, 0x0409, 0x0409, 1252, "The sample service %1 started on %2.\r\n"},
      {sample, 1, 0x0407, 0x0409, 1252, "Der Beispieldienst %1 wurde auf %2 gestartet.\r\n"},
      {sample, 1, LANG_USER_DEFAULT, 0x0407, 1252, "Der Beispieldienst %1 wurde auf %2 gestartet.\r\n"},
      {sample, 1, LANG_USER_DEFAULT, 0x0409, 1252, "The sample service %1 started on %2.\r\n"},
      {sample, 0xC02A0100, 0x0407, 0x0409, 1252, "Datentr\xE4ger %1 ist voll: %2 Bytes frei.\r\n"},
      {sample, 0xC02A0100, 0x0407, 0x0409, 437, "Datentr\x84ger %1 ist voll: %2 Bytes frei.\r\n"},
      {sample, 0xC02A0100, 0x0407, 0x0409, 1251, "Datentr?ger %1 ist voll: %2 Bytes frei.\r\n"},
      {sample, 3, 0x0407, 0x0409, 1252, notFound},
      {sample, 3, 0, 0x0409, 1252, "Only written in English.\r\n"},
      {sample, 99, 0x0409, 0x0409, 1252, notFound},
      {sample, 1, 0x040C, 0x0409, 1252, "error " + std::to_string(ERROR_RESOURCE_LANG_NOT_FOUND)},
      {split, 41, 0x0407, 0x0409, 1252, "Aus der deutschen Sprachdatei.\r\n"},
      {split, 41, 0x0409, 0x0409, 1252, "Held by the English language file.\r\n"},
      {split, 40, 0x0409, 0x0409, 1252, notFound},
      {split, 40, 0, 0x0409, 1252, "Held by the module itself.\r\n"},
      {split, 41, LANG_USER_DEFAULT, 0x0407, 1252, "Aus der deutschen Sprachdatei.\r\n"},
  };
  // Twice over: the second round is answered from what the first one kept.
  for (int round = 0; round < 2; ++round)
    for (const Case& c : cases)
      EXPECT_EQ(Text(c.module, c.id, c.language, Context(c.userDefault, c.codePage)), c.expected)
          << "round " << round << ", id " << c.id << ", language " << c.language << ", code page " << c.codePage;
  FreeLibrary(sample);
  FreeLibrary(split);
}

TEST_F(MessageCatalogs, NothingOutlivesTheModuleButTheTextInHand) {
  // A copy that no other test holds, so that the release is this test's alone.
  const auto folder = std::filesystem::temp_directory_path() / ("evtkit_catalog_" + std::to_string(::getpid()));
  // The process id in the folder's name keeps test runs at the same time apart.
  std::filesystem::create_directories(folder);
  std::filesystem::copy_file(Fixture("first_module.dll"), folder / "first_module.dll",
                             std::filesystem::copy_options::overwrite_existing);
  const MessageTextContext context = Context(0x0409, 1252);
  HMODULE module = LoadDataModuleFile(folder / "first_module.dll");
  ASSERT_NE(module, nullptr) << evtkit::win32::LastModuleLoadError();
  EXPECT_EQ(Text(module, 100, LANG_USER_DEFAULT, context), "From the first module: %1.\r\n");
  // Holds on to the looked-up text itself, unlike Text, which returns a string of its own.
  evtkit::win32::MessageTextRef held;
  // Must come before FreeLibrary, as the released handle gives ERROR_INVALID_HANDLE from then on.
  ASSERT_EQ(evtkit::win32::LookUpModuleMessage(module, 100, LANG_USER_DEFAULT, context, held), ERROR_SUCCESS);

  ASSERT_TRUE(FreeLibrary(module));
  EXPECT_EQ(Text(module, 100, LANG_USER_DEFAULT, context), "error " + std::to_string(ERROR_INVALID_HANDLE))
      << "a released module answers no more";
  EXPECT_EQ(std::string(held.text), "From the first module: %1.\r\n") << "the text in hand stays readable";
  // The text in hand is let go before the file that it came from is overwritten.
  held = {};

  // Loaded again, the file is a new module that reads its tables afresh.
  std::filesystem::copy_file(Fixture("second_module.dll"), folder / "first_module.dll",
                             std::filesystem::copy_options::overwrite_existing);
  HMODULE again = LoadDataModuleFile(folder / "first_module.dll");
  ASSERT_NE(again, nullptr) << evtkit::win32::LastModuleLoadError();
  // The new module must not get the old handle's value, or code that still keeps the old handle
  // would reach the new module.
  EXPECT_NE(again, module);
  // Only the first module holds id 100 and only the second holds id 200. Not finding 100 shows
  // that nothing was kept under the file's path.
  EXPECT_EQ(Text(again, 100, LANG_USER_DEFAULT, context), "error " + std::to_string(ERROR_MR_MID_NOT_FOUND));
  EXPECT_EQ(Text(again, 200, LANG_USER_DEFAULT, context), "From the second module: %1.\r\n");
  // The module is released before its file is deleted with the folder.
  FreeLibrary(again);
  std::filesystem::remove_all(folder);
}

TEST_F(MessageCatalogs, SystemTableFollowsEachOverride) {
  char buffer[128];
  const char* arguments[] = {"z"};
  const DWORD flags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ARGUMENT_ARRAY;
  auto system = [&](DWORD id) {
    const DWORD length = FormatMessageA(flags, nullptr, id, LANG_USER_DEFAULT, buffer, sizeof buffer,
                                        evtkit::win32::AsArgumentArray(arguments));
    // The last error is read only after a zero length, when this call has set it.
    return length ? std::string(buffer, length) : "error " + std::to_string(GetLastError());
  };
  const std::string notFound = "error " + std::to_string(ERROR_MR_MID_NOT_FOUND);
  struct Step {
    std::vector<std::filesystem::path> modules;
    std::string for100, for200, forAccessDenied;
  };
  // Each step has exactly one of the three ids: 100 is in the first module, 200 in the second, and
  // access denied in the built-in table. An answer left over from the step before would therefore
  // fail two checks. The last step returns to the first module after the others have been in use.
  const Step steps[] = {
      {{Fixture("first_module.dll")}, "From the first module: z.\r\n", notFound, notFound},
      {{Fixture("second_module.dll")}, notFound, "From the second module: z.\r\n", notFound},
      {{}, notFound, notFound, "Access was refused.\r\n"},
      {{Fixture("first_module.dll")}, "From the first module: z.\r\n", notFound, notFound},
  };
  for (const Step& step : steps) {
    evtkit::win32::SetSystemMessageModulesOverride(step.modules);
    // The list is tested for being empty first, since the built-in step has no element 0 to name.
    const std::string which = step.modules.empty() ? "the built-in table" : step.modules[0].filename().string();
    EXPECT_EQ(system(100), step.for100) << which;
    EXPECT_EQ(system(200), step.for200) << which;
    EXPECT_EQ(system(ERROR_ACCESS_DENIED), step.forAccessDenied) << which;
  }
  // Needed after the last step, which leaves first_module.dll in place of the system table.
  evtkit::win32::SetSystemMessageModulesOverride({});
}

}  // namespace
