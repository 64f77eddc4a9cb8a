// `evtkit logs` on machine folders of the test's own, on the sample machines and on the real
// logs of the shared samples.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "command_runner.h"
#include "json_lines.h"
#include "common/evtx_test_support.h"
#include "common/temp_folder.h"
#include "formats/evtx/evtx_checksum.h"
#include "formats/evtx/evtx_format.h"
#include "writers/evt_file_writer.h"
#include "writers/evtx_writer.h"

namespace fs = std::filesystem;
namespace evtx = evtkit::win32::evtx;
using evtkit::testing::JsonLines;
using evtkit::testing::RunEvtkit;

namespace {

std::map<std::string, nlohmann::json> ByName(const std::vector<nlohmann::json>& logs) {
  std::map<std::string, nlohmann::json> named;
  for (const auto& log : logs) named[log["name"].get<std::string>()] = log;
  return named;
}

void WriteText(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

// A .reg export of the SYSTEM hive whose EventLog key holds the given logs (name, File).
std::string SystemExport(const std::vector<std::pair<std::string, std::string>>& logs) {
  std::string text =
      "Windows Registry Editor Version 5.00\r\n\r\n"
      "[HKEY_LOCAL_MACHINE\\SYSTEM\\Select]\r\n\"Current\"=dword:00000001\r\n\r\n"
      "[HKEY_LOCAL_MACHINE\\SYSTEM\\ControlSet001\\Services\\EventLog]\r\n\r\n";
  for (const auto& [name, file] : logs) {
    text += "[HKEY_LOCAL_MACHINE\\SYSTEM\\ControlSet001\\Services\\EventLog\\" + name + "]\r\n";
    if (!file.empty()) text += "\"File\"=\"" + file + "\"\r\n";
    text += "\r\n";
  }
  return text;
}

// A .reg export of the SOFTWARE hive with the given channels (name, File or empty).
std::string SoftwareExport(const std::vector<std::pair<std::string, std::string>>& channels) {
  std::string text = "Windows Registry Editor Version 5.00\r\n\r\n";
  for (const auto& [name, file] : channels) {
    text += "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\WINEVT\\Channels\\" + name + "]\r\n";
    text += "\"Enabled\"=dword:00000001\r\n";
    if (!file.empty()) text += "\"File\"=\"" + file + "\"\r\n";
    text += "\r\n";
  }
  return text;
}

// An .evtx file of service events with record identifiers first.., its header's flags set as
// given and, for a wrapped log, its oldest chunk after its newest (its checksum made again).
std::vector<std::uint8_t> EvtxLog(std::uint64_t first, std::uint64_t count, std::uint32_t flags = 0,
                                  bool wrapped = false) {
  evtx::Writer writer;
  for (std::uint64_t id = first; id < first + count; ++id) writer.Add(evtx_test::ServiceEvent(id));
  std::vector<std::uint8_t> bytes = writer.Bytes();
  evtx_test::Put32(bytes, evtx::kFileFlags, flags);
  if (wrapped) {
    evtx_test::Put32(bytes, evtx::kFileFirstChunkNumber, 1);
    evtx_test::Put32(bytes, evtx::kFileLastChunkNumber, 0);
  }
  evtx_test::Put32(bytes, evtx::kFileChecksum, evtx::Crc32(bytes.data(), evtx::kFileHeaderChecksummedSize));
  return bytes;
}

// An .evt file left dirty, its ring wrapped past the end of the file.
evtkit::win32::EvtImage WrappedDirtyEvt() {
  std::vector<evtkit::win32::DecodedLogRecord> records(4);
  for (std::size_t i = 0; i < records.size(); ++i) {
    records[i].recordNumber = 70 + static_cast<DWORD>(i);
    records[i].timeGenerated = 1136171045 + static_cast<DWORD>(i) * 60;  // 2006-01-02T03:04:05Z on
    records[i].timeWritten = records[i].timeGenerated;
    records[i].sourceName = u"Disk";
    records[i].computerName = u"WKS01";
    records[i].strings = {u"a string long enough to make the ring go round"};
  }
  evtkit::win32::EvtFileLayout layout;
  layout.fileSize = 0x400;
  layout.startOffset = 0x300;
  layout.dirty = true;
  return evtkit::win32::BuildEvtFile(records, layout);
}

class LogsCommand : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = std::make_unique<evtkit::test::TempFolder>("machine");
    const fs::path system32 = folder_->Path() / "Windows" / "System32";
    const fs::path logs = system32 / "winevt" / "Logs";
    fs::create_directories(logs);
    WriteText(system32 / "config" / "SYSTEM.reg",
              SystemExport({{"Application", "%SystemRoot%\\\\System32\\\\Winevt\\\\Logs\\\\Application.evtx"},
                            {"Legacy", "%SystemRoot%\\\\System32\\\\config\\\\Legacy.dat"},
                            {"System", "%SystemRoot%\\\\System32\\\\Winevt\\\\Logs\\\\System.evtx"}}));
    WriteText(system32 / "config" / "SOFTWARE.reg",
              SoftwareExport({{"Application", ""},
                              {"Forwarded", "%SystemRoot%\\\\System32\\\\config\\\\Forwarded.evtx"},
                              {"Microsoft-Windows-Gone/Operational", ""},
                              {"Microsoft-Windows-Sysmon/Operational", ""}}));
    evtx_test::WriteBytesTo(logs / "Application.evtx", EvtxLog(10, 3, evtx::kFileFlagDirty | evtx::kFileFlagFull));
    evtx_test::WriteBytesTo(logs / "Microsoft-Windows-Sysmon%4Operational.evtx", EvtxLog(1, 2));
    evtx_test::WriteBytesTo(system32 / "config" / "Forwarded.evtx", EvtxLog(7, 1, 0, true));
    evtkit::win32::WriteEvtFile(system32 / "config" / "Legacy.dat", WrappedDirtyEvt());
    // A log that no key names, whose first chunk lost its signature: its second chunk is read.
    std::vector<std::uint8_t> damaged = EvtxLog(100, 600);
    ASSERT_GT(damaged.size(), evtx_test::ChunkStart(1)) << "the log fills more than one chunk";
    damaged[evtx_test::ChunkStart(0)] = 'X';
    evtx_test::WriteBytesTo(logs / "Stray.evtx", damaged);
    WriteText(logs / "notes.evtx", "not an event log at all");
    WriteText(logs / "readme.txt", "no log: its name does not end in .evtx");
  }
  static void TearDownTestSuite() { folder_.reset(); }
  static std::string Machine() { return "--machine " + Quoted(folder_->Path().string()) + " "; }
  static std::unique_ptr<evtkit::test::TempFolder> folder_;
};
std::unique_ptr<evtkit::test::TempFolder> LogsCommand::folder_;

