// The timeline formats of `evtkit read` and `evtkit load` (timesketch, ecs) against the json
// format's values, and the origin fields that every format prints.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "command_runner.h"
#include "json_lines.h"
#include "common/temp_folder.h"
#include "writers/evt_file_writer.h"

namespace fs = std::filesystem;
using evtkit::testing::JsonLines;
using evtkit::testing::RunEvtkit;
using nlohmann::json;

namespace {

std::string SampleMachine() { return "--machine '" + std::string(EVTKIT_SAMPLE_MACHINE_DIR) + "' "; }

// Every line a JSON object, and as many as the json format's.
std::vector<json> ReadAs(const std::string& arguments, const char* format, std::size_t expected) {
  auto result = RunEvtkit(arguments + " --format " + format);
  EXPECT_EQ(result.exitCode, 0) << result.err;
  std::vector<json> lines;
  try {
    lines = JsonLines(result.out);
  } catch (const json::exception& e) {
    ADD_FAILURE() << format << ": not JSON lines: " << e.what();
  }
  EXPECT_EQ(lines.size(), expected) << format;
  for (const auto& line : lines) EXPECT_TRUE(line.is_object()) << line;
  return lines;
}

// What the ecs line must say of the record that the json line describes.
void ExpectEcsAgrees(const json& ecs, const json& record, const std::string& log) {
  SCOPED_TRACE(record.dump());
  const std::string code = std::to_string(record["event_code"].get<unsigned>());
  EXPECT_EQ(ecs["@timestamp"], record["time_generated"]);
  EXPECT_EQ(ecs["ecs"]["version"], "8.0.0");
  EXPECT_EQ(ecs["event"]["kind"], "event");
  EXPECT_EQ(ecs["event"]["code"], code);
  EXPECT_EQ(ecs["event"]["provider"], record["source"]);
  EXPECT_EQ(ecs["event"]["created"], record["time_written"]);
  EXPECT_EQ(ecs["host"]["name"], record["computer"]);
  const json& winlog = ecs["winlog"];
  EXPECT_EQ(winlog["api"], "eventlogging");
  EXPECT_EQ(winlog["record_id"], record["record_number"]);
  EXPECT_EQ(winlog["event_id"], code);
  EXPECT_EQ(winlog["provider_name"], record["source"]);
  EXPECT_EQ(winlog["channel"], log);
  EXPECT_EQ(winlog["computer_name"], record["computer"]);
  if (record["sid"].is_null()) {
    EXPECT_FALSE(winlog.contains("user"));
  } else {
    EXPECT_EQ(winlog["user"]["identifier"], record["sid"]);
    if (record["user"].is_null())
      EXPECT_FALSE(winlog["user"].contains("name"));
    else
      EXPECT_EQ(winlog["user"]["name"], record["user"]);
  }
  const json& strings = record["strings"];
  const std::string data = record["data"];
  if (strings.empty() && data.empty()) {
    EXPECT_FALSE(winlog.contains("event_data"));
  } else {
    const json& eventData = winlog["event_data"];
    EXPECT_EQ(eventData.size(), strings.size() + (data.empty() ? 0 : 1));
    for (std::size_t i = 0; i < strings.size(); ++i)
      EXPECT_EQ(eventData["param" + std::to_string(i + 1)], strings[i]) << i;
    if (!data.empty()) {
      EXPECT_EQ(eventData["Binary"], data);
    }
  }
  if (record["message_found"] == true) {
    EXPECT_EQ(ecs["message"], record["message"]);
    EXPECT_FALSE(ecs.contains("error"));
  } else {
    EXPECT_FALSE(ecs.contains("message"));
    EXPECT_TRUE(ecs["error"]["message"].is_string());
  }
}

// The timesketch line is the json line with the message first, then datetime and
// timestamp_desc; where the message came from (message_source) only json says.
void ExpectTimesketchAgrees(const json& line, const json& record) {
  SCOPED_TRACE(record.dump());
  EXPECT_EQ(line["datetime"], record["time_generated"]);
  EXPECT_EQ(line["timestamp_desc"], "Event Recorded");
  ASSERT_TRUE(line["message"].is_string());
  if (record["message_found"] == true) {
    EXPECT_EQ(line["message"], record["message"]);
  }
  for (auto& [key, value] : record.items()) {
    if (key == "message" || key == "message_source") continue;
    EXPECT_EQ(line[key], value) << key;
  }
  EXPECT_FALSE(line.contains("message_source"));
  EXPECT_EQ(line.size(), record.size() + 1);
}

}  // namespace

