// `evtkit read` of lone log files, globs, several machines and servers, channels, and the merge
// by time: on files made by our writers, on the sample machine and on the real logs in
// ../shared/samples/evtx.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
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

namespace {

constexpr std::uint32_t kBaseTime = 1136171045;  // 2006-01-02T03:04:05Z

void WriteText(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::string Quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// An .evt log of records (number, seconds after kBaseTime), from a computer, with one string each.
evtkit::win32::EvtImage EvtLog(const std::u16string& computer, const std::vector<std::pair<DWORD, DWORD>>& records) {
  std::vector<evtkit::win32::DecodedLogRecord> decoded(records.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    decoded[i].recordNumber = records[i].first;
    decoded[i].timeGenerated = kBaseTime + records[i].second;
    decoded[i].timeWritten = decoded[i].timeGenerated;
    decoded[i].eventId = 1;  // a number that evtkit's own error texts also know
    decoded[i].eventType = EVENTLOG_INFORMATION_TYPE;
    decoded[i].sourceName = u"NoSuchSource";
    decoded[i].computerName = computer;
    decoded[i].strings = {u"string of " + computer};
  }
  return evtkit::win32::BuildEvtFile(decoded);
}

// An .evtx log of service events (record id, seconds after kBaseTime) from a computer.
std::vector<std::uint8_t> EvtxLog(const std::u16string& computer, const std::vector<std::pair<DWORD, DWORD>>& records) {
  evtx::Writer writer;
  for (const auto& [id, seconds] : records) {
    evtx::EventDescription event = evtx_test::ServiceEvent(id);
    event.computer = computer;
    event.timeCreated = (static_cast<std::uint64_t>(kBaseTime + seconds) + 11644473600ull) * 10000000ull;
    writer.Add(event);
  }
  return writer.Bytes();
}

// A machine folder whose System log comes from `computer`, with the code page given.
void WriteMachine(const fs::path& folder, const std::u16string& computer, const char* codePage,
                  const std::vector<std::pair<DWORD, DWORD>>& records) {
  const fs::path config = folder / "WINNT" / "System32" / "config";
  WriteText(config / "SYSTEM.reg",
            std::string("Windows Registry Editor Version 5.00\r\n\r\n"
                        "[HKEY_LOCAL_MACHINE\\SYSTEM\\Select]\r\n\"Current\"=dword:00000001\r\n\r\n"
                        "[HKEY_LOCAL_MACHINE\\SYSTEM\\ControlSet001\\Control\\Nls\\CodePage]\r\n\"ACP\"=\"") +
                codePage + "\"\r\n\r\n");
  evtkit::win32::WriteEvtFile(config / "SysEvent.Evt", EvtLog(computer, records));
}

// Keeps EVTKIT_MACHINE out of the commands that a test runs, and puts it back afterwards.
class WithoutMachineSetting {
 public:
  WithoutMachineSetting() {
    if (const char* value = std::getenv("EVTKIT_MACHINE")) saved_ = value;
    ::unsetenv("EVTKIT_MACHINE");
  }
  ~WithoutMachineSetting() {
    if (saved_) ::setenv("EVTKIT_MACHINE", saved_->c_str(), 1);
  }

 private:
  std::optional<std::string> saved_;
};

// Each record as "computer#number".
std::vector<std::string> Records(const std::string& jsonLines) {
  std::vector<std::string> records;
  for (const auto& line : JsonLines(jsonLines))
    records.push_back(line["computer"].get<std::string>() + "#" + std::to_string(line["record_number"].get<int>()));
  return records;
}

class ReadSources : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = std::make_unique<evtkit::test::TempFolder>("read-sources");
    const fs::path files = Files();
    fs::create_directories(files);
    evtkit::win32::WriteEvtFile(files / "a.evt", EvtLog(u"A", {{1, 0}, {2, 20}, {3, 40}}));
    // No ".evtx" in the name: the content says what a file is.
    evtx_test::WriteBytesTo(files / "b.log", EvtxLog(u"B", {{7, 10}, {8, 20}, {9, 50}}));
    evtx_test::WriteBytesTo(files / "c.evtx", EvtxLog(u"C", {{1, 5}}));
    evtx_test::WriteBytesTo(files / "d.evtx", EvtxLog(u"D", {{1, 6}}));
    fs::create_directories(files / "e.evtx");  // a folder that a pattern matches too
    WriteText(files / "damaged.evtx", "ElfFile\0 but nothing else");

    // Two machines whose code pages differ: each renders its own records in its own.
    WriteMachine(Servers() / "one", u"\u00C4ONE", "1252", {{1, 0}, {2, 30}});
    WriteMachine(Servers() / "two", u"\u0414TWO", "1251", {{1, 15}, {2, 45}});
    // The first machine has a channel that the EventLog key does not name.
    WriteText(Servers() / "one" / "WINNT" / "System32" / "config" / "SOFTWARE.reg",
              "Windows Registry Editor Version 5.00\r\n\r\n"
              "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\WINEVT\\Channels\\"
              "Microsoft-Windows-Sysmon/Operational]\r\n\"Enabled\"=dword:00000001\r\n\r\n");
    const fs::path logs = Servers() / "one" / "WINNT" / "System32" / "winevt" / "Logs";
    fs::create_directories(logs);
    evtx_test::WriteBytesTo(logs / "Microsoft-Windows-Sysmon%4Operational.evtx", EvtxLog(u"SYSMON", {{1, 0}, {2, 1}}));
  }
  static void TearDownTestSuite() { folder_.reset(); }
  static fs::path Files() { return folder_->Path() / "files"; }
  static fs::path Servers() { return folder_->Path() / "servers"; }
  static std::string One() { return "--machine " + Quoted(Servers() / "one") + " "; }
  static std::string Two() { return "--machine " + Quoted(Servers() / "two") + " "; }
  static std::unique_ptr<evtkit::test::TempFolder> folder_;
};
std::unique_ptr<evtkit::test::TempFolder> ReadSources::folder_;

