// --tz on the commands that print times, over the sample machines.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "command_runner.h"
#include "json_lines.h"

using evtkit::testing::JsonLines;
using evtkit::testing::RunEvtkit;
using ::testing::HasSubstr;

namespace {

std::string Quoted(const std::string& text) { return "'" + text + "'"; }
const std::string kSample = "--machine " + Quoted(EVTKIT_SAMPLE_MACHINE_DIR) + " ";
const std::string kServers = "--servers " + Quoted(EVTKIT_BINARY_DIR "/samples/servers") + " ";

TEST(TimeZoneOption, ReadWritesEveryTimeWithItsOffset) {
  struct Case {
    const char* zone;
    const char* firstTime;  // the sample System log's first record, 2008-03-14T06:55:02Z
  };
  const Case cases[] = {
      {"", "2008-03-14T06:55:02Z"},
      {"--tz UTC ", "2008-03-14T06:55:02Z"},
      {"--tz machine ", "2008-03-14T07:55:02+01:00"},  // the workstation's W. Europe zone, winter
      {"--tz Europe/Berlin ", "2008-03-14T07:55:02+01:00"},
      {"--tz America/New_York ", "2008-03-14T02:55:02-04:00"},  // daylight time since March 9
  };
  for (const auto& c : cases) {
    auto result = RunEvtkit(kSample + c.zone + "read System --format json");
    ASSERT_EQ(result.exitCode, 0) << c.zone << result.err;
    auto records = JsonLines(result.out);
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records[0]["time_generated"], c.firstTime) << c.zone;
    EXPECT_EQ(records[0]["time_written"], c.firstTime) << c.zone;
  }
  auto text = RunEvtkit(kSample + "--tz machine read System");
  EXPECT_THAT(text.out, HasSubstr("2008-03-14T07:55:02+01:00"));
  EXPECT_EQ(text.out.find("06:55:02Z"), std::string::npos);
}

TEST(TimeZoneOption, LogsListsEachServersTimesInItsOwnZone) {
  auto result = RunEvtkit(kServers + "--tz machine logs --server HISTSRV01 --format json");
  ASSERT_EQ(result.exitCode, 0) << result.err;
  bool sawSystem = false;
  for (const auto& log : JsonLines(result.out)) {
    if (log["name"] != "System") continue;
    sawSystem = true;
    // 2011-05-16T08:20:05Z in daylight time of the server's zone.
    EXPECT_EQ(log["newest_time"], "2011-05-16T10:20:05+02:00");
  }
  EXPECT_TRUE(sawSystem) << result.out;
}

TEST(TimeZoneOption, AnUnknownZoneIsAUsageError) {
  for (const char* command : {"read System", "logs", "translate System", "load /no/such.evtar"}) {
    auto result = RunEvtkit(kSample + "--tz Mars/Base " + command);
    EXPECT_EQ(result.exitCode, 2) << command;
    EXPECT_EQ(result.err, "evtkit: --tz \"Mars/Base\": unknown time zone\n") << command;
    EXPECT_EQ(result.out, "") << command;
  }
}

}  // namespace