TEST_F(LogsCommand, FindsTheLogsOfTheEventLogKeyTheChannelsAndTheLogsFolder) {
  auto result = RunEvtkit(Machine() + "logs --format json");
  ASSERT_EQ(result.exitCode, 0) << result.err;
  std::vector<std::string> names;
  for (const auto& log : JsonLines(result.out)) names.push_back(log["name"]);
  // The classic logs, the channels that are none, then the files that nothing names.
  EXPECT_EQ(names, (std::vector<std::string>{"Application", "Legacy", "System", "Forwarded",
                                             "Microsoft-Windows-Gone/Operational",
                                             "Microsoft-Windows-Sysmon/Operational", "Stray", "notes"}));
}

TEST_F(LogsCommand, JsonSaysWhereEachFileLiesAndWhatItHolds) {
  auto result = RunEvtkit(Machine() + "logs --format json");
  ASSERT_EQ(result.exitCode, 0) << result.err;
  auto lines = JsonLines(result.out);
  ASSERT_FALSE(lines.empty());
  std::vector<std::string> keys;  // in the order written
  std::istringstream firstLine(result.out);
  std::string first;
  std::getline(firstLine, first);
  const auto ordered = nlohmann::ordered_json::parse(first);
  for (auto it = ordered.begin(); it != ordered.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"server", "name", "channel", "windows_file", "file", "missing", "format",
                                            "size", "records", "oldest_record", "oldest_time", "newest_record",
                                            "newest_time", "dirty", "wrapped", "full", "damaged", "skipped",
                                            "error"}));
  auto logs = ByName(lines);

  const auto& application = logs["Application"];
  EXPECT_TRUE(application["server"].is_null());
  EXPECT_EQ(application["channel"], "Application");
  EXPECT_EQ(application["windows_file"], "%SystemRoot%\\System32\\Winevt\\Logs\\Application.evtx");
  EXPECT_EQ(application["file"], "Windows/System32/winevt/Logs/Application.evtx");
  EXPECT_EQ(application["format"], "evtx");
  EXPECT_EQ(application["size"], fs::file_size(folder_->Path() / "Windows/System32/winevt/Logs/Application.evtx"));
  EXPECT_EQ(application["records"], 3);
  EXPECT_EQ(application["oldest_record"], 10);
  EXPECT_EQ(application["newest_record"], 12);
  EXPECT_EQ(application["oldest_time"], "2022-06-18T04:26:50Z");  // ServiceEvent(10)'s TimeCreated
  EXPECT_EQ(application["newest_time"], "2022-06-18T04:26:52Z");
  EXPECT_EQ(application["dirty"], true);
  EXPECT_EQ(application["full"], true);
  EXPECT_EQ(application["wrapped"], false);
  EXPECT_EQ(application["damaged"], false);

  // Told by its content, whatever its name.
  const auto& legacy = logs["Legacy"];
  EXPECT_TRUE(legacy["channel"].is_null());
  EXPECT_EQ(legacy["file"], "Windows/System32/config/Legacy.dat");
  EXPECT_EQ(legacy["format"], "evt");
  EXPECT_EQ(legacy["records"], 4);
  EXPECT_EQ(legacy["oldest_record"], 70);
  EXPECT_EQ(legacy["oldest_time"], "2006-01-02T03:04:05Z");
  EXPECT_EQ(legacy["newest_record"], 73);
  EXPECT_EQ(legacy["newest_time"], "2006-01-02T03:07:05Z");
  EXPECT_EQ(legacy["dirty"], true);
  EXPECT_EQ(legacy["wrapped"], true);
  EXPECT_EQ(legacy["damaged"], false);
  EXPECT_EQ(legacy["size"], 0x400);

  const auto& sysmon = logs["Microsoft-Windows-Sysmon/Operational"];
  EXPECT_EQ(sysmon["channel"], "Microsoft-Windows-Sysmon/Operational");
  EXPECT_EQ(sysmon["windows_file"], "%SystemRoot%\\System32\\winevt\\Logs\\Microsoft-Windows-Sysmon%4Operational.evtx");
  EXPECT_EQ(sysmon["file"], "Windows/System32/winevt/Logs/Microsoft-Windows-Sysmon%4Operational.evtx");
  EXPECT_EQ(sysmon["records"], 2);
  EXPECT_EQ(sysmon["dirty"], false);

  EXPECT_EQ(logs["Forwarded"]["file"], "Windows/System32/config/Forwarded.evtx");
  EXPECT_EQ(logs["Forwarded"]["windows_file"], "%SystemRoot%\\System32\\config\\Forwarded.evtx");
  EXPECT_EQ(logs["Forwarded"]["wrapped"], true);
  EXPECT_EQ(logs["Forwarded"]["dirty"], false);

  const auto& stray = logs["Stray"];
  EXPECT_TRUE(stray["channel"].is_null());
  EXPECT_EQ(stray["windows_file"], "C:\\Windows\\System32\\winevt\\Logs\\Stray.evtx");
  EXPECT_EQ(stray["damaged"], true);
  EXPECT_EQ(stray["skipped"], 1);
  EXPECT_GT(stray["records"], 0);
  EXPECT_LT(stray["records"], 600);
  EXPECT_EQ(stray["newest_record"], 699);

  const auto& notes = logs["notes"];
  EXPECT_TRUE(notes["format"].is_null());
  EXPECT_EQ(notes["damaged"], true);
  EXPECT_EQ(notes["records"], 0);
  EXPECT_NE(notes["error"].get<std::string>().find("notes.evtx"), std::string::npos) << notes;
}

