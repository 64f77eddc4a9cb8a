// `evtkit read --format json` and `--format xml` give an .evtx record's whole event: on logs of
// our writer, and on the shared real logs, where EventData and the XML are compared with what
// libevtx's evtxexport renders (python3-evtx on our writer's log).
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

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

namespace {

constexpr std::uint64_t kHigh = 0x100000000ull;  // record identifiers beyond 32 bits

const std::array<std::uint8_t, 16> kActivity = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,
                                                0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f, 0x10};

evtx::EventDescription LogonEvent() {
  evtx::EventDescription event;
  event.providerName = u"Microsoft-Windows-Security-Auditing";
  event.providerGuid = std::array<std::uint8_t, 16>{0x25, 0x96, 0x84, 0x54, 0x78, 0x54, 0x94, 0x49,
                                                    0xa5, 0xba, 0x3e, 0x3b, 0x03, 0x28, 0xc3, 0x0d};
  event.eventId = 4624;
  event.version = 2;
  event.level = 0;
  event.task = 12544;
  event.keywords = 0x8020000000000000ull;
  event.timeCreated = 133000000001234567ull;  // 2022-06-18T04:26:40.1234567Z
  event.eventRecordId = kHigh + 2;
  event.processId = 612;
  event.threadId = 700;
  event.channel = u"Security";
  event.computer = u"SAMPLE-PC";
  event.values = {evtx::SidValue(evtx_test::LocalSystemSid()), evtx::StringValue(u"SYSTEM"),
                  evtx::IntegerValue(evtx::kHexInt64Type, 0x3E7), evtx::IntegerValue(evtx::kUInt32Type, 5),
                  evtx::StringValue(u"<a & 'b'>\r\n\x1b[0m")};
  event.dataNames = {u"SubjectUserSid", u"SubjectUserName", u"SubjectLogonId", u"LogonType", u"ProcessName"};
  return event;
}

// The Correlation element of an event, given an ActivityID.
evtx::Element WithActivity(evtx::Element event) {
  for (auto& item : event.content) {
    if (item.kind != evtx::Content::Kind::kElement || item.element->name != u"System") continue;
    for (auto& child : item.element->content) {
      if (child.kind == evtx::Content::Kind::kElement && child.element->name == u"Correlation") {
        child.element->attributes.push_back({u"ActivityID", {evtx::Content::OfValue(evtx::GuidValue(kActivity))}});
      }
    }
  }
  return event;
}

class EvtxEventOutput : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new evtkit::test::TempFolder("evtx-event-machine");
    const fs::path system32 = folder_->Path() / "WINNT" / "System32";
    fs::create_directories(system32 / "winevt" / "Logs");
    fs::create_directories(system32 / "config");
    evtx::Writer writer;
    writer.Add(evtx_test::ServiceEvent(1));
    const auto logon = LogonEvent();
    writer.Add(WithActivity(evtx::BuildEventElement(logon)), logon.eventRecordId, logon.timeCreated);
    auto cleared = evtx_test::ServiceEvent(kHigh + 3);
    cleared.userDataElement = u"LogFileCleared";
    cleared.values = {evtx::StringValue(u"Administrator"), evtx::StringValue(u"SAMPLE")};
    cleared.dataNames = {u"SubjectUserName", u"SubjectDomainName"};
    cleared.binary.clear();
    writer.Add(cleared);
    auto unnamed = evtx_test::ServiceEvent(kHigh + 4);
    unnamed.dataNames = {};
    unnamed.binary.clear();
    writer.Add(unnamed);
    auto repeated = evtx_test::ServiceEvent(kHigh + 5);
    repeated.values = {evtx::StringValue(u"a"), evtx::StringValue(u"b"), evtx::StringValue(u"c")};
    repeated.dataNames = {u"Count", u"Count", u"1"};
    repeated.binary.clear();
    writer.Add(repeated);
    auto quoted = evtx_test::ServiceEvent(kHigh + 6);
    quoted.values = {evtx::StringValue(u"v")};
    quoted.dataNames = {u"Qu\"o\\te"};
    quoted.binary.clear();
    writer.Add(quoted);
    std::string error;
    ASSERT_TRUE(writer.WriteFile(system32 / "winevt" / "Logs" / "Events.evtx", &error)) << error;

    std::vector<evtkit::win32::DecodedLogRecord> records(1);
    records[0].recordNumber = 41;
    records[0].timeGenerated = 1136171045;  // 2006-01-02T03:04:05Z
    records[0].timeWritten = 1136171046;
    records[0].eventId = 0xC0001775;
    records[0].eventType = EVENTLOG_AUDIT_FAILURE;
    records[0].eventCategory = 3;
    records[0].sourceName = u"Disk";
    records[0].computerName = u"WKS01";
    records[0].sid = {1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0};
    records[0].strings = {u"first <one>", u""};
    records[0].data = {0x00, 0xAB, 0x10};
    evtkit::win32::WriteEvtFile(system32 / "config" / "SysEvent.Evt", evtkit::win32::BuildEvtFile(records));
  }
  static void TearDownTestSuite() {
    delete folder_;
    folder_ = nullptr;
  }
  static std::string Machine() { return "--machine " + folder_->Path().string() + " "; }
  static fs::path EventsLog() { return folder_->Path() / "WINNT" / "System32" / "winevt" / "Logs" / "Events.evtx"; }
  static evtkit::test::TempFolder* folder_;
};
evtkit::test::TempFolder* EvtxEventOutput::folder_ = nullptr;