TEST_F(ReadSources, LoneFilesAreReadInTheOrderGivenWithNoMachine) {
  WithoutMachineSetting noMachine;
  auto result = RunEvtkit("read " + Quoted(Files() / "b.log") + " " + Quoted(Files() / "a.evt") + " --format json");
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(Records(result.out), (std::vector<std::string>{"B#7", "B#8", "B#9", "A#1", "A#2", "A#3"}));
  // Each record says which file it came from, as the command line named it.
  const auto lines = JsonLines(result.out);
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0]["log_file"], (Files() / "b.log").string());
  EXPECT_EQ(lines[5]["log_file"], (Files() / "a.evt").string());
  EXPECT_FALSE(lines[0].contains("machine")) << lines[0].dump();
  // No machine, so no message: not even evtkit's own text of error 1, nor the sample machine's.
  for (const auto& line : JsonLines(result.out)) {
    EXPECT_FALSE(line["message_found"].get<bool>()) << line.dump();
    EXPECT_FALSE(line["strings"].empty()) << line.dump();
  }
  // The text output shows the strings when there is no message.
  auto text = RunEvtkit("read " + Quoted(Files() / "a.evt"));
  ASSERT_EQ(text.exitCode, 0) << text.err;
  EXPECT_NE(text.out.find("\"string of A\""), std::string::npos) << text.out;
  EXPECT_EQ(text.out.find("not supported"), std::string::npos) << text.out;
}

