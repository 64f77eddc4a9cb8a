// `evtkit read --recovered` and `evtkit gaps`: on logs made by our writers (a cleared Security
// log with a break in its numbers and a time going backwards, an .evtx log cleared on Vista and
// later, a ring whose free space still holds the records it overwrote) and on the real .evtx
// logs in ../shared/samples/evtx.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "command_runner.h"
#include "json_lines.h"
#include "common/evtx_test_support.h"
#include "common/temp_folder.h"
#include "writers/evt_file_writer.h"
#include "writers/evtx_writer.h"

namespace fs = std::filesystem;
namespace evtx = evtkit::win32::evtx;
using evtkit::testing::JsonLines;
using evtkit::testing::RunEvtkit;
using nlohmann::json;

namespace {

constexpr std::uint32_t kBaseTime = 1136171045;  // 2006-01-02T03:04:05Z

evtkit::win32::DecodedLogRecord EvtRecord(DWORD number, DWORD secondsWritten, DWORD eventId, std::u16string source) {
  evtkit::win32::DecodedLogRecord record;
  record.recordNumber = number;
  record.timeGenerated = kBaseTime + secondsWritten;
  record.timeWritten = kBaseTime + secondsWritten;
  record.eventId = eventId;
  record.eventType = EVENTLOG_AUDIT_SUCCESS;
  record.sourceName = std::move(source);
  record.computerName = u"WKS01";
  record.strings = {u"record " + std::u16string(1, char16_t(u'0' + number % 10))};
  return record;
}

// A ring of records 1 to 8 whose newest records overwrote nothing yet, but whose header says
// the log begins at record 4: records 1 to 3 lie in its free space, before the oldest.
evtkit::win32::EvtImage RingWithOverwrittenRecords() {
  std::vector<evtkit::win32::DecodedLogRecord> all;
  for (DWORD number = 1; number <= 8; ++number) all.push_back(EvtRecord(number, number * 10, 528, u"Security"));
  evtkit::win32::EvtFileLayout layout;
  layout.fileSize = 0x10000;
  const auto whole = evtkit::win32::BuildEvtFile(all, layout);
  layout.startOffset = whole.recordOffsets[3];
  auto live = evtkit::win32::BuildEvtFile(std::vector(all.begin() + 3, all.end()), layout);
  std::copy(whole.bytes.begin() + 0x30, whole.bytes.begin() + whole.recordOffsets[3], live.bytes.begin() + 0x30);
  return live;
}

class RecoveredCommands : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = std::make_unique<evtkit::test::TempFolder>("recovered-commands");
    // Cleared (517) at record 1; 4 and 5 are missing; 7 was written before 6.
    evtkit::win32::WriteEvtFile(Path("SecEvent.Evt"),
                                evtkit::win32::BuildEvtFile({EvtRecord(1, 0, 517, u"Security"),
                                                             EvtRecord(2, 10, 528, u"Security"),
                                                             EvtRecord(3, 20, 528, u"Security"),
                                                             EvtRecord(6, 30, 528, u"Security"),
                                                             EvtRecord(7, 25, 538, u"Security")}));
    evtkit::win32::WriteEvtFile(Path("ring.evt"), RingWithOverwrittenRecords());
    // Vista and later: 1102 in Security, 104 in System, from the event log's own provider.
    evtx::Writer writer;
    for (std::uint64_t id : {1, 2, 3, 9, 10}) {
      evtx::EventDescription event = evtx_test::ServiceEvent(id);
      if (id == 1 || id == 9) {
        event.providerName = u"Microsoft-Windows-Eventlog";
        event.eventSourceName.clear();
        event.eventId = id == 1 ? 1102 : 104;
        event.qualifiers.reset();
      }
      writer.Add(event);
    }
    evtx_test::WriteBytesTo(Path("cleared.evtx"), writer.Bytes());
  }
  static void TearDownTestSuite() { folder_.reset(); }
  static fs::path Path(const std::string& name) { return folder_->Path() / name; }
  static std::string File(const std::string& name) { return "--file '" + Path(name).string() + "'"; }
  static std::unique_ptr<evtkit::test::TempFolder> folder_;
};
std::unique_ptr<evtkit::test::TempFolder> RecoveredCommands::folder_;

