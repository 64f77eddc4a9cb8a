// Links in a machine folder: those inside are followed, those that lead out refused with a
// warning naming them, unless --follow-links asks to follow them.
#include <gtest/gtest.h>

#include <filesystem>

#include "command_runner.h"
#include "json_lines.h"
#include "common/temp_folder.h"
#include "writers/evt_file_writer.h"

namespace fs = std::filesystem;
using evtkit::testing::JsonLines;
using evtkit::testing::RunEvtkit;

namespace {

void WriteLog(const fs::path& file, unsigned count) {
  std::vector<evtkit::win32::DecodedLogRecord> records(count);
  for (unsigned i = 0; i < count; ++i) {
    records[i].recordNumber = 10 + i;
    records[i].sourceName = u"EventLog";
    records[i].computerName = u"WKS01";
  }
  fs::create_directories(file.parent_path());
  evtkit::win32::WriteEvtFile(file, evtkit::win32::BuildEvtFile(records));
}

}  // namespace

TEST(MachineLinksCommand, ReadsThroughLinksInsideAndRefusesThoseThatLeadOut) {
  evtkit::test::TempFolder outside("outside");
  WriteLog(outside / "SysEvent.Evt", 3);
  evtkit::test::TempFolder machine("machine");
  const fs::path config = machine / "WINNT" / "System32" / "config";
  fs::create_directories(config);
  WriteLog(machine / "copies" / "app.evt", 2);
  fs::create_symlink("../../../copies/app.evt", config / "AppEvent.Evt");
  fs::create_symlink(outside / "SysEvent.Evt", config / "SysEvent.Evt");
  const std::string run = "--machine '" + machine.Path().string() + "' ";

  auto inside = RunEvtkit(run + "read Application --format json");
  EXPECT_EQ(inside.exitCode, 0) << inside.err;
  EXPECT_EQ(JsonLines(inside.out).size(), 2u);

  auto out = RunEvtkit(run + "read System --format json");
  EXPECT_EQ(out.exitCode, 1);
  EXPECT_TRUE(out.out.empty()) << "nothing of the file outside is read";
  EXPECT_NE(out.err.find("symbolic link " + (config / "SysEvent.Evt").string() + " leads to " +
                         (outside / "SysEvent.Evt").string() + ", outside the machine folder"),
            std::string::npos)
      << out.err;

  // A log found only by its file in winevt\Logs, linked out, is no log of the machine.
  fs::create_directories(machine / "WINNT" / "System32" / "winevt" / "Logs");
  fs::create_symlink(outside / "SysEvent.Evt", machine / "WINNT" / "System32" / "winevt" / "Logs" / "Linked.evtx");
  auto linked = RunEvtkit(run + "read Linked --format json");
  EXPECT_EQ(linked.exitCode, 1);
  EXPECT_TRUE(linked.out.empty()) << "nothing of the file outside is read";

  auto followed = RunEvtkit("--follow-links " + run + "read System --format json");
  EXPECT_EQ(followed.exitCode, 0) << followed.err;
  EXPECT_EQ(JsonLines(followed.out).size(), 3u);
  auto followedLinked = RunEvtkit("--follow-links " + run + "read Linked --format json");
  EXPECT_EQ(followedLinked.exitCode, 0) << followedLinked.err;
  EXPECT_EQ(JsonLines(followedLinked.out).size(), 3u);
}
