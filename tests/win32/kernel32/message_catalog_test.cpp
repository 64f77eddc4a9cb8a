// What a module keeps of its message tables between lookups: every kind of request (language,
// user default, code page) keeps its own answers, and nothing outlives the module.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "common/temp_folder.h"
#include "fixtures/modules/pe_fixtures.h"
#include "win32/kernel32/last_error.h"
#include "machine/machine.h"
#include "win32/kernel32/message_formatter.h"
#include "win32/kernel32/message_language.h"
#include "win32/kernel32/modules.h"
#include "win32/kernel32/system_message_table.h"

using evtkit::win32::FindModuleMessage;
using evtkit::win32::LoadDataModuleFile;
using evtkit::win32::MessageTextContext;
using pe_test::Fixture;

namespace {

class MessageCatalogs : public ::testing::Test {
 protected:
  void SetUp() override { evtkit::win32::SetLocalMachineFolder(Fixture("machines/plain")); }

  static MessageTextContext Context(LANGID userDefault, UINT codePage) {
    MessageTextContext context = evtkit::win32::CurrentMessageTextContext();
    context.userDefaultLanguage = userDefault;
    context.codePage = codePage;
    return context;
  }
  // The text of a lookup, or the error that it gave.
  static std::string Text(HMODULE module, DWORD id, DWORD language, const MessageTextContext& context) {
    std::string text;
    const DWORD result = FindModuleMessage(module, id, language, context, text);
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
  const evtkit::test::TempFolder temp;
  const auto& folder = temp.Path();
  std::filesystem::copy_file(Fixture("first_module.dll"), folder / "first_module.dll",
                             std::filesystem::copy_options::overwrite_existing);
  const MessageTextContext context = Context(0x0409, 1252);
  HMODULE module = LoadDataModuleFile(folder / "first_module.dll");
  ASSERT_NE(module, nullptr) << evtkit::win32::LastModuleLoadError();
  EXPECT_EQ(Text(module, 100, LANG_USER_DEFAULT, context), "From the first module: %1.\r\n");
  evtkit::win32::MessageTextRef held;
  ASSERT_EQ(evtkit::win32::LookUpModuleMessage(module, 100, LANG_USER_DEFAULT, context, held), ERROR_SUCCESS);

  ASSERT_TRUE(FreeLibrary(module));
  EXPECT_EQ(Text(module, 100, LANG_USER_DEFAULT, context), "error " + std::to_string(ERROR_INVALID_HANDLE))
      << "a released module answers no more";
  EXPECT_EQ(std::string(held.text), "From the first module: %1.\r\n") << "the text in hand stays readable";
  held = {};

  // Loaded again, the file is a new module that reads its tables afresh.
  std::filesystem::copy_file(Fixture("second_module.dll"), folder / "first_module.dll",
                             std::filesystem::copy_options::overwrite_existing);
  HMODULE again = LoadDataModuleFile(folder / "first_module.dll");
  ASSERT_NE(again, nullptr) << evtkit::win32::LastModuleLoadError();
  EXPECT_NE(again, module);
  EXPECT_EQ(Text(again, 100, LANG_USER_DEFAULT, context), "error " + std::to_string(ERROR_MR_MID_NOT_FOUND));
  EXPECT_EQ(Text(again, 200, LANG_USER_DEFAULT, context), "From the second module: %1.\r\n");
  FreeLibrary(again);
}

TEST_F(MessageCatalogs, SystemTableFollowsEachOverride) {
  char buffer[128];
  const char* arguments[] = {"z"};
  const DWORD flags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ARGUMENT_ARRAY;
  auto system = [&](DWORD id) {
    const DWORD length = FormatMessageA(flags, nullptr, id, LANG_USER_DEFAULT, buffer, sizeof buffer,
                                        evtkit::win32::AsArgumentArray(arguments));
    return length ? std::string(buffer, length) : "error " + std::to_string(GetLastError());
  };
  const std::string notFound = "error " + std::to_string(ERROR_MR_MID_NOT_FOUND);
  struct Step {
    std::vector<std::filesystem::path> modules;
    std::string for100, for200, forAccessDenied;
  };
  const Step steps[] = {
      {{Fixture("first_module.dll")}, "From the first module: z.\r\n", notFound, notFound},
      {{Fixture("second_module.dll")}, notFound, "From the second module: z.\r\n", notFound},
      {{}, notFound, notFound, "Access was refused.\r\n"},
      {{Fixture("first_module.dll")}, "From the first module: z.\r\n", notFound, notFound},
  };
  for (const Step& step : steps) {
    evtkit::win32::SetSystemMessageModulesOverride(step.modules);
    const std::string which = step.modules.empty() ? "the built-in table" : step.modules[0].filename().string();
    EXPECT_EQ(system(100), step.for100) << which;
    EXPECT_EQ(system(200), step.for200) << which;
    EXPECT_EQ(system(ERROR_ACCESS_DENIED), step.forAccessDenied) << which;
  }
  evtkit::win32::SetSystemMessageModulesOverride({});
}

}  // namespace

TEST_F(MessageCatalogs, TheFormatterFollowsEachMachineAndModuleChange) {
  // A module keeps what it found for each kind of request: each step changes what serves the
  // request (the machine's user default language, its code page, the module itself), and the
  // answer must be that of the step, never one kept from before it.
  const evtkit::test::TempFolder temp;
  const auto& folder = temp.Path();
  auto machine = [&](const std::string& name, const char* codePage, const char* language) {
    const auto config = folder / name / "Windows" / "System32" / "config";
    std::filesystem::create_directories(config);
    std::ofstream(config / "SYSTEM.reg", std::ios::binary)
        << "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\SYSTEM\\Select]\r\n\"Current\"=dword:00000001\r\n\r\n"
           "[HKEY_LOCAL_MACHINE\\SYSTEM\\ControlSet001\\Control\\Nls\\CodePage]\r\n\"ACP\"=\""
        << codePage << "\"\r\n\r\n[HKEY_LOCAL_MACHINE\\SYSTEM\\ControlSet001\\Control\\Nls\\Language]\r\n\"Default\"=\""
        << language << "\"\r\n";
    return folder / name;
  };
  const auto english = machine("english", "1252", "0409");
  const auto german = machine("german", "1252", "0407");
  const auto germanDos = machine("german_dos", "437", "0407");
  std::filesystem::copy_file(Fixture("first_module.dll"), folder / "module.dll", std::filesystem::copy_options::overwrite_existing);
  HMODULE sample = LoadDataModuleFile(Fixture("sample_messages.dll"));
  HMODULE module = LoadDataModuleFile(folder / "module.dll");
  ASSERT_NE(sample, nullptr);
  ASSERT_NE(module, nullptr) << evtkit::win32::LastModuleLoadError();

  char buffer[256];
  const char* arguments[] = {"x", "y"};
  auto format = [&](HMODULE from, DWORD id) {
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ARGUMENT_ARRAY, from, id,
                                        LANG_USER_DEFAULT, buffer, sizeof buffer, evtkit::win32::AsArgumentArray(arguments));
    return length ? std::string(buffer, length) : "error " + std::to_string(GetLastError());
  };
  const std::string invalid = "error " + std::to_string(ERROR_INVALID_HANDLE);
  HMODULE again = nullptr;
  struct Step {
    const char* what;
    std::function<void()> change;
    std::function<HMODULE()> from;
    DWORD id;
    std::string expected;
  };
  const Step steps[] = {
      {"English machine", [&] { evtkit::win32::SetLocalMachineFolder(english); }, [&] { return sample; }, 1,
       "The sample service x started on y.\r\n"},
      {"German machine", [&] { evtkit::win32::SetLocalMachineFolder(german); }, [&] { return sample; }, 1,
       "Der Beispieldienst x wurde auf y gestartet.\r\n"},
      {"code page 1252", [] {}, [&] { return sample; }, 0xC02A0100, "Datentr\xE4ger x ist voll: y Bytes frei.\r\n"},
      {"code page 437", [&] { evtkit::win32::SetLocalMachineFolder(germanDos); }, [&] { return sample; }, 0xC02A0100,
       "Datentr\x84ger x ist voll: y Bytes frei.\r\n"},
      {"back to English", [&] { evtkit::win32::SetLocalMachineFolder(english); }, [&] { return sample; }, 1,
       "The sample service x started on y.\r\n"},
      {"the other module", [] {}, [&] { return module; }, 100, "From the first module: x.\r\n"},
      {"that module freed", [&] { FreeLibrary(module); }, [&] { return module; }, 100, invalid},
      {"the first module still served", [] {}, [&] { return sample; }, 1, "The sample service x started on y.\r\n"},
      {"the file replaced and loaded again",
       [&] {
         std::filesystem::copy_file(Fixture("second_module.dll"), folder / "module.dll",
                                    std::filesystem::copy_options::overwrite_existing);
         again = LoadDataModuleFile(folder / "module.dll");
       },
       [&] { return again; }, 200, "From the second module: x.\r\n"},
      {"the old handle stays freed", [] {}, [&] { return module; }, 100, invalid},
  };
  for (const Step& step : steps) {
    step.change();
    EXPECT_EQ(format(step.from(), step.id), step.expected) << step.what;
    EXPECT_EQ(format(step.from(), step.id), step.expected) << "asked again: " << step.what;
  }
  FreeLibrary(again);
  FreeLibrary(sample);
  evtkit::win32::SetLocalMachineFolder({});
}