TEST_F(ReadSources, AFileIsRenderedByTheMachineNamedAndByNoneWithout) {
  const fs::path sampleSystem = fs::path(EVTKIT_SAMPLE_MACHINE_DIR) / "WINDOWS" / "system32" / "config" / "SysEvent.Evt";
  ASSERT_TRUE(fs::is_regular_file(sampleSystem)) << sampleSystem;
  const fs::path copy = Files() / "sample-system.evt";
  fs::copy_file(sampleSystem, copy, fs::copy_options::overwrite_existing);
  WithoutMachineSetting noMachine;
  auto withMachine = RunEvtkit("--machine " + Quoted(EVTKIT_SAMPLE_MACHINE_DIR) + " read " + Quoted(copy) +
                               " --format json");
  auto without = RunEvtkit("read " + Quoted(copy) + " --format json");
  ASSERT_EQ(withMachine.exitCode, 0) << withMachine.err;
  ASSERT_EQ(without.exitCode, 0) << without.err;
  const auto rendered = JsonLines(withMachine.out), bare = JsonLines(without.out);
  ASSERT_EQ(rendered.size(), bare.size());
  ASSERT_FALSE(rendered.empty());
  std::size_t found = 0;
  for (std::size_t i = 0; i < rendered.size(); ++i) {
    found += rendered[i]["message_found"].get<bool>();
    EXPECT_FALSE(bare[i]["message_found"].get<bool>()) << bare[i].dump();
    EXPECT_EQ(rendered[i]["strings"], bare[i]["strings"]);
  }
  EXPECT_GT(found, rendered.size() / 2) << "the sample machine renders most of its own System log";
}

TEST_F(ReadSources, AnArgumentNamesAFileOnlyWhereTheMachineHasNoSuchLogOrFileIsGiven) {
  // A file called "System" in the current folder, beside the machine's System log.
  fs::copy_file(Files() / "a.evt", Files() / "System", fs::copy_options::overwrite_existing);
  const fs::path before = fs::current_path();
  fs::current_path(Files());
  struct Case {
    std::string arguments;
    std::vector<std::string> records;
  } cases[] = {
      {One() + "read System", {"\u00C4ONE#1", "\u00C4ONE#2"}},
      {One() + "read --file System", {"A#1", "A#2", "A#3"}},
      {One() + "read a.evt", {"A#1", "A#2", "A#3"}},
  };
  for (const auto& c : cases) {
    auto result = RunEvtkit(c.arguments + " --format json");
    EXPECT_EQ(result.exitCode, 0) << c.arguments << "\n" << result.err;
    EXPECT_EQ(Records(result.out), c.records) << c.arguments;
  }
  fs::current_path(before);
}

TEST_F(ReadSources, PatternsAreExpandedSortedAndFilesOnly) {
  WithoutMachineSetting noMachine;
  auto result = RunEvtkit("read " + Quoted(Files() / "[cd].evtx") + " " + Quoted(Files() / "a.*") + " --format json");
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(Records(result.out), (std::vector<std::string>{"C#1", "D#1", "A#1", "A#2", "A#3"}));
  // e.evtx is a folder: the pattern's other matches are read, the folder is not.
  auto folders = RunEvtkit("read " + Quoted(Files() / "*.evtx") + " --format json");
  EXPECT_EQ(folders.exitCode, 1);  // damaged.evtx cannot be read
  EXPECT_EQ(Records(folders.out), (std::vector<std::string>{"C#1", "D#1"}));
  EXPECT_NE(folders.err.find("damaged.evtx"), std::string::npos) << folders.err;

  // What names no log file says so, and nothing is read.
  const struct {
    fs::path argument;
    std::string says;
  } refused[] = {
      {Files() / "*.nothing", "*.nothing: no file matches the pattern"},
      {Files() / "e.*", "e.*: the pattern matches no file, only folders"},
      {Files() / "e.evtx", "e.evtx: is a folder, not a log file"},
  };
  for (const auto& c : refused) {
    auto result = RunEvtkit("read " + Quoted(Files() / "a.evt") + " " + Quoted(c.argument));
    EXPECT_EQ(result.exitCode, 1) << c.argument;
    EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
    EXPECT_TRUE(result.out.empty()) << result.out;
  }
}

