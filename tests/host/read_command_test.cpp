// `evtkit read` on a machine folder of the test's own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>

#include "command_runner.h"
#include "json_lines.h"
#include "common/temp_folder.h"
#include "writers/evt_file_writer.h"

namespace fs = std::filesystem;
using evtkit::testing::JsonLines;
using evtkit::testing::RunEvtkit;

namespace {

class ReadCommand : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = evtkit::test::CurrentTestFolder();
    fs::path config = folder_ / "WINNT" / "System32" / "config";
    fs::create_directories(config);
    std::vector<evtkit::win32::DecodedLogRecord> records(2);
    records[0].recordNumber = 41;
    records[0].timeGenerated = 1136171045;  // 2006-01-02T03:04:05Z
    records[0].timeWritten = 1136171046;
    records[0].eventId = 0xC0001775;
    records[0].eventType = EVENTLOG_ERROR_TYPE;
    records[0].eventCategory = 3;
    records[0].sourceName = u"Disk";
    records[0].computerName = u"WKS\u00C401";  // "Ä" through the code page and back to UTF-8
    records[0].sid = {1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0};
    records[0].strings = {u"first, \"quoted\"", u"second", u"back\\slash\ttab\x01\u00E9"};
    records[0].data = {0x00, 0xAB, 0x10};
    records[1].recordNumber = 42;
    records[1].sourceName = u"EventLog";
    records[1].computerName = u"WKS01";
    evtkit::win32::WriteEvtFile(config / "SysEvent.Evt", evtkit::win32::BuildEvtFile(records));
    // A damaged hive: the machine serves what it can and the command warns.
    std::FILE* damaged = std::fopen((config / "SOFTWARE").c_str(), "wb");
    std::fputs("regf but far too short", damaged);
    std::fclose(damaged);
  }
  static std::string Machine() { return "--machine " + folder_.string() + " "; }
  static fs::path folder_;
};
fs::path ReadCommand::folder_;

}  // namespace

TEST_F(ReadCommand, JsonHasExactlyTheDocumentedKeys) {
  auto result = RunEvtkit(Machine() + "read System --format json");
  ASSERT_EQ(result.exitCode, 0) << result.err;
  auto lines = JsonLines(result.out);
  ASSERT_EQ(lines.size(), 2u);
  const auto& first = lines[0];
  std::vector<std::string> keys;
  for (auto& [key, value] : first.items()) keys.push_back(key);
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<std::string>{"computer", "data", "event_category", "event_code", "event_id",
                                            "event_type", "message", "message_found", "record_number", "sid", "source", "strings",
                                            "time_generated", "time_written", "user"}));
  EXPECT_EQ(first["record_number"], 41);
  EXPECT_EQ(first["time_generated"], "2006-01-02T03:04:05Z");
  EXPECT_EQ(first["time_written"], "2006-01-02T03:04:06Z");
  EXPECT_EQ(first["event_id"], 0xC0001775u);
  EXPECT_EQ(first["event_code"], 0x1775);
  EXPECT_EQ(first["event_type"], 1);
  EXPECT_EQ(first["event_category"], 3);
  EXPECT_EQ(first["source"], "Disk");
  EXPECT_EQ(first["computer"], "WKS\u00C401");
  EXPECT_EQ(first["user"], "SYSTEM");
  EXPECT_EQ(first["sid"], "S-1-5-18");
  EXPECT_EQ(first["strings"], (nlohmann::json{"first, \"quoted\"", "second", "back\\slash\ttab\x01\u00E9"}));
  EXPECT_EQ(first["data"], "00ab10");
  EXPECT_EQ(first["message"], "Sorry - cannot translate this");
  EXPECT_TRUE(lines[1]["sid"].is_null());
  EXPECT_TRUE(lines[1]["user"].is_null());  // no user, so no account name
}

TEST_F(ReadCommand, CsvQuotesAsRfc4180Says) {
  auto result = RunEvtkit(Machine() + "read System --format csv");
  ASSERT_EQ(result.exitCode, 0) << result.err;
  std::istringstream stream(result.out);
  std::string header, row;
  std::getline(stream, header);
  std::getline(stream, row);
  EXPECT_EQ(header,
            "record_number,time_generated,time_written,event_id,event_code,event_type,event_category,source,"
            "computer,user,sid,strings,data,message,message_found\r");
  EXPECT_NE(row.find(",\"[\"\"first, \\\"\"quoted\\\"\"\"\",\"\"second\"\","), std::string::npos) << row;
  EXPECT_EQ(row.rfind("41,2006-01-02T03:04:05Z,", 0), 0u) << row;
}

TEST_F(ReadCommand, TextShowsEveryRecordOldestFirst) {
  auto result = RunEvtkit(Machine() + "read System");
  ASSERT_EQ(result.exitCode, 0) << result.err;
  auto first = result.out.find("#41 ");
  auto second = result.out.find("#42 ");
  ASSERT_NE(first, std::string::npos) << result.out;
  ASSERT_NE(second, std::string::npos);
  EXPECT_LT(first, second);
  EXPECT_NE(result.out.find("Error"), std::string::npos);
  // Warnings go to standard error, never among the records.
  EXPECT_NE(result.err.find("warning: registry hive"), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("SOFTWARE"), std::string::npos) << result.err;
  EXPECT_EQ(result.out.find("warning"), std::string::npos);
}

TEST_F(ReadCommand, FailuresNameTheLogAndExitWithOne) {
  auto missing = RunEvtkit(Machine() + "read NoSuchLog");
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_NE(missing.err.find("NoSuchLog"), std::string::npos) << missing.err;
  EXPECT_NE(missing.err.find("error 2"), std::string::npos) << missing.err;
  EXPECT_TRUE(missing.out.empty());

  auto server = RunEvtkit(Machine() + "read --server ELSEWHERE System");
  EXPECT_EQ(server.exitCode, 1);
  EXPECT_NE(server.err.find("ELSEWHERE"), std::string::npos) << server.err;
  EXPECT_NE(server.err.find("1722"), std::string::npos) << server.err;

  auto noFolder = RunEvtkit("--machine /no/such/folder read System");
  EXPECT_EQ(noFolder.exitCode, 1);
  EXPECT_NE(noFolder.err.find("/no/such/folder: does not exist"), std::string::npos) << noFolder.err;

  EXPECT_EQ(RunEvtkit(Machine() + "read").exitCode, 2);
  EXPECT_EQ(RunEvtkit(Machine() + "read System --format yaml").exitCode, 2);
}