TEST_F(EvtxEventOutput, JsonGivesTheSystemFieldsAndEventDataByName) {
  auto result = RunEvtkit(Machine() + "read Events --format json");
  ASSERT_EQ(result.exitCode, 0) << result.err;
  auto lines = JsonLines(result.out);
  ASSERT_EQ(lines.size(), 6u);
  const auto& logon = lines[1];
  const nlohmann::json expected = {
      {"event_record_id", kHigh + 2},
      {"provider", "Microsoft-Windows-Security-Auditing"},
      {"provider_guid", "{54849625-5478-4994-A5BA-3E3B0328C30D}"},
      {"channel", "Security"},
      {"level", 0},
      {"task", 12544},
      {"opcode", 0},
      {"keywords", "0x8020000000000000"},
      {"version", 2},
      {"process_id", 612},
      {"thread_id", 700},
      {"activity_id", "{04030201-0605-0807-090A-0B0C0D0E0F10}"},
      {"related_activity_id", nullptr},
      {"time_created", "2022-06-18T04:26:40.1234567Z"},
      {"event_data",
       {{"SubjectUserSid", "S-1-5-18"},
        {"SubjectUserName", "SYSTEM"},
        {"SubjectLogonId", "0x3e7"},
        {"LogonType", "5"},
        {"ProcessName", "<a & 'b'>\r\n\x1b[0m"}}},
  };
  for (const auto& [key, value] : expected.items()) EXPECT_EQ(logon[key], value) << key;
  // The legacy fields stay as they were: the record number is the identifier's low 32 bits.
  EXPECT_EQ(logon["record_number"], 2);
  EXPECT_FALSE(logon.contains("user_data"));
  // Key order: the event's fields follow the legacy ones, EventData's values in record order.
  EXPECT_LT(result.out.find("\"message_found\""), result.out.find("\"event_record_id\""));
  EXPECT_NE(result.out.find("\"SubjectUserSid\":\"S-1-5-18\",\"SubjectUserName\""), std::string::npos);
  // Control characters of the log are escaped in the line.
  EXPECT_NE(result.out.find("\\r\\n\\u001b[0m"), std::string::npos);

  EXPECT_EQ(lines[0]["event_data"], (nlohmann::json{{"param1", "Print Spooler"}, {"param2", "running"},
                                                    {"Binary", "010201FF"}}));
  EXPECT_EQ(lines[0]["keywords"], "0x80000000000000");
  EXPECT_EQ(lines[2]["user_data"],
            (nlohmann::json{{"LogFileCleared", {{"SubjectUserName", "Administrator"}, {"SubjectDomainName", "SAMPLE"}}}}));
  EXPECT_FALSE(lines[2].contains("event_data"));
  EXPECT_EQ(lines[3]["event_data"], (nlohmann::json{{"0", "Print Spooler"}, {"1", "stopped"}}));
  EXPECT_EQ(lines[4]["event_data"], (nlohmann::json{{"Count", "a"}, {"1", "b"}, {"2", "c"}}));
  // A name from the log is escaped as a key.
  EXPECT_EQ(lines[5]["event_data"], (nlohmann::json{{"Qu\"o\\te", "v"}}));
}