TEST_F(LogsCommand, ALogWhoseFileIsMissingIsStillListed) {
  auto logs = ByName(JsonLines(RunEvtkit(Machine() + "logs --format json").out));
  for (const char* name : {"System", "Microsoft-Windows-Gone/Operational"}) {
    SCOPED_TRACE(name);
    const auto& log = logs[name];
    EXPECT_EQ(log["missing"], true);
    EXPECT_TRUE(log["file"].is_null());
    EXPECT_TRUE(log["format"].is_null());
    EXPECT_TRUE(log["size"].is_null());
    EXPECT_EQ(log["records"], 0);
    EXPECT_TRUE(log["oldest_record"].is_null());
  }
  EXPECT_EQ(logs["System"]["windows_file"], "%SystemRoot%\\System32\\Winevt\\Logs\\System.evtx");
  EXPECT_EQ(logs["Microsoft-Windows-Gone/Operational"]["windows_file"],
            "%SystemRoot%\\System32\\winevt\\Logs\\Microsoft-Windows-Gone%4Operational.evtx");
  EXPECT_EQ(logs["Application"]["missing"], false);
}

TEST_F(LogsCommand, TextIsATableAndCsvHasAHeader) {
  auto text = RunEvtkit(Machine() + "logs");
  ASSERT_EQ(text.exitCode, 0) << text.err;
  std::istringstream lines(text.out);
  std::string heading, application;
  std::getline(lines, heading);
  std::getline(lines, application);
  EXPECT_EQ(heading.rfind("LOG ", 0), 0u) << heading;
  for (const char* column : {"CHANNEL", "FORMAT", "RECORDS", "OLDEST", "NEWEST", "SIZE", "STATE", "FILE"})
    EXPECT_NE(heading.find(column), std::string::npos) << column;
  // Columns line up: every row's FORMAT starts where the heading's does.
  EXPECT_EQ(application.substr(heading.find("FORMAT"), 5), "evtx ") << application;
  EXPECT_NE(application.find("#10 2022-06-18T04:26:50Z"), std::string::npos) << application;
  EXPECT_NE(application.find("dirty,full"), std::string::npos) << application;
  EXPECT_NE(text.out.find("missing"), std::string::npos);
  EXPECT_NE(text.out.find("dirty,wrapped"), std::string::npos);
  EXPECT_EQ(text.out.find("SERVER"), std::string::npos) << "a server column only where servers are listed";

  auto csv = RunEvtkit(Machine() + "logs --format csv");
  ASSERT_EQ(csv.exitCode, 0) << csv.err;
  std::istringstream rows(csv.out);
  std::string header, row;
  std::getline(rows, header);
  EXPECT_EQ(header,
            "server,name,channel,windows_file,file,missing,format,size,records,oldest_record,oldest_time,"
            "newest_record,newest_time,dirty,wrapped,full,damaged,skipped,error\r");
  std::getline(rows, row);
  EXPECT_EQ(row.rfind(",Application,Application,%SystemRoot%\\System32\\Winevt\\Logs\\Application.evtx,", 0), 0u)
      << row;
  std::size_t count = 1;
  while (std::getline(rows, row)) ++count;
  EXPECT_EQ(count, 8u);

  EXPECT_EQ(RunEvtkit(Machine() + "logs --format xml").exitCode, 2);
}