// A lookup in one language alone, as the manifest road asks: the language file first, then the
// module's own table of that language, never a table of another language or the neutral one.
TEST_F(MessageCatalogs, OneLanguageAloneServesALookupInIt) {
  HMODULE sample = LoadDataModuleFile(Fixture("sample_messages.dll"));
  HMODULE split = LoadDataModuleFile(Fixture("split_module.dll"));
  HMODULE neutral = LoadDataModuleFile(Fixture("neutral_messages.dll"));
  ASSERT_NE(sample, nullptr);
  ASSERT_NE(split, nullptr);
  ASSERT_NE(neutral, nullptr);
  const std::string notFound = "error " + std::to_string(ERROR_MR_MID_NOT_FOUND);
  const std::string noLanguage = "error " + std::to_string(ERROR_RESOURCE_LANG_NOT_FOUND);
  const struct {
    HMODULE module;
    DWORD id;
    LANGID language;
    std::string expected;
  } cases[] = {
      {sample, 1, 0x0407, "Der Beispieldienst %1 wurde auf %2 gestartet.\r\n"},
      {sample, 3, 0x0407, notFound},
      {sample, 1, 0x040C, noLanguage},
      {sample, 1, LANG_NEUTRAL, noLanguage},
      {split, 41, 0x0409, "Held by the English language file.\r\n"},
      {split, 40, 0x0409, "Held by the module itself.\r\n"},  // the language file lacks it
      {split, 41, 0x0407, "Aus der deutschen Sprachdatei.\r\n"},
      {split, 40, 0x0407, notFound},
      {neutral, 5, LANG_NEUTRAL, "A text for every language.\r\n"},
      {neutral, 5, 0x0409, noLanguage},
  };
  const MessageTextContext context = Context(0x0409, 1252);
  for (const auto& c : cases) {
    std::string text;
    const DWORD result = evtkit::win32::FindModuleMessageInLanguage(c.module, c.id, c.language, context, text);
    EXPECT_EQ(result == ERROR_SUCCESS ? text : "error " + std::to_string(result), c.expected)
        << "id " << c.id << ", language " << c.language;
  }
  EXPECT_EQ(evtkit::win32::ModuleMessageTableLanguages(neutral), (std::vector<LANGID>{LANG_NEUTRAL}));
  EXPECT_EQ(evtkit::win32::ModuleMessageTableLanguages(split), (std::vector<LANGID>{0x0409}));
  EXPECT_EQ(evtkit::win32::ModuleMessageTableLanguages(sample).size(), 2u);
  std::string text;
  EXPECT_EQ(evtkit::win32::FindModuleMessageInLanguage(nullptr, 1, 0x0409, context, text), DWORD{ERROR_INVALID_HANDLE});
  EXPECT_TRUE(evtkit::win32::ModuleMessageTableLanguages(nullptr).empty());
  for (HMODULE module : {sample, split, neutral}) FreeLibrary(module);
}
