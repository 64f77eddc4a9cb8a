// Rendering a record's message from the modules its source registered.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "messages/log_key_table.h"
#include "messages/message_module_cache.h"
#include "machine/machine.h"
#include "machine/registry_tree.h"
#include "win32/advapi32/registry.h"
#include "win32/kernel32/message_formatter.h"
#include "win32/kernel32/system_message_table.h"
#include "records/evt_struct.h"
#include "common/record_builder.h"

using evtkit::testing::AsRecord;
using evtkit::testing::BuildRecord;
using evtkit::testing::RecordSpec;

namespace {

// Renders built event records on one fixture machine and compares each text with what the
// machine's registry and modules give. Render packs a source, an event id and strings into record
// bytes and takes the text from a CEvtStruct over them; ExpectRenders runs a table of such cases.
// The global environment sets the machine folder once, before the first test. The log key table
// and the module cache are shared by the tests of the process, so a test that alters a cache entry
// has to put it back.
class MessagesMachine : public ::testing::Environment {
 public:
  void SetUp() override { evtkit::win32::SetLocalMachineFolder(MESSAGES_MACHINE_DIR); }
};
// The initializer exists for its side effect: it registers the environment before the tests run.
// GoogleTest owns the object from then on and deletes it itself.
const auto* const kMachine = ::testing::AddGlobalTestEnvironment(new MessagesMachine);

// The text is copied into the returned string because both the record and its bytes end with this
// call.
std::string Render(const std::string& source, DWORD eventId, std::vector<std::string> strings = {}) {
  RecordSpec spec;
  spec.source = source;
  spec.eventId = eventId;
  spec.strings = std::move(strings);
  auto bytes = BuildRecord(spec);
  CEvtStruct record(AsRecord(bytes));
  return record.GetTranslation();
}

// What GetTranslation gives when no text is found or the text is too long. It has no line end,
// unlike the message texts.
constexpr const char* kFallback = "Sorry - cannot translate this";

// A record of a source and event id, and the text it must render as.
struct RenderCase {
  const char* what;
  const char* source;
  DWORD eventId;
  std::string expected;
};

// All rows get the same strings. EXPECT_EQ lets the remaining rows run after a failure, and the
// row's description tells which one failed.
template <std::size_t N>
void ExpectRenders(const RenderCase (&cases)[N], const std::vector<std::string>& strings) {
  for (const auto& c : cases) EXPECT_EQ(Render(c.source, c.eventId, strings), c.expected) << c.what;
}

// The system message table's text for a code, as the formatter gives it.
std::string SystemText(DWORD code) {
  char buffer[1024];
  // No arguments are passed, so inserts have to stay as written. A code without a text gives
  // length 0 and thus an empty string.
  DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                                LANG_USER_DEFAULT, buffer, sizeof buffer, nullptr);
  return std::string(buffer, length);
}

}  // namespace

TEST(LogKeyTable, HoldsEveryLogInRegistryOrder) {
  CEvtStruct record;  // the first construction fills the table
  // Must hold before the fixed indexes 0 and 1 are used below.
  ASSERT_EQ(LogKeys().GetSize(), 2);
  CString value;
  EXPECT_TRUE(LogKeys().GetAt(0)->QueryValue("ParameterMessageFile", value, "ParametersOnly"));
  EXPECT_TRUE(LogKeys().GetAt(1)->QueryValue("EventMessageFile", value, "Two"));
}

TEST(Rendering, InsertionStringsGoIntoTheText) {
  // Id 200 is held by the second registered module alone, so the search has to go on past the
  // first one.
  EXPECT_EQ(Render("Two", 200, {"alpha", "beta"}), "Only the second module says alpha and beta.\r\n");
}

TEST(Rendering, TheModuleChoiceFollowsTheRegistry) {
  // With the single string x, %1 becomes x and %2, beyond the list, stays as written. The last two
  // rows share the low 16 bits 0x0065, and only the full 0xCFFF0065 finds a text.
  const RenderCase cases[] = {
      {"a source in two logs takes the first log's module", "DualSource", 100, "First module text about x.\r\n"},
      {"the first module holds the id", "Two", 100, "First module text about x.\r\n"},
      {"only the second module holds the id", "Two", 200, "Only the second module says x and %2.\r\n"},
      {"a trailing ';' adds no piece", "TrailingSemicolon", 200, kFallback},
      {"a module that cannot be loaded", "MissingModule", 100, kFallback},
      {"a source no log registers, unknown to the system table", "Nobody", 100, kFallback},
      {"a source no log registers, known to the system table", "Nobody", 2, SystemText(2)},
      {"a leading ';' asks the system table first", "LeadingSemicolon", 2, SystemText(2)},
      {"a leading ';' then the module", "LeadingSemicolon", 200, "Only the second module says x and %2.\r\n"},
      {"the id is looked up with its high bits", "NoParameters", 0xCFFF0065, "Error with all high bits set.\r\n"},
      {"the id's low bits alone do not match", "NoParameters", 0x65, kFallback},
  };
  ExpectRenders(cases, {"x"});
}