TEST_F(ReadSources, SortByTimeMergesTiesInTheOrderGivenAndNewestFirstReverses) {
  WithoutMachineSetting noMachine;
  const std::string files = Quoted(Files() / "a.evt") + " " + Quoted(Files() / "b.log") + " ";
  auto merged = RunEvtkit("read " + files + "--sort time --format json");
  ASSERT_EQ(merged.exitCode, 0) << merged.err;
  // Times 0, 10, 20 (a), 20 (b), 40, 50.
  const std::vector<std::string> oldestFirst{"A#1", "B#7", "A#2", "B#8", "A#3", "B#9"};
  EXPECT_EQ(Records(merged.out), oldestFirst);
  auto reversed = RunEvtkit("read " + files + "--sort time --newest-first --format json");
  ASSERT_EQ(reversed.exitCode, 0) << reversed.err;
  EXPECT_EQ(Records(reversed.out), std::vector<std::string>(oldestFirst.rbegin(), oldestFirst.rend()));
  // One after another, newest first is the same output reversed as well.
  auto sequential = RunEvtkit("read " + files + "--newest-first --format json");
  EXPECT_EQ(Records(sequential.out), (std::vector<std::string>{"B#9", "B#8", "B#7", "A#3", "A#2", "A#1"}));
}

TEST_F(ReadSources, EachMachineReadsItsOwnLogAsTheLocalMachine) {
  // The computer names come through each machine's own code page (1252, 1251) unharmed.
  auto oneAfterAnother = RunEvtkit(One() + Two() + "read System --format json");
  ASSERT_EQ(oneAfterAnother.exitCode, 0) << oneAfterAnother.err;
  EXPECT_EQ(Records(oneAfterAnother.out),
            (std::vector<std::string>{"\u00C4ONE#1", "\u00C4ONE#2", "\u0414TWO#1", "\u0414TWO#2"}));
  auto byTime = RunEvtkit(One() + Two() + "read System --sort time --format json");
  ASSERT_EQ(byTime.exitCode, 0) << byTime.err;
  EXPECT_EQ(Records(byTime.out),
            (std::vector<std::string>{"\u00C4ONE#1", "\u0414TWO#1", "\u00C4ONE#2", "\u0414TWO#2"}));
  const auto byTimeLines = JsonLines(byTime.out);
  ASSERT_EQ(byTimeLines.size(), 4u);
  EXPECT_EQ(byTimeLines[0]["machine"], (Servers() / "one").string());
  EXPECT_EQ(byTimeLines[1]["machine"], (Servers() / "two").string());

  // Servers: each server's log, rendered on the local machine.
  auto servers = RunEvtkit("--servers " + Quoted(Servers()) + " " + Two() +
                           "read --server one --server two System --format json");
  ASSERT_EQ(servers.exitCode, 0) << servers.err;
  EXPECT_EQ(Records(servers.out).size(), 4u);
  EXPECT_EQ(Records(servers.out)[3], "\u0414TWO#2");
  const auto serverLines = JsonLines(servers.out);
  ASSERT_EQ(serverLines.size(), 4u);
  EXPECT_EQ(serverLines[0]["server"], "one");
  EXPECT_EQ(serverLines[3]["server"], "two");
  EXPECT_FALSE(serverLines[0].contains("machine")) << serverLines[0].dump();

  // Only read reads several machines.
  auto logs = RunEvtkit(One() + Two() + "logs");
  EXPECT_EQ(logs.exitCode, 1);
  EXPECT_NE(logs.err.find("evtkit: --machine given 2 times: only read reads several machines"), std::string::npos)
      << logs.err;
}

TEST_F(ReadSources, AChannelIsReadByItsName) {
  auto result = RunEvtkit(One() + "read Microsoft-Windows-Sysmon/Operational --format json");
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(Records(result.out), (std::vector<std::string>{"SYSMON#1", "SYSMON#2"}));
  // By the name of its file too, as `evtkit logs` names a file that no key names.
  auto missing = RunEvtkit(One() + "read Microsoft-Windows-Nothing/Operational");
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_NE(missing.err.find("Microsoft-Windows-Nothing/Operational"), std::string::npos) << missing.err;
}