TEST_F(LogsCommand, ListsTheLogsOfNamedServers) {
  // The test's machine folder serves as the servers folder: each subfolder is a server.
  const std::string servers = "--servers " + Quoted(folder_->Path().parent_path().string()) + " ";
  const std::string name = folder_->Path().filename().string();
  auto result = RunEvtkit(servers + "logs --server " + Quoted(name) + " --format json");
  ASSERT_EQ(result.exitCode, 0) << result.err;
  auto lines = JsonLines(result.out);
  ASSERT_EQ(lines.size(), 8u);
  for (const auto& log : lines) EXPECT_EQ(log["server"], name);

  auto unknown = RunEvtkit(servers + "logs --server NO-SUCH-SERVER");
  EXPECT_EQ(unknown.exitCode, 1);
  EXPECT_NE(unknown.err.find("evtkit: server \"NO-SUCH-SERVER\""), std::string::npos) << unknown.err;
  EXPECT_NE(unknown.err.find("1722"), std::string::npos) << unknown.err;
  EXPECT_TRUE(unknown.out.empty());
}

TEST(LogsCommandText, ShowsControlCharactersOfTheRegistryEscaped) {
  evtkit::test::TempFolder folder("control");
  WriteText(folder / "Windows" / "System32" / "config" / "SOFTWARE.reg", SoftwareExport({{"Bad\x1b[31mName", ""}}));
  auto result = RunEvtkit("--machine " + Quoted(folder.Path().string()) + " logs");
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out.find('\x1b'), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("Bad\\x1b[31mName"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("missing"), std::string::npos) << result.out;
}