TEST(RecordFormats, TimesketchAndEcsSayWhatJsonSaysOnTheSampleMachine) {
  for (const std::string log : {"System", "Application", "Security"}) {
    SCOPED_TRACE(log);
    const std::string read = SampleMachine() + "read " + log;
    auto plain = RunEvtkit(read + " --format json");
    ASSERT_EQ(plain.exitCode, 0) << plain.err;
    const auto records = JsonLines(plain.out);
    ASSERT_FALSE(records.empty());
    const auto timesketch = ReadAs(read, "timesketch", records.size());
    const auto ecs = ReadAs(read, "ecs", records.size());
    if (timesketch.size() != records.size() || ecs.size() != records.size()) continue;
    for (std::size_t i = 0; i < records.size(); ++i) {
      ExpectTimesketchAgrees(timesketch[i], records[i]);
      ExpectEcsAgrees(ecs[i], records[i], log);
    }
  }
}

TEST(RecordFormats, TimesketchLinesBeginWithTheFieldsTimesketchNeeds) {
  auto result = RunEvtkit(SampleMachine() + "read System --format timesketch");
  ASSERT_EQ(result.exitCode, 0) << result.err;
  std::istringstream stream(result.out);
  std::string line;
  while (std::getline(stream, line)) {
    EXPECT_EQ(line.rfind("{\"message\":", 0), 0u) << line;
    EXPECT_NE(line.find("\",\"datetime\":\""), std::string::npos) << line;
    EXPECT_NE(line.find("\",\"timestamp_desc\":\"Event Recorded\",\"record_number\":"), std::string::npos) << line;
  }
}

namespace {

const std::vector<std::uint8_t> kSystemSid = {1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0};
// A domain account that no machine here can name: S-1-5-21-1-2-3-1001.
const std::vector<std::uint8_t> kDomainSid = {1, 5, 0, 0, 0, 0, 0, 5, 21, 0, 0, 0, 1, 0, 0, 0,
                                              2, 0, 0, 0, 3, 0, 0, 0, 0xE9, 3, 0, 0};

// One record for each case of the table below; the machine has no message modules, but its
// own system message table (its kernel32.dll) has event 193.
class RecordFormatFields : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = evtkit::test::CurrentTestFolder();
    fs::path config = folder_ / "WKS" / "WINNT" / "System32" / "config";
    fs::create_directories(config);
    fs::copy_file(EVTKIT_TEST_SYSTEM_MODULE, config.parent_path() / "kernel32.dll");
    const struct {
      std::uint16_t type;
      std::uint32_t eventId;
      std::vector<std::uint8_t> sid;
      std::vector<std::u16string> strings;
      std::vector<std::uint8_t> data;
    } records[] = {
        {EVENTLOG_ERROR_TYPE, 0xC0001775, kDomainSid, {u"one", u"tw\x1bo"}, {0x00, 0xAB}},
        {EVENTLOG_WARNING_TYPE, 0xC0001775, {}, {}, {}},
        {EVENTLOG_INFORMATION_TYPE, 193, kSystemSid, {u"prog"}, {}},
        {EVENTLOG_SUCCESS, 0xC0001775, {}, {}, {0x01}},
        {EVENTLOG_AUDIT_SUCCESS, 528, kSystemSid, {u"a"}, {}},
        {EVENTLOG_AUDIT_FAILURE, 529, {}, {u"b"}, {}},
        {0x20, 0xC0001775, {}, {}, {}},  // a type no event has
    };
    std::vector<evtkit::win32::DecodedLogRecord> decoded;
    std::uint32_t number = 1;
    for (const auto& r : records) {
      evtkit::win32::DecodedLogRecord record;
      record.recordNumber = number++;
      record.timeGenerated = 1136171045;  // 2006-01-02T03:04:05Z
      record.timeWritten = 1136171046;
      record.eventType = r.type;
      record.eventId = r.eventId;
      record.sourceName = u"Disk";
      record.computerName = u"WKS01";
      record.sid = r.sid;
      record.strings = r.strings;
      record.data = r.data;
      decoded.push_back(record);
    }
    evtkit::win32::WriteEvtFile(config / "SysEvent.Evt", evtkit::win32::BuildEvtFile(decoded));
  }
  static std::string Machine() { return "--machine '" + (folder_ / "WKS").string() + "' "; }
  // The same machine, read as the server WKS.
  static std::string Server() { return "--servers '" + folder_.string() + "' read --server WKS System"; }
  static fs::path folder_;
};
fs::path RecordFormatFields::folder_;

}  // namespace

