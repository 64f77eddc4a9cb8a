// Each sample machine, whole and as a triage copy (its hives and logs without any of its
// modules), renders every record of every log as the steps without any memory of module
// lookups render it: the first read, which fills that memory, and a later one, which answers
// from it, give the same texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "classlib/cprogressctrl.h"
#include "common/temp_folder.h"
#include "machine/machine.h"
#include "records/evt_struct.h"
#include "sources/evt_src.h"
#include "support/text_case.h"
#include "win32/kernel32/module_paths.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kFallback = "Sorry - cannot translate this";

void IgnoreRecord(CObject*) {}

// The texts of every record of every log of the local machine that opens, each log's after its
// name.
std::vector<std::string> RenderAll() {
  std::vector<std::string> texts;
  for (const std::string& log : evtkit::win32::LocalMachine().SubkeyNames("SYSTEM\\CurrentControlSet\\Services\\EventLog")) {
    CEvtSrc source(CString(""), CString(log.c_str()));
    if (source.OpenLog() != 0) continue;
    CProgressCtrl progress;
    EXPECT_TRUE(source.ReadLog(IgnoreRecord, progress)) << log;
    texts.push_back("== " + log);
    POSITION position;
    source.GetOldestEventPosition(position);
    CEvtStruct* record = nullptr;
    while (source.GetEvent(record, position)) texts.push_back(record->GetTranslation());
  }
  return texts;
}

// A copy of a machine without its modules and their language files.
void CopyWithoutModules(const fs::path& machine, const fs::path& copy) {
  fs::copy(machine, copy, fs::copy_options::recursive);
  std::vector<fs::path> modules;
  for (const auto& entry : fs::recursive_directory_iterator(copy)) {
    const std::string extension = entry.path().extension().string();
    if (entry.is_regular_file() && (evtkit::win32::EqualsNoCase(extension, ".dll") || evtkit::win32::EqualsNoCase(extension, ".mui")))
      modules.push_back(entry.path());
  }
  for (const fs::path& module : modules) fs::remove(module);
}

}  // namespace

TEST(TriageCopy, EachSampleMachineWholeAndWithoutModulesRendersAsWithoutMemory) {
  const fs::path machines[] = {EVTKIT_SAMPLE_MACHINE_DIR, fs::path(EVTKIT_SAMPLE_SERVERS_DIR) / "HISTSRV01",
                               fs::path(EVTKIT_SAMPLE_SERVERS_DIR) / "WIN10SRV"};
  evtkit::test::TempFolder folder("copies");
  for (const fs::path& machine : machines) {
    const fs::path copy = folder.Path() / machine.filename();
    CopyWithoutModules(machine, copy);
    for (const fs::path& read : {machine, copy}) {
      evtkit::win32::SetLocalMachineFolder(read);
      const std::vector<std::string> first = RenderAll();
      const std::vector<std::string> again = RenderAll();
      evtkit::win32::SetModuleLookupMemory(false);
      const std::vector<std::string> withoutMemory = RenderAll();
      evtkit::win32::SetModuleLookupMemory(true);
      EXPECT_GT(withoutMemory.size(), 2u) << read;
      EXPECT_EQ(first, withoutMemory) << read;
      EXPECT_EQ(again, withoutMemory) << read;
      if (read == copy) {
        EXPECT_NE(std::find(withoutMemory.begin(), withoutMemory.end(), kFallback), withoutMemory.end())
            << read << ": a copy without modules that renders every record";
      }
    }
  }
  evtkit::win32::SetLocalMachineFolder({});
}
