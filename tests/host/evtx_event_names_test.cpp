// The names that a publisher's manifest gives an .evtx event's level, task, opcode, keywords,
// channel and provider: in `read --format json` (level_name, task_name, ...), in the
// RenderingInfo element of `--format xml`, and in the winlog fields of `--format ecs`. On the
// sample server WIN10SRV, whose publishers are registered with manifests of our own; on the
// shared real logs, whose publishers no machine here registers.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "command_runner.h"
#include "host/evtx_event_output.h"
#include "win32/advapi32/eventlog.h"
#include "common/evtx_test_support.h"
#include "common/temp_folder.h"
#include "json_lines.h"

namespace fs = std::filesystem;
using evtkit::testing::JsonLines;
using evtkit::testing::RunEvtkit;
using nlohmann::json;

namespace {

const std::string kServer = std::string(EVTKIT_SAMPLE_SERVERS_DIR) + "/WIN10SRV";

std::string Read(const std::string& log, const std::string& format) {
  auto run = RunEvtkit("--machine '" + kServer + "' read '" + log + "' --format " + format);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  return run.out;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

// The names of each kind of event, as the en-US string tables of the server's manifests
// (samples/servers/WIN10SRV/manifests/*.man) give them. The standard level and opcode
// (win:Informational, win:Info) are not defined in these manifests: they have no name here.
struct NamedEvent {
  const char* log;
  int eventCode;
  json names;  // provider_display_name, channel_display_name, level_name, task_name, opcode_name, keyword_names
};

const json kNull = nullptr;

const NamedEvent kNamedEvents[] = {
    {"Security", 4624,
     {{"provider_display_name", "Security auditing"}, {"channel_display_name", kNull}, {"level_name", kNull},
      {"task_name", "Logon"}, {"opcode_name", kNull}, {"keyword_names", {"Audit Success"}}}},
    {"Security", 4625,
     {{"provider_display_name", "Security auditing"}, {"channel_display_name", kNull}, {"level_name", kNull},
      {"task_name", "Logon"}, {"opcode_name", kNull}, {"keyword_names", {"Audit Failure"}}}},
    {"System", 7036,
     {{"provider_display_name", "Service Control Manager"}, {"channel_display_name", kNull}, {"level_name", kNull},
      {"task_name", kNull}, {"opcode_name", kNull}, {"keyword_names", {"Classic"}}}},
    {"Microsoft-Windows-KestrelMon%4Operational", 1,
     {{"provider_display_name", "KestrelMon host monitor"}, {"channel_display_name", "KestrelMon operations"},
      {"level_name", kNull}, {"task_name", "Process started"}, {"opcode_name", kNull},
      {"keyword_names", {"Processes"}}}},
    {"Microsoft-Windows-KestrelMon%4Operational", 3,
     {{"provider_display_name", "KestrelMon host monitor"}, {"channel_display_name", "KestrelMon operations"},
      {"level_name", kNull}, {"task_name", "Network connection"}, {"opcode_name", kNull},
      {"keyword_names", {"Network"}}}},
};

const char* const kNameKeys[] = {"provider_display_name", "channel_display_name", "level_name",
                                 "task_name",             "opcode_name",          "keyword_names"};

TEST(EvtxEventNames, JsonGivesTheManifestsNames) {
  for (const NamedEvent& expected : kNamedEvents) {
    SCOPED_TRACE(std::string(expected.log) + " " + std::to_string(expected.eventCode));
    const auto lines = JsonLines(Read(expected.log, "json"));
    int seen = 0;
    for (const auto& line : lines) {
      if (line["event_code"] != expected.eventCode || line["provider_guid"].is_null()) continue;
      ++seen;
      for (const auto& [key, value] : expected.names.items()) EXPECT_EQ(line[key], value) << key;
    }
    EXPECT_GT(seen, 0);
  }
}

TEST(EvtxEventNames, EveryEvtxRecordHasTheNameKeys) {
  // The classic events of the server's .evtx logs (no provider GUID) have them too, as null.
  int classic = 0;
  for (const char* log : {"System", "Application", "Security", "Microsoft-Windows-KestrelMon%4Operational"}) {
    const auto lines = JsonLines(Read(log, "json"));
    ASSERT_FALSE(lines.empty()) << log;
    for (const auto& line : lines) {
      for (const char* key : kNameKeys) ASSERT_TRUE(line.contains(key)) << key << " in " << line.dump().substr(0, 300);
      if (!line["provider_guid"].is_null()) continue;
      ++classic;
      for (const char* key : kNameKeys) EXPECT_TRUE(line[key].is_null()) << key;
    }
  }
  EXPECT_GT(classic, 0);
}

TEST(EvtxEventNames, TimesketchCarriesTheEventFields) {
  const auto lines = JsonLines(Read("Microsoft-Windows-KestrelMon%4Operational", "timesketch"));
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0]["task_name"], "Process started");
  EXPECT_EQ(lines[0]["event_data"]["Image"], "C:\\Windows\\System32\\net.exe");
  EXPECT_EQ(lines[0]["event_record_id"], 1);
}