TEST_F(RecordFormatFields, EcsFieldsOfEachKindOfRecord) {
  auto result = RunEvtkit(Machine() + "read System --format ecs");
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out.find('\x1b'), std::string::npos);  // control characters escaped
  const auto lines = JsonLines(result.out);
  ASSERT_EQ(lines.size(), 7u);
  const json absent;  // a field that the line must not have
  const struct {
    json level, outcome, keywords, user, eventData;
    bool message;
  } cases[] = {
      {"error", absent, absent, {{"identifier", "S-1-5-21-1-2-3-1001"}}, {{"param1", "one"}, {"param2", "tw\x1bo"}, {"Binary", "00ab"}}, false},
      {"warning", absent, absent, absent, absent, false},
      {"information", absent, absent,
       {{"identifier", "S-1-5-18"}, {"name", "SYSTEM"}, {"domain", "NT AUTHORITY"}, {"type", "Well Known Group"}},
       {{"param1", "prog"}}, true},
      {"information", absent, absent, absent, {{"Binary", "01"}}, false},
      {"information", "success", {"Audit Success"}, {{"identifier", "S-1-5-18"}, {"name", "SYSTEM"}, {"domain", "NT AUTHORITY"}, {"type", "Well Known Group"}}, {{"param1", "a"}}, false},
      {"information", "failure", {"Audit Failure"}, absent, {{"param1", "b"}}, false},
      {absent, absent, absent, absent, absent, false},
  };
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(lines[i].dump());
    const auto& line = lines[i];
    const auto& c = cases[i];
    auto expectField = [](const json& parent, const char* key, const json& expected) {
      if (expected.is_null())
        EXPECT_FALSE(parent.contains(key)) << key;
      else
        EXPECT_EQ(parent.value(key, json()), expected) << key;
    };
    expectField(line.value("log", json::object()), "level", c.level);
    expectField(line["event"], "outcome", c.outcome);
    expectField(line["winlog"], "keywords", c.keywords);
    expectField(line["winlog"], "user", c.user);
    expectField(line["winlog"], "event_data", c.eventData);
    EXPECT_EQ(line.contains("message"), c.message);
    EXPECT_EQ(line.contains("error"), !c.message);
    EXPECT_EQ(line["winlog"]["event_id"], std::to_string(i == 2 ? 193 : i == 4 ? 528 : i == 5 ? 529 : 6005));
  }
  EXPECT_NE(lines[2]["message"].get<std::string>().find("prog is not a program"), std::string::npos);
}

TEST_F(RecordFormatFields, TimesketchMessageOfARecordWithoutMessageTextIsItsStrings) {
  auto result = RunEvtkit(Machine() + "read System --format timesketch");
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out.find('\x1b'), std::string::npos);
  const auto lines = JsonLines(result.out);
  ASSERT_EQ(lines.size(), 7u);
  const struct {
    std::size_t line;
    const char* message;
  } cases[] = {
      {0, "Disk event 6005, strings: \"one\", \"tw\x1bo\""},
      {1, "Disk event 6005"},
      {4, "Disk event 528, strings: \"a\""},
  };
  for (const auto& c : cases) EXPECT_EQ(lines[c.line]["message"], c.message) << c.line;
  EXPECT_EQ(lines[2]["message"].get<std::string>().rfind("prog is not a program", 0), 0u) << lines[2];
  EXPECT_EQ(lines[0]["message_found"], false);
  EXPECT_EQ(lines[2]["message_found"], true);
}

TEST_F(RecordFormatFields, EveryFormatNamesTheServerOnlyWhenOneIsRead) {
  const struct {
    const char* format;
    const char* local;   // found in the local read's first record... never
    const char* server;  // ...found in the server read's
  } cases[] = {
      {"text", "  server ", "computer WKS01  server WKS\n"},
      {"json", "\"server\"", ",\"message_found\":false,\"message_source\":{\"road\":\"fallback\",\"module\":null,"
                              "\"language\":null,\"message_number\":null},\"server\":\"WKS\"}\n"},
      {"timesketch", "\"server\"", ",\"message_found\":false,\"server\":\"WKS\"}\n"},
      {"ecs", "\"labels\"", "\"labels\":{\"server\":\"WKS\"}"},
      {"csv", ",server", ",message_found,server\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    auto local = RunEvtkit(Machine() + "read System --format " + c.format);
    ASSERT_EQ(local.exitCode, 0) << local.err;
    EXPECT_EQ(local.out.find(c.local), std::string::npos) << local.out;
    auto server = RunEvtkit(Server() + " --format " + c.format);
    ASSERT_EQ(server.exitCode, 0) << server.err;
    EXPECT_NE(server.out.find(c.server), std::string::npos) << server.out;
  }
  // A CSV row has a cell for each column of its header.
  auto csv = RunEvtkit(Server() + " --format csv");
  std::istringstream stream(csv.out);
  std::string header, row;
  std::getline(stream, header);
  std::getline(stream, row);
  EXPECT_NE(row.find(",false,WKS\r"), std::string::npos) << row;
}

TEST_F(RecordFormatFields, LoadPrintsTheNewFormatsWithTheLogsName) {
  const std::string archive = (folder_ / "system.evtkit").string();
  auto save = RunEvtkit(Machine() + "save System '" + archive + "'");
  ASSERT_EQ(save.exitCode, 0) << save.err;
  for (const char* format : {"ecs", "timesketch"}) {
    SCOPED_TRACE(format);
    auto read = RunEvtkit(Machine() + "read System --format " + format);
    auto load = RunEvtkit(Machine() + "load '" + archive + "' --format " + format);
    ASSERT_EQ(load.exitCode, 0) << load.err;
    EXPECT_EQ(load.out, read.out);
  }
}