// What `logs` says of each log agrees with what `read` reads from it. `globals` go before the
// command, `server` names the server whose logs are listed and read (empty: the local machine).
void ExpectLogsAgreeWithRead(const std::string& globals, const std::string& server, std::size_t expectedLogs) {
  const std::string serverOption = server.empty() ? "" : "--server " + server + " ";
  auto listed = RunEvtkit(globals + "logs " + serverOption + "--format json");
  ASSERT_EQ(listed.exitCode, 0) << listed.err;
  auto logs = JsonLines(listed.out);
  EXPECT_EQ(logs.size(), expectedLogs) << listed.out;
  for (const auto& log : logs) {
    const std::string name = log["name"];
    SCOPED_TRACE(name);
    auto read = RunEvtkit(globals + "read " + serverOption + Quoted(name) + " --format json");
    ASSERT_EQ(read.exitCode, 0) << read.err;
    auto records = JsonLines(read.out);
    ASSERT_EQ(records.size(), log["records"].get<std::size_t>());
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.front()["record_number"], log["oldest_record"]);
    EXPECT_EQ(records.back()["record_number"], log["newest_record"]);
    EXPECT_EQ(records.front()["time_generated"], log["oldest_time"]);
    EXPECT_EQ(records.back()["time_generated"], log["newest_time"]);
  }
}