TEST_F(RecoveredCommands, GapsReportsBreaksTimesGoingBackAndTheClearedEvent) {
  const auto result = RunEvtkit("gaps " + File("SecEvent.Evt"));
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out, "log " + Path("SecEvent.Evt").string() +
                            ": 5 records, numbers #1 to #7\n"
                            "  break: 2 records missing between #3 and #6\n"
                            "  time written goes backwards: #7 written 2006-01-02T03:04:30Z, after #6 written "
                            "2006-01-02T03:04:35Z\n"
                            "  log cleared: #1 2006-01-02T03:04:05Z Security 517\n");

  const auto asJson = RunEvtkit("gaps --format json " + File("SecEvent.Evt"));
  ASSERT_EQ(asJson.exitCode, 0) << asJson.err;
  const auto lines = JsonLines(asJson.out);
  ASSERT_EQ(lines.size(), 1u);
  const json& gaps = lines[0];
  EXPECT_EQ(gaps["records"], 5);
  EXPECT_EQ(gaps["oldest_record"], 1);
  EXPECT_EQ(gaps["newest_record"], 7);
  EXPECT_EQ(gaps["breaks"], json::parse(R"([{"previous_record":3,"next_record":6,"missing":2}])"));
  EXPECT_EQ(gaps["time_reversals"],
            json::parse(R"([{"record":7,"time_written":"2006-01-02T03:04:30Z","previous_record":6,)"
                        R"("previous_time_written":"2006-01-02T03:04:35Z"}])"));
  EXPECT_EQ(gaps["cleared"], json::parse(R"([{"record":1,"time_generated":"2006-01-02T03:04:05Z","event_code":517,)"
                                         R"("source":"Security","provenance":"live"}])"));
  EXPECT_FALSE(gaps.contains("recovered"));
}

TEST_F(RecoveredCommands, GapsFindsTheClearedEventsOfVistaAndLater) {
  const auto result = RunEvtkit("gaps --format json " + File("cleared.evtx") + " " + File("SecEvent.Evt"));
  ASSERT_EQ(result.exitCode, 0) << result.err;
  const auto lines = JsonLines(result.out);
  ASSERT_EQ(lines.size(), 2u);  // a line for each log, in the order given
  EXPECT_EQ(lines[0]["log"], Path("cleared.evtx").string());
  EXPECT_EQ(lines[1]["log"], Path("SecEvent.Evt").string());
  const json& gaps = lines[0];
  EXPECT_EQ(gaps["breaks"], json::parse(R"([{"previous_record":3,"next_record":9,"missing":5}])"));
  ASSERT_EQ(gaps["cleared"].size(), 2u);
  EXPECT_EQ(gaps["cleared"][0]["event_code"], 1102);
  EXPECT_EQ(gaps["cleared"][0]["record"], 1);
  EXPECT_EQ(gaps["cleared"][0]["source"], "Microsoft-Windows-Eventlog");
  EXPECT_EQ(gaps["cleared"][1]["event_code"], 104);
  EXPECT_EQ(gaps["cleared"][1]["record"], 9);
  EXPECT_TRUE(gaps["time_reversals"].empty());
}

TEST_F(RecoveredCommands, GapsSaysWhenALogHasNothingToReportAndFailsForAMissingFile) {
  const auto ring = RunEvtkit("gaps " + File("ring.evt"));
  ASSERT_EQ(ring.exitCode, 0) << ring.err;
  EXPECT_EQ(ring.out, "log " + Path("ring.evt").string() +
                          ": 5 records, numbers #4 to #8\n"
                          "  no break in the record numbers, no time going backwards, no log-cleared event\n");
  const auto missing = RunEvtkit("gaps " + File("none.evt"));
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_NE(missing.err.find("none.evt"), std::string::npos) << missing.err;
}