TEST_F(EvtxEventOutput, JsonOfAnEvtLogHasTheLegacyFieldsOnly) {
  auto result = RunEvtkit(Machine() + "read System --format json");
  ASSERT_EQ(result.exitCode, 0) << result.err;
  auto lines = JsonLines(result.out);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_FALSE(lines[0].contains("event_record_id"));
  EXPECT_FALSE(lines[0].contains("event_data"));
}

TEST_F(EvtxEventOutput, XmlIsOneEventALine) {
  auto result = RunEvtkit(Machine() + "read Events --format xml");
  ASSERT_EQ(result.exitCode, 0) << result.err;
  std::istringstream stream(result.out);
  std::vector<std::string> lines;
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 6u);
  for (const auto& line : lines) {
    EXPECT_EQ(line.rfind("<Event xmlns='http://schemas.microsoft.com/win/2004/08/events/event'><System>", 0), 0u);
    EXPECT_EQ(line.substr(line.size() - 8), "</Event>");
  }
  EXPECT_NE(lines[1].find("<EventRecordID>4294967298</EventRecordID><Correlation "
                          "ActivityID='{04030201-0605-0807-090A-0B0C0D0E0F10}'/>"),
            std::string::npos);
  EXPECT_NE(lines[1].find("<Data Name='ProcessName'>&lt;a &amp; 'b'&gt;&#xD;&#xA;&#x1B;[0m</Data>"), std::string::npos);
  EXPECT_NE(lines[2].find("<UserData><LogFileCleared><SubjectUserName>Administrator</SubjectUserName>"),
            std::string::npos);
}

TEST_F(EvtxEventOutput, XmlOfAClassicEventIsWhatWindowsGivesIt) {
  auto result = RunEvtkit(Machine() + "read System --format xml");
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out,
            "<Event xmlns='http://schemas.microsoft.com/win/2004/08/events/event'><System><Provider Name='Disk'/>"
            "<EventID Qualifiers='49152'>6005</EventID><Level>0</Level><Task>3</Task>"
            "<Keywords>0x90000000000000</Keywords><TimeCreated SystemTime='2006-01-02T03:04:05.000000000Z'/>"
            "<EventRecordID>41</EventRecordID><Channel>System</Channel><Computer>WKS01</Computer>"
            "<Security UserID='S-1-5-18'/></System><EventData><Data>first &lt;one&gt;</Data><Data/>"
            "<Binary>00AB10</Binary></EventData></Event>\n");
}

TEST_F(EvtxEventOutput, AnArchiveKeepsTheLegacyRecordOnly) {
  const fs::path archive = evtkit::test::CurrentTestFolder() / "events.evs";
  auto saved = RunEvtkit(Machine() + "save Events " + evtx_test::Quoted(archive));
  ASSERT_EQ(saved.exitCode, 0) << saved.err;
  auto json = RunEvtkit(Machine() + "load " + evtx_test::Quoted(archive) + " --format json");
  ASSERT_EQ(json.exitCode, 0) << json.err;
  auto lines = JsonLines(json.out);
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_FALSE(lines[1].contains("event_record_id"));
  EXPECT_FALSE(lines[1].contains("event_data"));
  // Its XML is a classic event's, its Channel the log's name that the archive keeps.
  auto xml = RunEvtkit(Machine() + "load " + evtx_test::Quoted(archive) + " --format xml");
  ASSERT_EQ(xml.exitCode, 0) << xml.err;
  EXPECT_NE(xml.out.find("<EventRecordID>1</EventRecordID><Channel>Events</Channel><Computer>SAMPLE-PC</Computer>"),
            std::string::npos)
      << xml.out.substr(0, 1000);
}

