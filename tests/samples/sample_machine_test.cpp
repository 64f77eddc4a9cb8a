// The bundled sample workstation: its registry, logs and message modules fit together as on a
// real machine, and independent readers see the same logs as ours.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "win32/kernel32/ansi_text.h"
#include "formats/evt/evt_file.h"
#include "formats/evt/evt_format.h"
#include "machine/machine.h"
#include "win32/kernel32/message_formatter.h"
#include "win32/kernel32/modules.h"

using namespace evtkit::win32;

namespace {

const char* const kEventLogKey = "SYSTEM\\CurrentControlSet\\Services\\Eventlog";

Machine& Sample() {
  static Machine* machine = new Machine(EVTKIT_SAMPLE_MACHINE_DIR);
  return *machine;
}

std::unique_ptr<EvtLogFile> OpenLog(const std::string& log) {
  auto file = Sample().QueryText(std::string(kEventLogKey) + "\\" + log, "File");
  if (!file) return nullptr;
  auto path = Sample().ResolveArtefactPath(Sample().ExpandEnvironment(*file));
  if (!path) return nullptr;
  DWORD error = 0;
  std::string message;
  auto opened = EvtLogFile::Open(*path, &error, &message);
  EXPECT_TRUE(opened) << message;
  return opened;
}

// The message of a record as the event-log registry leads to it: the first log (in the order
// Windows enumerates them) that registers the record's source with an EventMessageFile, each
// module of that value in turn, else the system message table.
struct Rendered {
  bool found = false;
  std::string text;
  std::string parameterFile;  // the source's ParameterMessageFile, "" when none
};

Rendered Render(const DecodedLogRecord& record) {
  Machine& machine = Sample();
  std::vector<std::string> strings;
  for (const auto& text : record.strings) strings.push_back(AnsiFromUtf16(text, 1252));
  std::vector<std::string_view> arguments(strings.begin(), strings.end());
  const std::string source = Utf8FromUtf16(record.sourceName);
  Rendered rendered;
  char buffer[1024];
  auto format = [&](DWORD flags, HMODULE module) {
    DWORD written = FormatMessageWithStrings(flags | FORMAT_MESSAGE_ARGUMENT_ARRAY, module, record.eventId,
                                             LANG_USER_DEFAULT, buffer, sizeof buffer, arguments);
    if (written) rendered = {true, std::string(buffer, written), rendered.parameterFile};
    return written != 0;
  };
  for (const auto& log : machine.SubkeyNames(kEventLogKey)) {
    const std::string key = std::string(kEventLogKey) + "\\" + log + "\\" + source;
    auto modules = machine.QueryText(key, "EventMessageFile");
    if (!modules) continue;
    rendered.parameterFile = machine.QueryText(key, "ParameterMessageFile").value_or("");
    std::string rest = *modules;
    while (!rest.empty()) {
      const std::string piece = rest.substr(0, rest.find(';'));
      rest = piece.size() < rest.size() ? rest.substr(piece.size() + 1) : "";
      HMODULE module = LoadLibraryExA(AnsiFromUtf8(machine.ExpandEnvironment(piece), 1252).c_str(), nullptr,
                                      LOAD_LIBRARY_AS_DATAFILE);
      EXPECT_TRUE(module) << source << ": the module " << piece << " is not on the machine";
      if (module && format(FORMAT_MESSAGE_FROM_HMODULE, module)) return rendered;
    }
    return rendered;
  }
  format(FORMAT_MESSAGE_FROM_SYSTEM, nullptr);
  return rendered;
}

class SampleWorkstation : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { SetLocalMachineFolder(EVTKIT_SAMPLE_MACHINE_DIR); }
  static void TearDownTestSuite() { SetLocalMachineFolder({}); }
};

}  // namespace

TEST_F(SampleWorkstation, IsTheDefaultLocalMachine) {
  if (std::getenv("EVTKIT_MACHINE")) GTEST_SKIP() << "EVTKIT_MACHINE names another machine";
  SetLocalMachineFolder({});
  EXPECT_EQ(LocalMachine().Folder(), std::filesystem::path(EVTKIT_SAMPLE_MACHINE_DIR).lexically_normal());
  SetLocalMachineFolder(EVTKIT_SAMPLE_MACHINE_DIR);
}

TEST_F(SampleWorkstation, LoadsAsAnXpMachineWithoutWarnings) {
  Machine& machine = Sample();
  EXPECT_TRUE(machine.Warnings().empty()) << machine.Warnings().front();
  EXPECT_EQ(machine.ComputerName(), "PLANTWS01");
  EXPECT_EQ(machine.SystemRootPath(), "C:\\WINDOWS");
  EXPECT_EQ(machine.AnsiCodePage(), 1252u);
  EXPECT_EQ(machine.DefaultLanguage(), 0x0409);
  EXPECT_EQ(machine.ExpandEnvironment("%ProgramFiles%|%windir%|%ComSpec%"),
            "C:\\Program Files|C:\\WINDOWS|C:\\WINDOWS\\system32\\cmd.exe");
  EXPECT_EQ(machine.SubkeyNames(kEventLogKey), (std::vector<std::string>{"Application", "Security", "System"}));
  // Expandable values are stored as such, as Windows stores them.
  auto file = machine.QueryValue(std::string(kEventLogKey) + "\\System", "File");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->type, REG_EXPAND_SZ);
}