// The records of a read, with the recovered ones after the live ones in the order of their
// offsets; whatever the readers recover of the ring, they are the records it overwrote.
TEST_F(RecoveredCommands, ReadRecoveredPrintsTheLiveRecordsFirstThenTheRecoveredInOffsetOrder) {
  const auto plain = RunEvtkit("read --format json " + File("ring.evt"));
  ASSERT_EQ(plain.exitCode, 0) << plain.err;
  for (const auto& line : JsonLines(plain.out)) EXPECT_FALSE(line.contains("provenance")) << line;

  const auto result = RunEvtkit("read --recovered --format json " + File("ring.evt"));
  ASSERT_EQ(result.exitCode, 0) << result.err;
  const auto lines = JsonLines(result.out);
  ASSERT_GE(lines.size(), 5u);
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(lines[i]["record_number"], 4 + i);
    EXPECT_EQ(lines[i]["provenance"], "live");
    EXPECT_FALSE(lines[i].contains("provenance_offset"));
  }
  std::uint64_t lastOffset = 0;
  for (std::size_t i = 5; i < lines.size(); ++i) {
    SCOPED_TRACE(lines[i].dump());
    EXPECT_EQ(lines[i]["provenance"], "slack");
    EXPECT_EQ(lines[i]["provenance_file"], Path("ring.evt").string());
    EXPECT_FALSE(lines[i].contains("checksums_held"));
    EXPECT_LT(lines[i]["record_number"].get<int>(), 4);
    EXPECT_GE(lines[i]["provenance_offset"].get<std::uint64_t>(), lastOffset);
    lastOffset = lines[i]["provenance_offset"].get<std::uint64_t>();
  }

  // Newest first reverses the whole output; the filters choose among recovered records too.
  const auto reversed = RunEvtkit("read --recovered --newest-first --format json " + File("ring.evt"));
  ASSERT_EQ(reversed.exitCode, 0) << reversed.err;
  auto backwards = JsonLines(reversed.out);
  std::reverse(backwards.begin(), backwards.end());
  EXPECT_EQ(backwards, lines);
  const auto chosen = RunEvtkit("read --recovered --record 2-5 --format json " + File("ring.evt"));
  ASSERT_EQ(chosen.exitCode, 0) << chosen.err;
  for (const auto& line : JsonLines(chosen.out)) {
    EXPECT_GE(line["record_number"].get<int>(), 2) << line;
    EXPECT_LE(line["record_number"].get<int>(), 5) << line;
  }

  // The text of a live record is as a read without --recovered prints it.
  const auto text = RunEvtkit("read --recovered " + File("ring.evt"));
  const auto plainText = RunEvtkit("read " + File("ring.evt"));
  ASSERT_EQ(text.exitCode, 0) << text.err;
  EXPECT_EQ(text.out.substr(0, plainText.out.size()), plainText.out);
  const std::string rest = text.out.substr(plainText.out.size());
  std::size_t provenanceLines = 0;
  for (std::size_t at = rest.find("    provenance: slack ring.evt offset 0x"); at != std::string::npos;
       at = rest.find("    provenance: slack ring.evt offset 0x", at + 1))
    ++provenanceLines;
  EXPECT_EQ(provenanceLines, lines.size() - 5);
}

// Merged by time: every live record first, merged, then the recovered ones of each log in the
// order the logs were given, each log's in the order of their offsets.
TEST_F(RecoveredCommands, ReadRecoveredSortedByTimePrintsTheRecoveredAfterTheMerge) {
  const auto result =
      RunEvtkit("read --recovered --sort time --format json " + File("SecEvent.Evt") + " " + File("ring.evt"));
  ASSERT_EQ(result.exitCode, 0) << result.err;
  const auto lines = JsonLines(result.out);
  ASSERT_GE(lines.size(), 10u);
  // (Each log keeps its own order in the merge: SecEvent.Evt's #7 was written before its #6.)
  for (std::size_t i = 0; i < 10; ++i) EXPECT_EQ(lines[i]["provenance"], "live") << lines[i];
  EXPECT_EQ(lines[0]["record_number"], 1);
  EXPECT_EQ(lines[9]["record_number"], 8);
  const std::vector<std::string> order = {Path("SecEvent.Evt").string(), Path("ring.evt").string()};
  std::size_t file = 0;
  std::uint64_t lastOffset = 0;
  for (std::size_t i = 10; i < lines.size(); ++i) {
    SCOPED_TRACE(lines[i].dump());
    EXPECT_NE(lines[i]["provenance"], "live");
    const std::string from = lines[i]["provenance_file"].get<std::string>();
    while (file < order.size() && order[file] != from) {
      ++file;
      lastOffset = 0;
    }
    ASSERT_LT(file, order.size());
    EXPECT_GE(lines[i]["provenance_offset"].get<std::uint64_t>(), lastOffset);
    lastOffset = lines[i]["provenance_offset"].get<std::uint64_t>();
  }
}