TEST(Rendering, ModulesAreCachedByTheirUnexpandedPath) {
  // Looking for id 200 goes through both modules of the source, which leaves both in the cache.
  Render("Two", 200, {"a", "b"});
  HMODULE first = nullptr, second = nullptr;
  EXPECT_TRUE(MessageModules().Lookup("%SystemRoot%\\system32\\first.dll", first));
  EXPECT_TRUE(MessageModules().Lookup("%SystemRoot%\\system32\\second.dll", second));
  EXPECT_NE(first, nullptr);
  EXPECT_NE(first, second);
  EXPECT_FALSE(MessageModules().Lookup("%SystemRoot%\\system32\\absent.dll", first));
}

TEST(Substitution, ParameterReferences) {
  // The two rows with id 300 differ in their source alone: %%7001 becomes "stopped" where a
  // parameter file is registered and stays where none is.
  const RenderCase cases[] = {
      {"a parameter between two words", "Two", 300, "The Spooler service entered the stopped state.\r\n"},
      {"no ParameterMessageFile: the text stays", "NoParameters", 300,
       "The Spooler service entered the %%7001 state.\r\n"},
      {"'%%' before a non-digit, '%%%%' and '%%' at the end stay", "Two", 301,
       "Percent signs: %%x, %%stopped and at the end %%\r\n"},
      {"a failed lookup keeps '%%', digits and letters", "Two", 302, "Unknown parameter %%7999abc here.\r\n"},
      {"a parameter text is not scanned again", "Two", 303, "Parameter with its own reference: kept as %%7001 is.\r\n"},
  };
  ExpectRenders(cases, {"Spooler", "%%7001"});
}

// The parameter flag is the outcome at the last log tried: the log that holds the source's
// EventMessageFile, or the last log of the table when none does. A ParameterMessageFile in an
// earlier log does not count. The system message table's text for code 193 begins with its
// insertion %1, here a parameter reference.
TEST(Substitution, ParametersOfAnUnregisteredMessageSourceStillApply) {
  const std::string systemText = SystemText(193);
  ASSERT_EQ(systemText.rfind("%1 ", 0), 0u) << systemText;
  const std::string rest = systemText.substr(2);
  const RenderCase cases[] = {
      {"no log has an EventMessageFile; the last log has the ParameterMessageFile", "ParametersInTheLastLog", 193,
       "stopped" + rest},
      {"no log has an EventMessageFile; only an earlier log has the ParameterMessageFile", "ParametersOnly", 193,
       "%%7001" + rest},
      {"the log with the EventMessageFile has no ParameterMessageFile; an earlier log has one",
       "ParametersInAnEarlierLog", 300, "The %%7001 service entered the running state.\r\n"},
  };
  ExpectRenders(cases, {"%%7001", "running"});
}

// With no machine at all, a source that no log names has no message: the built-in texts of the
// platform's own error codes never stand in for an event's message.
TEST(Rendering, WithNoMachineAnUnregisteredSourceHasNoMessage) {
  ASSERT_FALSE(SystemText(ERROR_FILE_NOT_FOUND).empty());
  ASSERT_EQ(Render("NotRegisteredAnywhere", ERROR_FILE_NOT_FOUND), SystemText(ERROR_FILE_NOT_FOUND));
  evtkit::win32::UseNoLocalMachine();
  const std::string bare = Render("NotRegisteredAnywhere", ERROR_FILE_NOT_FOUND);
  evtkit::win32::SetLocalMachineFolder(MESSAGES_MACHINE_DIR);
  EXPECT_EQ(bare, kFallback);
  EXPECT_EQ(Render("NotRegisteredAnywhere", ERROR_FILE_NOT_FOUND), SystemText(ERROR_FILE_NOT_FOUND));
}