// The reference reader's script: it prints each event (or each of our JSON lines) as a JSON
// line, made comparable across readers (see the script).
fs::path ReferenceScript() { return fs::path(EVTKIT_SOURCE_DIR) / "tests" / "host" / "evtx_reference_events.py"; }

std::optional<std::vector<nlohmann::json>> Reference(const std::string& reader, const fs::path& file) {
  auto output = evtx_test::RunCommand("/usr/bin/python3 " + evtx_test::Quoted(ReferenceScript()) + " " + reader + " " +
                                      evtx_test::Quoted(file) + " 2>/dev/null");
  if (!output) return std::nullopt;
  return JsonLines(*output);
}

bool HavePythonEvtx() {
  return fs::exists("/usr/bin/python3") && evtx_test::RunCommand("/usr/bin/python3 -c 'import Evtx.Evtx'");
}

TEST_F(EvtxEventOutput, EventDataEqualsWhatPythonEvtxReads) {
  if (!HavePythonEvtx()) GTEST_SKIP() << "python3-evtx is not installed";
  auto result = RunEvtkit(Machine() + "read Events --format json");
  ASSERT_EQ(result.exitCode, 0) << result.err;
  const fs::path ours = evtkit::test::CurrentTestFolder() / "ours.jsonl";
  evtx_test::WriteBytesTo(ours, std::vector<std::uint8_t>(result.out.begin(), result.out.end()));
  auto theirs = Reference("python-evtx", EventsLog());
  auto mine = Reference("json-lines", ours);
  ASSERT_TRUE(theirs && mine);
  ASSERT_EQ(theirs->size(), 6u);
  ASSERT_EQ(mine->size(), 6u);
  for (std::size_t i = 0; i < mine->size(); ++i) {
    // python3-evtx writes a quote in an attribute's literal text as it stands: its XML of the
    // last event does not parse.
    if (i == 5) {
      EXPECT_TRUE((*theirs)[i].contains("unreadable"));
      continue;
    }
    EXPECT_EQ((*mine)[i]["record"], (*theirs)[i]["record"]);
    // python3-evtx leaves control characters out of its XML.
    std::string data = (*mine)[i]["event_data"].dump();
    for (std::size_t at; (at = data.find("[ctl 1B]")) != std::string::npos;) data.erase(at, 8);
    EXPECT_EQ(data, (*theirs)[i]["event_data"].dump()) << "record " << i;
  }
}

// The shared real logs.
struct SampleLog {
  const char* file;
  std::size_t onlyOurs;  // records that evtxexport counts as recovered, which we serve
};
const SampleLog kSampleLogs[] = {
    {"system.evtx", 0},
    {"2-vss_7-System.evtx", 0},
    {"security.evtx", 0},
    {"security_bad_string_cache.evtx", 0},
    {"Security_short_selected.evtx", 0},
    {"sysmon.evtx", 0},
    {"sample-with-irregular-bool-values.evtx", 0},
    {"sample_with_a_bad_chunk_magic.evtx", 31},
    {"Application_no_crc32.evtx", 0},
    {"MSExchange_Management_wec.evtx", 0},  // neither evtxexport nor python3-evtx reads it
    {"issue_201.evtx", 0},                  // nor this one
    {"Microsoft-Windows-HelloForBusiness%4Operational.evtx", 0},
};
void PrintTo(const SampleLog& sample, std::ostream* out) { *out << sample.file; }

class EvtxSampleEvents : public ::testing::TestWithParam<SampleLog> {
 protected:
  // A machine whose winevt\Logs holds the sample as Sample.evtx.
  void SetUp() override {
    sample_ = evtx_test::SamplesDir() / GetParam().file;
    if (!fs::exists(sample_)) GTEST_SKIP() << sample_ << " is absent";
    machine_ = evtkit::test::CurrentTestFolder() / "machine";
    fs::create_directories(machine_ / "WINNT" / "System32" / "winevt" / "Logs");
    fs::create_directories(machine_ / "WINNT" / "System32" / "config");  // what makes WINNT the system root
    // Copied: a link that leads out of the machine folder would not be followed.
    fs::copy_file(sample_, machine_ / "WINNT" / "System32" / "winevt" / "Logs" / "Sample.evtx");
  }
  evtkit::testing::CommandResult Read(const std::string& format) {
    return RunEvtkit("--machine " + machine_.string() + " read Sample --format " + format);
  }
  fs::path sample_;
  fs::path machine_;
};