TEST_F(RecoveredCommands, ReadRecoveredAsCsvHasTheProvenanceColumns) {
  const auto plain = RunEvtkit("read --format csv " + File("SecEvent.Evt"));
  ASSERT_EQ(plain.exitCode, 0) << plain.err;
  EXPECT_EQ(plain.out.find("provenance"), std::string::npos);
  const auto result = RunEvtkit("read --recovered --format csv " + File("SecEvent.Evt"));
  ASSERT_EQ(result.exitCode, 0) << result.err;
  const std::string header = result.out.substr(0, result.out.find("\r\n"));
  EXPECT_TRUE(header.ends_with(",log_file,provenance,provenance_file,provenance_offset,checksums_held")) << header;
  const std::string first = result.out.substr(header.size() + 2, result.out.find("\r\n", header.size() + 2) - header.size() - 2);
  EXPECT_TRUE(first.ends_with(",live,,,")) << first;
}

TEST_F(RecoveredCommands, GapsRecoveredSaysWhichBreaksTheRecoveredRecordsFill) {
  const auto result = RunEvtkit("gaps --recovered --format json " + File("ring.evt") + " " + File("SecEvent.Evt"));
  ASSERT_EQ(result.exitCode, 0) << result.err;
  const auto lines = JsonLines(result.out);
  ASSERT_EQ(lines.size(), 2u);
  const json& ring = lines[0]["recovered"];
  ASSERT_TRUE(ring.is_object()) << lines[0];
  // Whatever is recovered of the ring is older than its oldest live record.
  EXPECT_EQ(ring["in_breaks"], 0);
  std::uint64_t before = 0;
  for (const auto& run : ring["before_oldest"]) {
    EXPECT_GE(run["first"].get<int>(), 1);
    EXPECT_LE(run["last"].get<int>(), 3);
    before += run["last"].get<std::uint64_t>() - run["first"].get<std::uint64_t>() + 1;
  }
  EXPECT_EQ(ring["records"].get<std::uint64_t>(), before);
  const json& security = lines[1];
  ASSERT_EQ(security["breaks"].size(), 1u);
  EXPECT_TRUE(security["breaks"][0].contains("recovered_count")) << security;
  EXPECT_EQ(security["breaks"][0]["filled"], security["breaks"][0]["recovered_count"] == 2);

  const auto text = RunEvtkit("gaps --recovered " + File("SecEvent.Evt"));
  ASSERT_EQ(text.exitCode, 0) << text.err;
  EXPECT_NE(text.out.find("  break: 2 records missing between #3 and #6; "), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("  recovered: "), std::string::npos) << text.out;
}

// The real logs: a line for each, whose numbers agree with the breaks it lists.
TEST_F(RecoveredCommands, GapsOfTheRealEvtxSamples) {
  const fs::path samples = fs::path(EVTKIT_SHARED_SAMPLES_DIR) / "evtx";
  std::vector<fs::path> files;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(samples, error))
    if (entry.path().extension() == ".evtx") files.push_back(entry.path());
  if (files.empty()) GTEST_SKIP() << "no .evtx samples in " << samples;
  std::sort(files.begin(), files.end());
  for (const auto& file : files) {
    SCOPED_TRACE(file.string());
    const auto result = RunEvtkit("gaps --recovered --format json --file '" + file.string() + "'");
    if (result.exitCode != 0) {
      // A sample the reader refuses says why, naming the file.
      EXPECT_NE(result.err.find(file.filename().string()), std::string::npos) << result.err;
      continue;
    }
    const auto lines = JsonLines(result.out);
    ASSERT_EQ(lines.size(), 1u);
    const json& gaps = lines[0];
    EXPECT_EQ(gaps["log"], file.string());
    std::uint64_t missing = 0;
    for (const auto& gap : gaps["breaks"]) missing += gap["missing"].get<std::uint64_t>();
    if (gaps["records"].get<std::uint64_t>() > 0 && gaps["newest_record"] >= gaps["oldest_record"] &&
        std::all_of(gaps["breaks"].begin(), gaps["breaks"].end(), [](const json& gap) { return gap["missing"] > 0; })) {
      EXPECT_EQ(gaps["newest_record"].get<std::uint64_t>() - gaps["oldest_record"].get<std::uint64_t>() + 1,
                gaps["records"].get<std::uint64_t>() + missing);
    }
    ASSERT_TRUE(gaps["recovered"].is_object());
  }
}

}  // namespace