// A machine copy whose system message modules are missing: the system table step finds nothing
// for a record, though the formatter still gives the platform's built-in texts of its own
// errors to a caller who asks the system table directly.
TEST(Rendering, WithoutTheMachinesSystemTableTheBuiltInTextsAreNoRecordsMessage) {
  ASSERT_EQ(Render("Nobody", ERROR_FILE_NOT_FOUND), SystemText(ERROR_FILE_NOT_FOUND));
  evtkit::win32::SetSystemMessageModulesOverride({std::string(MESSAGES_MACHINE_DIR) + "/absent/kernelbase.dll"});
  const std::string builtIn = SystemText(ERROR_FILE_NOT_FOUND);
  const std::string nobody = Render("Nobody", ERROR_FILE_NOT_FOUND);
  const std::string leading = Render("LeadingSemicolon", ERROR_FILE_NOT_FOUND);
  evtkit::win32::SetSystemMessageModulesOverride({});
  EXPECT_EQ(builtIn, *evtkit::win32::BuiltInSystemMessage(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(nobody, kFallback);
  EXPECT_EQ(leading, kFallback);
  EXPECT_NE(Render("Nobody", ERROR_FILE_NOT_FOUND), kFallback);
}

TEST(Rendering, AMessageLongerThan1023BytesFails) {
  // Message 304 adds 18 bytes to its string: 990 + 18 = 1008 fits, while 1010 + 18 = 1028 exceeds
  // 1023 and gives the fallback, not a cut text.
  EXPECT_EQ(Render("NoParameters", 304, {std::string(990, 'y')}).size(), 990 + 18u);
  EXPECT_EQ(Render("NoParameters", 304, {std::string(1010, 'y')}), kFallback);
}

TEST(Rendering, TheTextIsRenderedOnceAndSetTextsAreKept) {
  RecordSpec spec;
  spec.source = "Two";
  spec.eventId = 200;
  spec.strings = {"a", "b"};
  auto bytes = BuildRecord(spec);
  CEvtStruct record(AsRecord(bytes));
  const char* first = record.GetTranslation();
  // Compares pointers, not texts: a second rendering into a new buffer would be noticed.
  EXPECT_EQ(record.GetTranslation(), first);

  CEvtStruct preset(AsRecord(bytes));
  // An empty text counts as set, so it must not start a rendering.
  preset.SetTranslation("");
  EXPECT_STREQ(preset.GetTranslation(), "");
  preset.SetTranslation("given");
  EXPECT_STREQ(preset.GetTranslation(), "given");

  // Assigning a record without a text removes the target's, which renders again.
  CEvtStruct bare(AsRecord(bytes));
  // bare must not be asked for its text before this line, or it would have one to hand over.
  preset = bare;
  EXPECT_STREQ(preset.GetTranslation(), "Only the second module says a and b.\r\n");
}

TEST(Rendering, StringsThatLeaveTheRecordReadAsEmpty) {
  RecordSpec spec;
  spec.source = "Two";
  spec.eventId = 200;
  spec.strings = {"a", "b"};
  auto bytes = BuildRecord(spec);
  // Claim more strings than the record holds: the walk stays inside the record copy.
  WORD count = 40;
  // The count becomes 40 with two strings present. The message uses %1 and %2 only, so its text
  // must not change.
  std::memcpy(bytes.data() + offsetof(EVENTLOGRECORD, NumStrings), &count, 2);
  CEvtStruct record(AsRecord(bytes));
  EXPECT_EQ(std::string(record.GetTranslation()), "Only the second module says a and b.\r\n");
  // A record without strings still offers one entry, the text at its string offset (here the
  // padding before the closing length, so empty); %2 lies beyond the list and stays as written.
  EXPECT_EQ(Render("Two", 200), "Only the second module says  and %2.\r\n");
}

TEST(Rendering, TheModuleCacheIsFollowedWhenItsEntriesChange) {
  const char* const firstPath = "%SystemRoot%\\system32\\first.dll";
  const char* const secondPath = "%SystemRoot%\\system32\\second.dll";
  Render("Two", 200, {"x"});  // both modules in the cache
  HMODULE first = nullptr, second = nullptr;
  ASSERT_TRUE(MessageModules().Lookup(firstPath, first));
  ASSERT_TRUE(MessageModules().Lookup(secondPath, second));
  const std::string firstText = "First module text about x.\r\n";
  const std::string secondText = "Second module text about x.\r\n";
  const std::string secondOnly = "Only the second module says x and %2.\r\n";
  struct Step {
    const char* what;
    std::function<void()> change;
    std::string for100, for200;  // "NoParameters" registers second.dll alone
  };
  // The steps run in order and build on each other. With second.dll's entry pointing at first.dll,
  // id 100 gives the first module's text, and id 200, which first.dll lacks, gives the fallback.
  const Step steps[] = {
      {"as loaded", [] {}, secondText, secondOnly},
      {"the entry points at the other module (the count stays)", [&] { MessageModules().SetAt(secondPath, first); },
       firstText, kFallback},
      {"the entry is back", [&] { MessageModules().SetAt(secondPath, second); }, secondText, secondOnly},
      {"the entry is gone: the module loads again", [&] { MessageModules().RemoveKey(secondPath); }, secondText,
       secondOnly},
  };
  for (const Step& step : steps) {
    step.change();
    // The second round asks again with nothing changed, so an answer kept from the first round is
    // checked too.
    for (int round = 0; round < 2; ++round) {
      EXPECT_EQ(Render("NoParameters", 100, {"x"}), step.for100) << step.what;
      EXPECT_EQ(Render("NoParameters", 200, {"x"}), step.for200) << step.what;
    }
  }
  EXPECT_TRUE(MessageModules().Lookup(secondPath, second)) << "entered again after its load";
}

TEST(Rendering, AChangeOfASourceTakesEffectFromTheNextRecordOn) {
  const char* const logB = "SYSTEM\\CurrentControlSet\\Services\\EventLog\\LogB";
  const std::string first = "%SystemRoot%\\system32\\first.dll";
  const std::string second = "%SystemRoot%\\system32\\second.dll";
  const std::string absent = "%SystemRoot%\\system32\\absent.dll";
  HKEY log = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, logB, 0, KEY_ALL_ACCESS, &log), ERROR_SUCCESS);
  auto setModules = [&](const char* source, const std::string& files) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyA(log, source, &key), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(key, "EventMessageFile", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(files.c_str()),
                             static_cast<DWORD>(files.size() + 1)),
              ERROR_SUCCESS);
    RegCloseKey(key);
  };
  const std::string firstText = "First module text about x.\r\n";
  const std::string secondText = "Second module text about x.\r\n";
  struct Step {
    const char* what;
    std::function<void()> change;
    const char* source;
    std::string expected;
  };
  const Step steps[] = {
      {"as registered", [] {}, "NoParameters", secondText},
      {"another module", [&] { setModules("NoParameters", first); }, "NoParameters", firstText},
      {"a module that cannot load, then one that holds the text", [&] { setModules("NoParameters", absent + ";" + second); },
       "NoParameters", secondText},
      {"only a module that cannot load", [&] { setModules("NoParameters", absent); }, "NoParameters", kFallback},
      {"back as registered", [&] { setModules("NoParameters", second); }, "NoParameters", secondText},
      {"a source no log registers yet", [] {}, "Later", kFallback},
      {"the source registered", [&] { setModules("Later", first); }, "Later", firstText},
  };
  for (const Step& step : steps) {
    step.change();
    for (int record = 0; record < 2; ++record) EXPECT_EQ(Render(step.source, 100, {"x"}), step.expected) << step.what;
  }
  RegCloseKey(log);
  // The registry as the other cases expect it.
  auto& tree = evtkit::win32::LocalMachine().Registry();
  tree.RemoveSubkey(*tree.FindKey(tree.Root(), logB), "Later");
  EXPECT_EQ(Render("Later", 100, {"x"}), kFallback);
}

