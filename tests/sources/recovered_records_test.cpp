// A host asks for the records outside a log's live ones, and for those a scan of any file finds,
// through the library's own interface.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "common/temp_folder.h"
#include "machine/machine.h"
#include "sources/evt_src.h"
#include "sources/recovered_records.h"

namespace fs = std::filesystem;

namespace {

// A real log of a Windows 10 machine whose chunks hold records outside the live ones.
fs::path SampleLog() { return fs::path(EVTKIT_SHARED_SAMPLES_DIR) / "evtx" / "2-vss_7-System.evtx"; }

std::vector<char> Bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

TEST(RecoveredRecords, ALogsSlackRecordsComeWithWhereTheyWereFound) {
  if (!fs::exists(SampleLog())) GTEST_SKIP() << "no sample log " << SampleLog();
  const evtkit::test::TempFolder folder("recovered");
  const fs::path logs = folder / "Windows" / "System32" / "winevt" / "Logs";
  fs::create_directories(logs);
  fs::copy_file(SampleLog(), logs / "System.evtx");
  evtkit::win32::SetLocalMachineFolder(folder.Path());

  evtkit::sources::RecoveredEventRecords found;
  std::uint32_t error = 0;
  std::string problem;
  ASSERT_TRUE(evtkit::sources::ReadRecoveredRecords("", "System", found, error, problem)) << problem;
  ASSERT_FALSE(found.records.empty());
  std::uint64_t last = 0;
  for (const auto& record : found.records) {
    EXPECT_EQ(record.provenance, "slack");
    EXPECT_EQ(fs::path(record.file).filename(), "System.evtx");
    EXPECT_GE(record.offset, last) << "in the order of their offsets";
    last = record.offset;
    EXPECT_NE(record.checksumsHeld, -1) << "an .evtx record says whether its chunk's checksums held";
    ASSERT_TRUE(record.record);
    EXPECT_NE(record.record->GetRecordNumber(), 0u);
    EXPECT_NE(record.record->GetTranslation(), nullptr);
  }

  found = {};
  EXPECT_FALSE(evtkit::sources::ReadRecoveredRecords("", "NoSuchLog", found, error, problem));
  EXPECT_EQ(error, 2u);
  EXPECT_NE(problem.find("NoSuchLog"), std::string::npos) << problem;
  evtkit::win32::SetLocalMachineFolder({});
}

TEST(RecoveredRecords, ACarveFindsALogEmbeddedAmongOtherBytes) {
  if (!fs::exists(SampleLog())) GTEST_SKIP() << "no sample log " << SampleLog();
  const evtkit::test::TempFolder folder("carved");
  std::vector<char> image(4099);
  std::mt19937 random(7);
  for (char& byte : image) byte = static_cast<char>(random());
  const std::vector<char> log = Bytes(SampleLog());
  image.insert(image.end(), log.begin(), log.end());
  const fs::path path = folder / "unallocated.bin";
  std::ofstream(path, std::ios::binary).write(image.data(), static_cast<std::streamsize>(image.size()));

  evtkit::sources::RecoveredEventRecords found;
  std::string problem;
  ASSERT_TRUE(evtkit::sources::CarveRecords(path.string(), found, problem)) << problem;
  ASSERT_GT(found.records.size(), 100u);
  for (const auto& record : found.records) {
    EXPECT_EQ(record.provenance, "carved");
    EXPECT_GE(record.offset, 4099u) << "nothing in the random bytes before the log";
  }

  EXPECT_FALSE(evtkit::sources::CarveRecords((folder / "absent").string(), found, problem));
  EXPECT_NE(problem.find("absent"), std::string::npos) << problem;
}