// What a command writes to a terminal, run by script(1) on a pseudo-terminal; nullopt without it.
std::optional<std::string> OnATerminal(const std::string& command) {
  if (std::system("command -v script >/dev/null 2>&1") != 0) return std::nullopt;
  std::string quoted;
  for (char ch : command) quoted += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
  std::FILE* pipe = ::popen(("script -qec '" + quoted + "' /dev/null </dev/null").c_str(), "r");
  if (!pipe) return std::nullopt;
  std::string out;
  char chunk[4096];
  std::size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) out.append(chunk, n);
  ::pclose(pipe);
  return out;
}

TEST_F(ReadSources, TheProgressBarIsDrawnOnlyWhenTheRecordsGoElsewhere) {
  WithoutMachineSetting noMachine;
  const std::string read = std::string(EVTKIT_PROGRAM_DIR) + "/evtkit read " + Quoted(Files() / "a.evt") + " " +
                           Quoted(Files() / "b.log");
  const fs::path output = folder_->Path() / "records.txt";
  auto toFile = OnATerminal(read + " > " + Quoted(output));
  if (!toFile) GTEST_SKIP() << "script(1) is not installed";
  // Drawn on standard error for each log, and erased at its end.
  EXPECT_NE(toFile->find("100% 1/2 a.evt"), std::string::npos) << *toFile;
  EXPECT_NE(toFile->find("100% 2/2 b.log"), std::string::npos) << *toFile;
  EXPECT_NE(toFile->find("\r\x1b[K"), std::string::npos) << *toFile;
  const std::string records = evtkit::testing::ReadWholeFile(output.string());
  EXPECT_NE(records.find("#9 "), std::string::npos) << records;
  EXPECT_EQ(records.find('%'), std::string::npos) << records;
  // Records on the terminal: no bar among them.
  auto toTerminal = OnATerminal(read);
  ASSERT_TRUE(toTerminal);
  EXPECT_NE(toTerminal->find("#9 "), std::string::npos) << *toTerminal;
  EXPECT_EQ(toTerminal->find("%"), std::string::npos) << *toTerminal;
}

// The real logs, each read as a lone file: every record that the file's chunks hold.
TEST(ReadRealLogs, EachSampleIsReadWhole) {
  const fs::path samples = evtx_test::SamplesDir();
  if (!fs::is_directory(samples)) GTEST_SKIP() << "no real logs in " << samples;
  const std::map<std::string, std::size_t> records{
      {"system.evtx", 1881},          {"2-vss_7-System.evtx", 1160},
      {"security.evtx", 2261},        {"security_bad_string_cache.evtx", 2261},
      {"Security_short_selected.evtx", 7}, {"sysmon.evtx", 358},
      {"sample-with-irregular-bool-values.evtx", 3028}, {"Application_no_crc32.evtx", 17},
      {"MSExchange_Management_wec.evtx", 1}, {"issue_201.evtx", 1},
      {"Microsoft-Windows-HelloForBusiness%4Operational.evtx", 5},
  };
  WithoutMachineSetting noMachine;
  std::size_t total = 0;
  for (const auto& [name, count] : records) {
    if (!fs::is_regular_file(samples / name)) continue;
    auto result = RunEvtkit("read --file " + Quoted(samples / name) + " --format json");
    EXPECT_EQ(result.exitCode, 0) << name << "\n" << result.err;
    EXPECT_EQ(JsonLines(result.out).size(), count) << name;
    total += count;
  }
  // All of them at once, merged by time.
  auto all = RunEvtkit("read " + Quoted(samples / "*.evtx") + " --sort time --format json");
  EXPECT_EQ(all.exitCode, 0) << all.err;
  EXPECT_GE(JsonLines(all.out).size(), total);
}

}  // namespace
