// Choosing records on the command line: `evtkit read` and `evtkit translate` on the sample
// workstation, whose Security log wraps and starts at record 48203.
#include <gtest/gtest.h>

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

std::string SampleMachine() { return std::string("--machine '") + EVTKIT_SAMPLE_MACHINE_DIR + "' "; }

std::vector<unsigned> RecordNumbers(const std::string& jsonLines) {
  std::vector<unsigned> numbers;
  for (const auto& line : JsonLines(jsonLines)) numbers.push_back(line["record_number"].get<unsigned>());
  return numbers;
}

std::vector<unsigned> Span(unsigned first, unsigned last) {
  std::vector<unsigned> numbers;
  for (unsigned n = first; n <= last; ++n) numbers.push_back(n);
  return numbers;
}

TEST(FilterCommand, ChoosesTheRecordsOfTheSampleWorkstation) {
  struct Case {
    const char* arguments;
    std::vector<unsigned> records;
  };
  const Case cases[] = {
      {"read Security --event-id 529", {48207, 48216, 48220, 48222}},
      {"read Security --event-id 529,680 --type 'audit failure'",
       {48206, 48207, 48215, 48216, 48219, 48220, 48221, 48222}},
      {"read Security --event-id 538-540", {48210, 48211, 48214, 48224, 48225}},
      {"read Security --event-id 540 --event-id 551", {48210, 48213}},
      {"read System --source 'service control MANAGER' --level error", {3, 4, 12, 22, 27}},
      {"read System --source atapi --source disk", {8, 9, 10, 11}},
      {"read System --level warning", {10, 11, 25}},
      {"read System --level critical --source atapi", {8, 9}},
      {"read System --level error,warning --source atapi", {8, 9, 10}},
      {"read Application --level information --source kestrelbackup", {1, 3, 7, 8}},
      {"read Security --since 2008-03-17T13:00:00+01:00 --until 2008-03-17T13:05", Span(48213, 48220)},
      {"read Security --since 2008-03-17T15:00:48Z", {48225}},
      {"read System --since 2008-03-17", Span(20, 27)},
      {"read System --until 2008-03-14 --level warning", {10, 11}},  // the whole day
      {"read Security --since 1h", {48224, 48225}},  // back from the newest record, 15:00:48
      {"read Security --since 2h --until 0m --now 2008-03-17T09:15:02Z", {48210, 48211}},
      {"read Security --since 3h --now 2008-03-17T09:15:02Z --until 2008-03-17T09:15:01Z", Span(48203, 48209)},
      {"read Security --record 48220-", Span(48220, 48225)},
      {"read Security --record -48204", {48203, 48204}},
      {"read Security --record=-48204", {48203, 48204}},
      {"read Security --record 48210", {48210}},
      {"read Security --record 48207-48209", {48207, 48208, 48209}},
      {"read Security --record 48224- --newest-first", {48225, 48224}},
      {"read Security --record 48209-48211 --newest-first", {48211, 48210, 48209}},
      {"read Security --record 1-5", {}},
      {"read Security --record 99999-", {}},
      {"read Security --record 48224 --since 1h --event-id 538", {48224}},
      {"read Security --contains 'logged off' --contains MÜLLER", {48224}},
      {"read Security --contains müller --event-id 529", {48216}},
      {"read Security --contains eng-laptop3 --record 48220-", {48220, 48221, 48222}},
  };
  for (const Case& c : cases) {
    auto result = RunEvtkit(SampleMachine() + c.arguments + " --format json");
    EXPECT_EQ(result.exitCode, 0) << c.arguments << ": " << result.err;
    EXPECT_EQ(RecordNumbers(result.out), c.records) << c.arguments;
  }
}

TEST(FilterCommand, TranslateChoosesRecordsAsReadDoes) {
  auto result = RunEvtkit(SampleMachine() + "translate Security --event-id 529 --since 4h --format json");
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(RecordNumbers(result.out), (std::vector<unsigned>{48216, 48220, 48222}));
}