TEST(EvtxEventNames, XmlEndsTheEventWithItsRenderingInfo) {
  const auto json = JsonLines(Read("Microsoft-Windows-KestrelMon%4Operational", "json"));
  const auto xml = Lines(Read("Microsoft-Windows-KestrelMon%4Operational", "xml"));
  ASSERT_EQ(json.size(), xml.size());
  ASSERT_FALSE(xml.empty());
  const std::string end =
      "<Level/><Task>Process started</Task><Opcode/><Channel>KestrelMon operations</Channel>"
      "<Provider>KestrelMon host monitor</Provider><Keywords><Keyword>Processes</Keyword></Keywords>"
      "</RenderingInfo></Event>";
  EXPECT_EQ(xml[0].substr(xml[0].size() - std::min(xml[0].size(), end.size())), end) << xml[0];
  const std::size_t info = xml[0].find("<RenderingInfo Culture='en-US'>");
  ASSERT_NE(info, std::string::npos) << xml[0];
  EXPECT_LT(xml[0].find("</EventData>"), info);
  // The message is the record's text where one was found, escaped as the event's text is.
  for (std::size_t i = 0; i < xml.size(); ++i) {
    const std::size_t message = xml[i].find("<RenderingInfo Culture='en-US'><Message");
    ASSERT_NE(message, std::string::npos) << xml[i];
    if (json[i]["message_found"]) {
      std::string text = json[i]["message"];
      std::string escaped;
      for (char c : text) {
        if (c == '&') escaped += "&amp;";
        else if (c == '<') escaped += "&lt;";
        else if (c == '>') escaped += "&gt;";
        else if (c == '\r') escaped += "&#xD;";
        else if (c == '\n') escaped += "&#xA;";
        else escaped += c;
      }
      EXPECT_NE(xml[i].find("<Message>" + escaped + "</Message>", message), std::string::npos) << xml[i];
    } else {
      EXPECT_EQ(xml[i].compare(message + 31, 10, "<Message/>"), 0) << xml[i];
    }
  }
}

TEST(EvtxEventNames, XmlOfEveryRenderedEventHasOneRenderingInfo) {
  // The server's System log: classic events of the EventLog source, whose texts the machine
  // has, and the service control manager's manifest events.
  for (const auto& line : Lines(Read("System", "xml"))) {
    EXPECT_NE(line.find("<RenderingInfo Culture="), std::string::npos) << line;
    EXPECT_EQ(line.find("<RenderingInfo"), line.rfind("<RenderingInfo")) << line;
  }
}

TEST(EvtxEventNames, EcsGivesTheWinlogFieldsOfTheEvent) {
  const auto lines = JsonLines(Read("Microsoft-Windows-KestrelMon%4Operational", "ecs"));
  ASSERT_FALSE(lines.empty());
  const auto& winlog = lines[0]["winlog"];
  EXPECT_EQ(winlog["provider_guid"], "{B41E6F0A-27C3-4D95-8E6A-0F3C5B9D7E12}");
  EXPECT_EQ(winlog["version"], 5);
  EXPECT_EQ(winlog["task"], "Process started");
  EXPECT_FALSE(winlog.contains("opcode"));  // the manifest names no opcode
  EXPECT_EQ(winlog["process"], (json{{"pid", 2316}, {"thread", {{"id", 3012}}}}));
  EXPECT_EQ(winlog["keywords"], (json{"Processes"}));
  EXPECT_EQ(winlog["event_data"]["CommandLine"], "net localgroup Administrators LINDENAU\\pbauer /add");
  EXPECT_EQ(winlog["event_data"]["IntegrityLevel"], "12288");
  EXPECT_FALSE(winlog["event_data"].contains("param1"));
  EXPECT_EQ(lines[0]["event"]["action"], "Process started");
  EXPECT_EQ(lines[0]["log"]["level"], "information");
  // The classic fields stay as they are.
  EXPECT_EQ(winlog["api"], "eventlogging");
  EXPECT_EQ(winlog["event_id"], "1");
  EXPECT_EQ(winlog["provider_name"], "Microsoft-Windows-KestrelMon");

  // A classic event of an .evtx log keeps its unnamed values as param1, param2, ...; one
  // without values has no event_data, as a classic record without strings.
  int classic = 0;
  for (const auto& line : JsonLines(Read("System", "ecs"))) {
    if (line["event"]["provider"] != "EventLog") continue;
    EXPECT_FALSE(line["winlog"].contains("provider_guid")) << line.dump();
    if (line["event"]["code"] == "6005") {
      EXPECT_FALSE(line["winlog"].contains("event_data")) << line.dump();
    }
    if (line["event"]["code"] != "6009") continue;
    ++classic;
    EXPECT_EQ(line["winlog"]["event_data"],
              (json{{"param1", "10.00."}, {"param2", "19044"}, {"param3", ""}, {"param4", "Multiprocessor Free"}}));
  }
  EXPECT_EQ(classic, 1);
  // A security event's keywords are its manifest's names.
  for (const auto& line : JsonLines(Read("Security", "ecs"))) {
    if (line["event"]["code"] != "4625") continue;
    EXPECT_EQ(line["winlog"]["keywords"], (json{"Audit Failure"}));
    EXPECT_EQ(line["winlog"]["event_data"]["TargetUserName"], "mkoch");
    EXPECT_EQ(line["event"]["action"], "Logon");
  }
}