TEST(LogsCommandOnSamples, TheSampleWorkstationsEvtLogs) {
  const std::string machine = "--machine " + Quoted(EVTKIT_SAMPLE_MACHINE_DIR) + " ";
  ExpectLogsAgreeWithRead(machine, "", 3);
  auto logs = ByName(JsonLines(RunEvtkit(machine + "logs --format json").out));
  for (const char* name : {"Application", "Security", "System"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(logs[name]["format"], "evt");
    EXPECT_EQ(logs[name]["missing"], false);
    EXPECT_EQ(logs[name]["damaged"], false);
  }
  EXPECT_EQ(logs["Security"]["wrapped"], true);
  EXPECT_EQ(logs["System"]["file"], "WINDOWS/system32/config/SysEvent.Evt");
  EXPECT_EQ(logs["System"]["windows_file"], "%SystemRoot%\\system32\\config\\SysEvent.Evt");

  // Without --machine: EVTKIT_MACHINE, else the bundled sample machine.
  auto byEnvironment = RunEvtkit("logs --format json");
  auto named = RunEvtkit("--machine " + Quoted(EVTKIT_SAMPLE_MACHINE_DIR) + " logs --format json");
  if (!std::getenv("EVTKIT_MACHINE")) {
    EXPECT_EQ(byEnvironment.out, named.out);
  }
}

TEST(LogsCommandOnSamples, TheSampleServersEvtxLogs) {
  const std::string servers = "--servers " + Quoted(EVTKIT_BINARY_DIR "/samples/servers") + " ";
  ExpectLogsAgreeWithRead(servers, "HISTSRV01", 2);
  auto logs = ByName(JsonLines(RunEvtkit(servers + "logs --server HISTSRV01 --format json").out));
  EXPECT_EQ(logs["System"]["format"], "evtx");
  EXPECT_EQ(logs["System"]["file"], "Windows/System32/winevt/Logs/System.evtx");
  EXPECT_EQ(logs["Application"]["format"], "evtx");
}

// The real logs of the shared samples, in a machine folder of the test's own: two under the
// channel and the classic log that name them, the rest by their file names.
TEST(LogsCommandOnSamples, TheRealEvtxLogs) {
  const fs::path samples = evtx_test::SamplesDir();
  if (!fs::exists(samples / "sysmon.evtx")) GTEST_SKIP() << samples << " is absent";
  evtkit::test::TempFolder folder("real");
  const fs::path system32 = folder.Path() / "Windows" / "System32";
  const fs::path logs = system32 / "winevt" / "Logs";
  fs::create_directories(logs);
  WriteText(system32 / "config" / "SYSTEM.reg",
            SystemExport({{"System", "%SystemRoot%\\\\System32\\\\Winevt\\\\Logs\\\\System.evtx"}}));
  WriteText(system32 / "config" / "SOFTWARE.reg",
            SoftwareExport({{"System", ""},
                            {"Microsoft-Windows-HelloForBusiness/Operational", ""},
                            {"Microsoft-Windows-Sysmon/Operational", ""}}));
  struct Sample {
    const char* file;     // in the shared samples
    const char* copy;     // its name in the machine folder
    const char* name;     // the log's name in the listing
    std::size_t records;  // as the reader serves them
    bool damaged;
    bool dirty;
    bool wrapped;
  };
  const Sample kSamples[] = {
      {"system.evtx", "System.evtx", "System", 1881, false, true, false},
      {"sysmon.evtx", "Microsoft-Windows-Sysmon%4Operational.evtx", "Microsoft-Windows-Sysmon/Operational", 358, false,
       true, false},
      {"Microsoft-Windows-HelloForBusiness%4Operational.evtx", "Microsoft-Windows-HelloForBusiness%4Operational.evtx",
       "Microsoft-Windows-HelloForBusiness/Operational", 5, true, true, false},
      {"sample_with_a_bad_chunk_magic.evtx", "sample_with_a_bad_chunk_magic.evtx", "sample_with_a_bad_chunk_magic", 298,
       true, true, true},
      {"Application_no_crc32.evtx", "Application_no_crc32.evtx", "Application_no_crc32", 17, false, false, false},
      {"security.evtx", "security.evtx", "security", 2261, false, true, false},
  };
  for (const auto& sample : kSamples) fs::copy_file(samples / sample.file, logs / sample.copy);
  auto result = RunEvtkit("--machine " + Quoted(folder.Path().string()) + " logs --format json");
  ASSERT_EQ(result.exitCode, 0) << result.err;
  auto listed = ByName(JsonLines(result.out));
  EXPECT_EQ(listed.size(), std::size(kSamples));
  for (const auto& sample : kSamples) {
    SCOPED_TRACE(sample.name);
    const auto& log = listed[sample.name];
    EXPECT_EQ(log["file"], std::string("Windows/System32/winevt/Logs/") + sample.copy);
    EXPECT_EQ(log["format"], "evtx");
    EXPECT_EQ(log["records"], sample.records);
    EXPECT_EQ(log["damaged"], sample.damaged);
    EXPECT_EQ(log["dirty"], sample.dirty);
    EXPECT_EQ(log["wrapped"], sample.wrapped);
    EXPECT_EQ(log["size"], fs::file_size(samples / sample.file));
  }
  EXPECT_EQ(listed["System"]["channel"], "System");
  EXPECT_TRUE(listed["security"]["channel"].is_null());
}

}  // namespace