TEST_F(SampleWorkstation, SamNamesCarryTheirRidsAsValueTypes) {
  const std::string names = "SAM\\SAM\\Domains\\Account\\Users\\Names\\";
  for (const auto& [name, rid] : std::map<std::string, DWORD>{{"Administrator", 500}, {"Guest", 501}, {"operator", 1003},
                                                              {"Müller", 1004}}) {
    auto value = Sample().QueryValue(names + name, "");
    ASSERT_TRUE(value) << name;
    EXPECT_EQ(value->type, rid) << name;
    EXPECT_TRUE(value->data.empty()) << name;
  }
}

TEST_F(SampleWorkstation, LogsAreCleanAndTheSecurityLogHasWrapped) {
  struct Expected {
    const char* log;
    std::size_t count;
    DWORD oldest;
    bool wrapped;
  };
  for (const auto& expected : {Expected{"System", 27, 1, false}, Expected{"Application", 10, 1, false},
                               Expected{"Security", 23, 48203, true}}) {
    SCOPED_TRACE(expected.log);
    auto log = OpenLog(expected.log);
    ASSERT_TRUE(log);
    EXPECT_TRUE(log->Skipped().empty());
    EXPECT_TRUE(log->Warnings().empty());
    ASSERT_EQ(log->RecordCount(), expected.count);
    EXPECT_EQ(log->RecordNumberAt(0), expected.oldest);
    EXPECT_EQ(log->RecordNumberAt(expected.count - 1), expected.oldest + expected.count - 1);
    EXPECT_EQ((log->HeaderFlags() & evt::kFlagWrapped) != 0, expected.wrapped);
    if (expected.wrapped) {
      // The end of the file falls inside a record: the newest records lie before the oldest.
      EXPECT_LT(log->RecordOffsetAt(expected.count - 1), log->RecordOffsetAt(0));
    }
  }
}

TEST_F(SampleWorkstation, LibevtReadsTheSameRecords) {
  if (std::system("/usr/bin/python3 -c 'import pyevt' >/dev/null 2>&1") != 0) GTEST_SKIP() << "pyevt is missing";
  for (const char* name : {"System", "Application", "Security"}) {
    SCOPED_TRACE(name);
    auto log = OpenLog(name);
    ASSERT_TRUE(log);
    const std::string command = "/usr/bin/python3 " EVTKIT_SOURCE_DIR "/tests/formats/evt/dump_with_libevt.py '" +
                                log->FileLabel() + "'";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_TRUE(pipe);
    std::vector<nlohmann::json> theirs;
    std::string line;
    for (int c; (c = std::fgetc(pipe)) != EOF;) {
      if (c != '\n') {
        line.push_back(char(c));
        continue;
      }
      auto record = nlohmann::json::parse(line);
      if (!record["recovered"].get<bool>()) theirs.push_back(record);
      line.clear();
    }
    EXPECT_EQ(pclose(pipe), 0);
    ASSERT_EQ(theirs.size(), log->RecordCount());
    for (std::size_t i = 0; i < theirs.size(); ++i) {
      const DecodedLogRecord ours = log->Record(i);
      EXPECT_EQ(theirs[i]["record_number"].get<DWORD>(), ours.recordNumber);
      EXPECT_EQ(theirs[i]["event_id"].get<DWORD>(), ours.eventId);
      EXPECT_EQ(theirs[i]["time_generated"].get<DWORD>(), ours.timeGenerated);
      EXPECT_EQ(theirs[i]["source"].get<std::string>(), Utf8FromUtf16(ours.sourceName));
      std::vector<std::string> strings;
      for (const auto& text : ours.strings) strings.push_back(Utf8FromUtf16(text));
      EXPECT_EQ(theirs[i]["strings"].get<std::vector<std::string>>(), strings);
    }
  }
}

// Every record finds its text, except the one from a source that no log registers and whose
// event identifier the system message table lacks; parameter references resolve through the
// source's parameter module.
TEST_F(SampleWorkstation, EveryRecordFindsItsMessage) {
  std::set<std::string> unrendered;
  std::size_t parameterReferences = 0;
  for (const char* name : {"System", "Application", "Security"}) {
    auto log = OpenLog(name);
    ASSERT_TRUE(log);
    for (std::size_t i = 0; i < log->RecordCount(); ++i) {
      const DecodedLogRecord record = log->Record(i);
      const Rendered rendered = Render(record);
      const std::string label = std::string(name) + " " + std::to_string(record.recordNumber) + " " +
                                Utf8FromUtf16(record.sourceName);
      if (!rendered.found) {
        unrendered.insert(label);
        continue;
      }
      for (std::size_t at = rendered.text.find("%%"); at != std::string::npos; at = rendered.text.find("%%", at + 2)) {
        const DWORD number = DWORD(std::strtoul(rendered.text.c_str() + at + 2, nullptr, 10));
        ASSERT_FALSE(rendered.parameterFile.empty()) << label;
        HMODULE module = LoadLibraryExA(Sample().ExpandEnvironment(rendered.parameterFile).c_str(), nullptr,
                                        LOAD_LIBRARY_AS_DATAFILE);
        ASSERT_TRUE(module) << label;
        char text[256];
        EXPECT_NE(FormatMessageA(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS, module, number,
                                 LANG_USER_DEFAULT, text, sizeof text, nullptr),
                  0u)
            << label << ": parameter " << number;
        ++parameterReferences;
      }
    }
  }
  EXPECT_EQ(unrendered, (std::set<std::string>{"Application 6 HistorianLink"}));
  EXPECT_GE(parameterReferences, 6u);
}