// A recovered record carries a number that may be a live record's: it is given no event of the
// log, so that no live event's fields, names or XML are printed as its own.
TEST(EvtxEventNames, ARecoveredRecordIsGivenNoLiveEvent) {
  const fs::path log = fs::path(kServer) / "Windows" / "System32" / "winevt" / "Logs" /
                       "Microsoft-Windows-KestrelMon%4Operational.evtx";
  HANDLE handle = evtkit::win32::OpenEventLogFile(log);
  ASSERT_NE(handle, nullptr) << log;
  EVENTLOGRECORD fixed{};
  fixed.Length = sizeof fixed;
  fixed.RecordNumber = 1;
  CEvtStruct record(&fixed, fixed.Length);
  evtkit::host::RecordContext context;
  context.log = handle;
  EXPECT_TRUE(evtkit::host::FetchRecordEvent(record, context));
  evtkit::win32::RecoveredRecord found;
  for (auto provenance : {evtkit::win32::Provenance::kLive, evtkit::win32::Provenance::kSlack}) {
    found.provenance = provenance;
    context.provenance = &found;
    EXPECT_EQ(evtkit::host::FetchRecordEvent(record, context).has_value(),
              provenance == evtkit::win32::Provenance::kLive);
  }
  CloseEventLog(handle);
}

// The shared real logs: no machine here registers their publishers, so every name is null and
// no record's XML has names (RenderingInfo only where a message was found).
const char* const kSampleLogs[] = {"security.evtx", "sysmon.evtx", "system.evtx", "2-vss_7-System.evtx",
                                   "Microsoft-Windows-HelloForBusiness%4Operational.evtx"};

TEST(EvtxEventNames, SharedSamplesHaveTheKeysAsNull) {
  int read = 0;
  for (const char* file : kSampleLogs) {
    const fs::path sample = evtx_test::SamplesDir() / file;
    if (!fs::exists(sample)) continue;
    SCOPED_TRACE(file);
    ++read;
    const fs::path machine = evtkit::test::CurrentTestFolder() / (std::string("machine-") + std::to_string(read));
    fs::create_directories(machine / "WINNT" / "System32" / "winevt" / "Logs");
    fs::create_directories(machine / "WINNT" / "System32" / "config");
    // Copied: a link that leads out of the machine folder would not be followed.
    fs::copy_file(sample, machine / "WINNT" / "System32" / "winevt" / "Logs" / "Sample.evtx");
    const std::string command = "--machine '" + machine.string() + "' read Sample --format ";
    auto run = RunEvtkit(command + "json");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const auto lines = JsonLines(run.out);
    ASSERT_FALSE(lines.empty());
    for (const auto& line : lines) {
      for (const char* key : kNameKeys) {
        ASSERT_TRUE(line.contains(key)) << key;
        ASSERT_TRUE(line[key].is_null()) << key << " in " << line.dump().substr(0, 300);
      }
    }
    auto xml = RunEvtkit(command + "xml");
    ASSERT_EQ(xml.exitCode, 0) << xml.err;
    std::size_t withMessage = 0;
    for (const auto& line : lines) withMessage += line["message_found"] ? 1 : 0;
    std::size_t renderingInfos = 0;
    for (const auto& line : Lines(xml.out)) {
      const std::size_t info = line.find("<RenderingInfo");
      if (info == std::string::npos) continue;
      ++renderingInfos;
      EXPECT_NE(line.find("<Level/><Task/><Opcode/><Channel/><Provider/><Keywords/></RenderingInfo></Event>", info),
                std::string::npos)
          << line.substr(info, 500);
    }
    EXPECT_EQ(renderingInfos, withMessage);
  }
  if (read == 0) GTEST_SKIP() << "the shared samples are absent";
}

}  // namespace