// What the records of our output and of the reference's have that the other's have not, as
// counts: `field` of each line, with its record identifier.
std::map<std::string, int> Difference(const std::vector<nlohmann::json>& ours, const std::vector<nlohmann::json>& theirs,
                                      const char* field) {
  std::map<std::string, int> difference;
  for (const auto& line : ours) ++difference[line["record"].dump() + " " + line[field].dump()];
  for (const auto& line : theirs) --difference[line["record"].dump() + " " + line[field].dump()];
  return difference;
}

void ExpectAgreement(const std::map<std::string, int>& difference, std::size_t onlyOurs) {
  std::size_t extra = 0;
  for (const auto& [text, count] : difference) {
    EXPECT_GE(count, 0) << "the reference has a record that we do not: " << text.substr(0, 2000);
    if (count > 0) extra += static_cast<std::size_t>(count);
  }
  EXPECT_EQ(extra, onlyOurs);
}

TEST_P(EvtxSampleEvents, EveryRecordHasTheEventsFields) {
  auto result = Read("json");
  ASSERT_EQ(result.exitCode, 0) << result.err;
  auto lines = JsonLines(result.out);
  ASSERT_FALSE(lines.empty());
  for (const auto& line : lines) {
    for (const char* key : {"event_record_id", "provider", "provider_guid", "channel", "level", "task", "opcode",
                            "keywords", "version", "process_id", "thread_id", "activity_id", "related_activity_id",
                            "time_created"}) {
      ASSERT_TRUE(line.contains(key)) << key << " in " << line.dump().substr(0, 500);
    }
    ASSERT_TRUE(line["event_record_id"].is_number_unsigned());
    ASSERT_EQ(line["event_record_id"].get<std::uint64_t>() & 0xFFFFFFFFu, line["record_number"].get<std::uint64_t>());
    ASSERT_TRUE(line["provider"].is_string());
    ASSERT_EQ(line["time_created"].get<std::string>().size(), std::string("2016-06-29T15:24:34.3460000Z").size());
    ASSERT_NE(line.contains("event_data"), line.contains("user_data")) << line.dump().substr(0, 500);
  }
}

TEST_P(EvtxSampleEvents, EventDataAndXmlEqualEvtxExports) {
  if (!evtx_test::HaveCommand("evtxexport")) GTEST_SKIP() << "evtxexport (libevtx-utils) is not installed";
  auto theirs = Reference("evtxexport", sample_);
  if (!theirs || theirs->empty()) GTEST_SKIP() << "evtxexport cannot read " << sample_;
  const fs::path folder = evtkit::test::CurrentTestFolder();
  auto json = Read("json");
  auto xml = Read("xml");
  ASSERT_EQ(json.exitCode, 0) << json.err;
  ASSERT_EQ(xml.exitCode, 0) << xml.err;
  evtx_test::WriteBytesTo(folder / "ours.jsonl", std::vector<std::uint8_t>(json.out.begin(), json.out.end()));
  evtx_test::WriteBytesTo(folder / "ours.xml", std::vector<std::uint8_t>(xml.out.begin(), xml.out.end()));
  auto oursJson = Reference("json-lines", folder / "ours.jsonl");
  auto oursXml = Reference("xml-lines", folder / "ours.xml");
  ASSERT_TRUE(oursJson && oursXml) << "our output does not parse";
  ExpectAgreement(Difference(*oursJson, *theirs, "event_data"), GetParam().onlyOurs);
  ExpectAgreement(Difference(*oursXml, *theirs, "tree"), GetParam().onlyOurs);
}

INSTANTIATE_TEST_SUITE_P(SharedSamples, EvtxSampleEvents, ::testing::ValuesIn(kSampleLogs),
                         [](const ::testing::TestParamInfo<SampleLog>& info) {
                           std::string name;
                           for (const char* c = info.param.file; *c && *c != '.'; ++c) {
                             name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                           }
                           return name;
                         });

}  // namespace
