// A triage copy holds the hives and logs of a machine but not the message modules its registry
// names. Such a module is looked for once, not for every record: the copy remembers it missing
// while its machine generation stands, and a change to a folder the lookup read (its
// modification time or identity), seen when a read of a log begins, raises the generation. A
// module that appears is thus found from the next read on, never in the middle of one.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "classlib/cprogressctrl.h"
#include "common/record_builder.h"
#include "common/temp_folder.h"
#include "machine/machine.h"
#include "messages/event_message.h"
#include "records/evt_struct.h"
#include "sources/evt_src.h"
#include "writers/evt_file_writer.h"

using evtkit::testing::AsRecord;
using evtkit::testing::BuildRecord;
using evtkit::testing::RecordSpec;
using evtkit::win32::LocalMachine;
using evtkit::win32::MachineGeneration;
using evtkit::win32::SetLocalMachineFolder;

namespace fs = std::filesystem;

namespace {

constexpr const char* kFallback = "Sorry - cannot translate this";
const std::string kSecondText = "Second module text about x.\r\n";
constexpr unsigned kRecords = 12;

// What the read's callback does after each record (a plain function: the source calls it).
std::function<void()> g_afterRecord;
void AfterRecord(CObject*) {
  if (g_afterRecord) g_afterRecord();
}

// A copy of the messages machine, with the log Triage of records of the source MissingModule,
// whose module absent.dll the copy lacks. Its folders carry times of the past, each its own, so
// that every change the tests make shows in them however quickly it follows.
class ModuleLookupMemory : public ::testing::Test {
 protected:
  void SetUp() override {
    machine_ = folder_.Path() / "copy";
    fs::copy(MESSAGES_MACHINE_DIR, machine_, fs::copy_options::recursive);
    windows_ = machine_ / "WINDOWS";
    system32_ = windows_ / "system32";
    std::vector<evtkit::win32::DecodedLogRecord> records(kRecords);
    for (unsigned i = 0; i < kRecords; ++i) {
      records[i].recordNumber = i + 1;
      records[i].timeGenerated = records[i].timeWritten = 1100000000u + i;
      records[i].eventId = 100;
      records[i].eventType = 4;
      records[i].sourceName = u"MissingModule";
      records[i].computerName = u"TRIAGE";
      records[i].strings = {u"x"};
    }
    evtkit::win32::WriteEvtFile(system32_ / "config" / "Triage.evt", evtkit::win32::BuildEvtFile(records));
    int hours = 10;
    for (const fs::path& folder : {machine_, windows_, system32_, system32_ / "config"}) Back(folder, hours--);
    SetLocalMachineFolder(machine_);
  }
  void TearDown() override {
    g_afterRecord = nullptr;
    SetLocalMachineFolder(MESSAGES_MACHINE_DIR);
  }

  // The texts of the log's records, read whole as a host reads it.
  std::vector<std::string> ReadTexts() {
    CEvtSrc source(CString(""), CString("Triage"));
    EXPECT_EQ(source.OpenLog(), 0u);
    CProgressCtrl progress;
    EXPECT_TRUE(source.ReadLog(AfterRecord, progress));
    std::vector<std::string> texts;
    POSITION position;
    source.GetOldestEventPosition(position);
    CEvtStruct* record = nullptr;
    while (source.GetEvent(record, position)) texts.push_back(record->GetTranslation());
    EXPECT_EQ(texts.size(), kRecords);
    return texts;
  }
  static std::vector<std::string> All(const std::string& text) { return std::vector<std::string>(kRecords, text); }

  void AddModule() { fs::copy_file(system32_ / "second.dll", system32_ / "absent.dll"); }
  // Puts a folder's time `hours` into the past.
  static void Back(const fs::path& folder, int hours) {
    fs::last_write_time(folder, fs::file_time_type::clock::now() - std::chrono::hours(hours));
  }
  // Moves a folder's time by a second, its listing as it is.
  static void Touch(const fs::path& folder) {
    fs::last_write_time(folder, fs::last_write_time(folder) + std::chrono::seconds(1));
  }

  evtkit::test::TempFolder folder_;
  fs::path machine_, windows_, system32_;
};

}  // namespace