TEST(FilterCommand, BadValuesExitWithTwoNamingTheOptionAndTheValue) {
  struct Case {
    const char* arguments;
    const char* error;
  };
  const Case cases[] = {
      {"read System --since x", "evtkit: read: --since \"x\": not a time"},
      {"read System --until 2008-02-30", "evtkit: read: --until \"2008-02-30\": the day is out of range"},
      {"read System --event-id 70000", "evtkit: read: --event-id \"70000\": an event code is 0 to 65535"},
      {"read System --level fatal", "evtkit: read: --level \"fatal\": not a level"},
      {"read System --record 9-1", "evtkit: read: --record \"9-1\": the range ends before it starts"},
      {"read System --now 2h --since 1h", "evtkit: read: --now \"2h\": not a time"},
      {"translate System --contains ''", "evtkit: translate: --contains \"\": the text is empty"},
  };
  for (const Case& c : cases) {
    auto result = RunEvtkit(SampleMachine() + c.arguments);
    EXPECT_EQ(result.exitCode, 2) << c.arguments;
    EXPECT_EQ(result.err.rfind(c.error, 0), 0u) << c.arguments << ": " << result.err;
    EXPECT_TRUE(result.out.empty()) << c.arguments;
  }
}

TEST(FilterCommand, RecordRangesOfALogWhoseNumbersDoNotAscend) {
  // A damaged or edited log: the records in the file's order are numbered 10, 14, 12, 16. The
  // service finds no record 11 to seek to, and the log is read to its end.
  const fs::path folder = evtkit::test::CurrentTestFolder();
  const fs::path config = folder / "WINNT" / "System32" / "config";
  fs::create_directories(config);
  std::vector<evtkit::win32::DecodedLogRecord> records(4);
  const DWORD numbers[] = {10, 14, 12, 16};
  for (std::size_t i = 0; i < records.size(); ++i) {
    records[i].recordNumber = numbers[i];
    records[i].sourceName = u"Disk";
  }
  evtkit::win32::WriteEvtFile(config / "SysEvent.Evt", evtkit::win32::BuildEvtFile(records));
  const std::string machine = "--machine '" + folder.string() + "' ";
  struct Case {
    const char* arguments;
    std::vector<unsigned> records;
  };
  const Case cases[] = {
      {"--record 11-13", {12}},
      {"--record 11-13 --newest-first", {12}},
      {"--record 10-", {10, 14, 12, 16}},
      {"--record 13-15", {14}},
  };
  for (const Case& c : cases) {
    auto result = RunEvtkit(machine + "read System --format json " + c.arguments);
    EXPECT_EQ(result.exitCode, 0) << c.arguments << ": " << result.err;
    EXPECT_EQ(RecordNumbers(result.out), c.records) << c.arguments;
  }
}

TEST(FilterCommand, ContainsNeverMatchesTheFallbackText) {
  // A machine without message modules: each record gets the fallback text in place of its
  // message, and only its strings are searched.
  const fs::path folder = evtkit::test::CurrentTestFolder();
  const fs::path config = folder / "WINNT" / "System32" / "config";
  fs::create_directories(config);
  std::vector<evtkit::win32::DecodedLogRecord> records(2);
  records[0].recordNumber = 1;
  records[0].eventId = records[1].eventId = 0xC0001775;  // no module and no system message has it
  records[0].sourceName = u"Disk";
  records[0].strings = {u"\\Device\\Harddisk1"};
  records[1].recordNumber = 2;
  records[1].sourceName = u"Disk";
  evtkit::win32::WriteEvtFile(config / "SysEvent.Evt", evtkit::win32::BuildEvtFile(records));
  const std::string machine = "--machine '" + folder.string() + "' ";

  auto all = RunEvtkit(machine + "read System --format json");
  ASSERT_EQ(all.exitCode, 0) << all.err;
  ASSERT_EQ(JsonLines(all.out).size(), 2u);
  ASSERT_FALSE(JsonLines(all.out)[0]["message_found"].get<bool>());
  const std::string fallback = JsonLines(all.out)[0]["message"].get<std::string>();

  auto byFallback = RunEvtkit(machine + "read System --format json --contains '" + fallback + "'");
  EXPECT_EQ(byFallback.exitCode, 0) << byFallback.err;
  EXPECT_TRUE(byFallback.out.empty()) << byFallback.out;
  auto byString = RunEvtkit(machine + "read System --format json --contains HARDDISK1");
  EXPECT_EQ(RecordNumbers(byString.out), (std::vector<unsigned>{1}));
}

}  // namespace