TEST(Rendering, RecordsOfTheSameSourcesRenderOnSeveralThreadsAtOnce) {
  const RenderCase cases[] = {
      {"the first module", "Two", 100, "First module text about x.\r\n"},
      {"the second module", "Two", 200, "Only the second module says x and %2.\r\n"},
      {"another source", "NoParameters", 100, "Second module text about x.\r\n"},
      {"a source in two logs", "DualSource", 100, "First module text about x.\r\n"},
  };
  for (const auto& c : cases) ASSERT_EQ(Render(c.source, c.eventId, {"x"}), c.expected) << c.what;  // modules loaded
  std::vector<std::thread> threads;
  std::vector<int> wrong(4, 0);
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < 300; ++round) {
        const RenderCase& c = cases[(round + t) % 4];
        if (Render(c.source, c.eventId, {"x"}) != c.expected) ++wrong[t];
      }
    });
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < 4; ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
}

TEST(Rendering, InsertionStringsInAnyOrder) {
  std::vector<std::string> strings;
  // Each string carries its own position, so the output shows which insert was taken.
  for (int i = 1; i <= 120; ++i) strings.push_back("s" + std::to_string(i));
  EXPECT_EQ(Render("NoParameters", 305, strings), "Far inserts first: s99, then near ones: s10 s1, and one beyond: s3.\r\n");
  // With two strings %10 stays as written, which shows that both digits are read as one number; %1
  // followed by 0 would give "a0".
  EXPECT_EQ(Render("NoParameters", 305, {"a", "b"}), "Far inserts first: %99, then near ones: %10 a, and one beyond: %3.\r\n");
}
