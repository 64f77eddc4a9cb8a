// `evtkit read` reads through the event-log service a buffer at a time: every record comes out
// once, in order, whatever the buffer boundaries, the record sizes or the ring's wrap.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "command_runner.h"
#include "json_lines.h"
#include "common/temp_folder.h"
#include "writers/evt_file_writer.h"

namespace fs = std::filesystem;
using evtkit::testing::JsonLines;
using evtkit::testing::RunEvtkit;

namespace {

// Records 100..(100+count-1), a few of them far larger than the read buffer.
std::vector<evtkit::win32::DecodedLogRecord> Records(int count) {
  std::vector<evtkit::win32::DecodedLogRecord> records(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    auto& record = records[static_cast<std::size_t>(i)];
    record.recordNumber = static_cast<DWORD>(100 + i);
    record.timeGenerated = 1136171045u + static_cast<DWORD>(i);
    record.timeWritten = record.timeGenerated;
    record.eventId = 7000;
    record.eventType = EVENTLOG_INFORMATION_TYPE;
    record.sourceName = u"Streamed";
    record.computerName = u"WKS01";
    record.strings = {u"record " + std::u16string(1, char16_t(u'a' + i % 26))};
    if (i % 97 == 5) record.data.assign(200000, static_cast<std::uint8_t>(i));  // past 64 KiB
  }
  return records;
}

std::vector<unsigned long long> Numbers(const std::string& out) {
  std::vector<unsigned long long> numbers;
  for (const auto& line : JsonLines(out)) numbers.push_back(line["record_number"].get<unsigned long long>());
  return numbers;
}

struct StreamCase {
  const char* name;
  int count;
  bool wrapped;  // the ring starts in the middle of the file and wraps around its end
};

class StreamedRead : public ::testing::TestWithParam<StreamCase> {};

TEST_P(StreamedRead, EveryRecordOnceInOrderAndReversedWithNewestFirst) {
  const StreamCase& param = GetParam();
  const evtkit::test::TempFolder folder(param.name);
  const fs::path config = folder / "WINDOWS" / "system32" / "config";
  fs::create_directories(config);
  const auto records = Records(param.count);
  evtkit::win32::EvtFileLayout layout;
  if (param.wrapped) {
    const auto clean = evtkit::win32::BuildEvtFile(records);
    layout.fileSize = static_cast<std::uint32_t>(clean.bytes.size()) + 4096;
    layout.startOffset = layout.fileSize / 2;
  }
  evtkit::win32::WriteEvtFile(config / "AppEvent.Evt", evtkit::win32::BuildEvtFile(records, layout));

  const std::string machine = "--machine '" + folder.Path().string() + "' ";
  auto forwards = RunEvtkit(machine + "read Application --format json");
  ASSERT_EQ(forwards.exitCode, 0) << forwards.err;
  std::vector<unsigned long long> expected;
  for (const auto& record : records) expected.push_back(record.recordNumber);
  EXPECT_EQ(Numbers(forwards.out), expected);
  const auto lines = JsonLines(forwards.out);
  ASSERT_EQ(lines.size(), records.size());
  if (lines.size() > 5) {
    EXPECT_EQ(lines[5]["data"].get<std::string>().size(), 400000u);
  }

  auto backwards = RunEvtkit(machine + "read Application --format json --newest-first");
  ASSERT_EQ(backwards.exitCode, 0) << backwards.err;
  std::reverse(expected.begin(), expected.end());
  EXPECT_EQ(Numbers(backwards.out), expected);
}

INSTANTIATE_TEST_SUITE_P(Logs, StreamedRead,
                         ::testing::Values(StreamCase{"one", 1, false}, StreamCase{"many", 1500, false},
                                           StreamCase{"wrapped", 700, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(StreamedRead, AnEmptyLogPrintsNothingAndSucceeds) {
  const evtkit::test::TempFolder folder("empty");
  const fs::path config = folder / "WINDOWS" / "system32" / "config";
  fs::create_directories(config);
  evtkit::win32::WriteEvtFile(config / "AppEvent.Evt", evtkit::win32::BuildEvtFile({}));
  for (const char* order : {"", " --newest-first"}) {
    auto result = RunEvtkit("--machine '" + folder.Path().string() + "' read Application --format json" + order);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, "");
  }
}

}  // namespace
