// Every input that fuzzing found faulty (regressions/<target>/) and every seed of the fuzz
// corpora, through the reader of its fuzz target: each must end in the reader's own error or
// fallback, with no fault under the sanitizers.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "readers/readers.h"

namespace {

namespace fs = std::filesystem;
using Reader = void (*)(evtkit::fuzz::Input);

const std::map<std::string, Reader>& Readers() {
  static const std::map<std::string, Reader> readers = {
      {"evt_file", evtkit::fuzz::ReadEvtFile},
      {"evtx_file", evtkit::fuzz::ReadEvtxFile},
      {"pe_image", evtkit::fuzz::ReadPeImage},
      {"message_module", evtkit::fuzz::ReadMessageModule},
      {"message_table", evtkit::fuzz::ReadMessageTable},
      {"wevt_manifest", evtkit::fuzz::ReadWevtManifest},
      {"format_message", evtkit::fuzz::ReadFormatMessage},
      {"reg_file", evtkit::fuzz::ReadRegFile},
      {"hive_file", evtkit::fuzz::ReadHiveFile},
      {"archive", evtkit::fuzz::ReadArchive},
      {"event_log_service", evtkit::fuzz::ReadEventLogService},
      {"event_record", evtkit::fuzz::ReadEventRecord},
      {"source_archive", evtkit::fuzz::ReadSourceArchive},
      {"carve", evtkit::fuzz::ReadCarvedBytes},
      {"disk_image", evtkit::fuzz::ReadDiskImage},
      {"environment", evtkit::fuzz::ReadEnvironment},
      {"machine_paths", evtkit::fuzz::ReadMachinePaths},
  };
  return readers;
}

std::vector<std::uint8_t> ReadBytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Runs every file below root/<target>/; returns how many there were.
std::size_t ReplayFolder(const fs::path& root) {
  std::size_t count = 0;
  if (!fs::is_directory(root)) return 0;
  for (const auto& folder : fs::directory_iterator(root)) {
    if (!folder.is_directory()) continue;
    const auto reader = Readers().find(folder.path().filename().string());
    EXPECT_NE(reader, Readers().end()) << "no reader for " << folder.path();
    if (reader == Readers().end()) continue;
    for (const auto& file : fs::directory_iterator(folder.path())) {
      SCOPED_TRACE(file.path().string());
      const std::vector<std::uint8_t> bytes = ReadBytes(file.path());
      reader->second(evtkit::fuzz::Input(bytes.data(), bytes.size()));
      ++count;
    }
  }
  return count;
}

TEST(FuzzRegressions, EveryInputFoundByFuzzingReadsWithoutFault) {
  EXPECT_GT(ReplayFolder(MALFORMED_REGRESSIONS_DIR), 0u);
}

TEST(FuzzRegressions, EverySeedReadsWithoutFault) {
  EXPECT_GT(ReplayFolder(FUZZ_CORPUS_DIR), 0u);
}

}  // namespace