TEST_F(ModuleLookupMemory, AModuleThatAppearsIsFoundFromTheNextReadOnNeverInTheMiddleOfOne) {
  bool added = false;
  g_afterRecord = [&] {
    if (!added) AddModule();
    added = true;
  };
  EXPECT_EQ(ReadTexts(), All(kFallback)) << "the module put in place after the first record";
  g_afterRecord = nullptr;
  EXPECT_EQ(ReadTexts(), All(kSecondText));

  // Removed: the module loaded stays loaded (the cache keeps what it loaded); a path text that
  // never loaded it finds it gone once its folder's change is seen.
  fs::remove(system32_ / "absent.dll");
  Touch(system32_);
  EXPECT_EQ(ReadTexts(), All(kSecondText));
  RecordSpec spec;
  spec.source = "MissingModule";
  spec.eventId = 100;
  spec.strings = {"x"};
  const std::vector<std::uint8_t> bytes = BuildRecord(spec);
  CString text;
  EXPECT_EQ(FormatEventMessage(AsRecord(bytes), 100, text, CString("%windir%\\system32\\absent.dll")), 0);
  EXPECT_EQ(FormatEventMessage(AsRecord(bytes), 100, text, CString("%SystemRoot%\\system32\\absent.dll")), 1);
  EXPECT_EQ(std::string(text.GetString()), kSecondText);
}

TEST_F(ModuleLookupMemory, AMissingModuleIsNotLookedForAgainUntilAFolderOfItsPathChanges) {
  EXPECT_EQ(ReadTexts(), All(kFallback));
  // In place, but the folder's time put back: the copy still knows the module missing (a
  // search would find it).
  const auto time = fs::last_write_time(system32_);
  AddModule();
  fs::last_write_time(system32_, time);
  EXPECT_EQ(ReadTexts(), All(kFallback)) << "looked for again though no folder changed";
  Touch(system32_);
  EXPECT_EQ(ReadTexts(), All(kSecondText));
}

// Each change to the copy, and whether a module lookup's folders saw it: the machine's
// generation rises at the next check when they did, and stays when they did not. (A folder
// changed just now would count as changed at every check for two seconds: the times changed
// are put into the past.)
TEST_F(ModuleLookupMemory, AChangeToAFolderOfAModulePathRaisesTheGeneration) {
  const auto lookUp = [&] { EXPECT_EQ(ReadTexts(), All(kFallback)); };
  const struct {
    const char* what;
    std::function<void()> change;
    bool rises;
  } steps[] = {
      {"nothing changed", [] {}, false},
      {"a file in a folder that no module path reads", [&] { std::ofstream(system32_ / "config" / "notes.txt") << "x"; },
       false},
      {"another file in the module's folder, its time put back",
       [&] {
         const auto time = fs::last_write_time(system32_);
         std::ofstream(system32_ / "unrelated.dat") << "x";
         fs::last_write_time(system32_, time);
       },
       false},
      {"the module folder's time", [&] { Touch(system32_); }, true},
      {"a file in the system root",
       [&] {
         std::ofstream(windows_ / "setup.log") << "x";
         Back(windows_, 5);
       },
       true},
      {"a file in the machine's folder", [&] { Touch(machine_); }, true},
      {"the module folder replaced by a copy of the same time",
       [&] {
         const auto time = fs::last_write_time(system32_), rootTime = fs::last_write_time(windows_);
         fs::rename(system32_, windows_ / "system32.old");
         fs::copy(windows_ / "system32.old", system32_, fs::copy_options::recursive);
         fs::remove_all(windows_ / "system32.old");
         fs::last_write_time(system32_, time);
         fs::last_write_time(windows_, rootTime);
       },
       true},
      {"nothing changed since", [] {}, false},
  };
  const evtkit::win32::Machine& machine = LocalMachine();
  lookUp();
  for (const auto& step : steps) {
    step.change();
    const std::uint64_t before = MachineGeneration(machine);
    EXPECT_EQ(machine.CheckModuleFolders(), step.rises) << step.what;
    EXPECT_EQ(MachineGeneration(machine) != before, step.rises) << step.what;
    lookUp();  // notes the folders again after a rise
  }
  // Opening a log checks them.
  Touch(system32_);
  const std::uint64_t before = MachineGeneration(machine);
  lookUp();
  EXPECT_NE(MachineGeneration(machine), before) << "the read's open saw the change";
}
