// Where the sample workstation's messages come from, as `evtkit read --format json` says: the
// system message table of the machine's own kernel32.dll for a source that no log registers,
// nothing but the fallback text where no module holds the event's identifier.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "host/command_runner.h"

namespace {

using evtkit::testing::RunEvtkit;
using nlohmann::json;

json RecordOf(const std::string& log, long long number) {
  auto run = RunEvtkit("--machine '" + std::string(EVTKIT_SAMPLE_MACHINE_DIR) + "' read " + log + " --format json");
  EXPECT_EQ(run.exitCode, 0) << run.err;
  std::size_t at = 0;
  for (std::size_t end; (end = run.out.find('\n', at)) != std::string::npos; at = end + 1) {
    json line = json::parse(run.out.substr(at, end - at));
    if (line.at("record_number") == number) return line;
  }
  ADD_FAILURE() << log << " has no record " << number;
  return json();
}

}  // namespace

TEST(MessageSource, TheSystemTableAndTheFallbackSaySo) {
  const json system = RecordOf("System", 16);
  EXPECT_EQ(system.at("message_found"), true);
  EXPECT_EQ(system.at("message_source"),
            json({{"road", "system"},
                  {"module", "C:\\WINDOWS\\System32\\kernel32.dll"},
                  {"language", "en-US"},
                  {"message_number", 2}}));
  const json fallback = RecordOf("Application", 6);
  EXPECT_EQ(fallback.at("message_found"), false);
  EXPECT_EQ(fallback.at("message_source"),
            json({{"road", "fallback"}, {"module", nullptr}, {"language", nullptr}, {"message_number", nullptr}}));
  const json legacy = RecordOf("System", 1);
  EXPECT_EQ(legacy.at("message_source").at("road"), "legacy");
  EXPECT_EQ(legacy.at("message_source").at("module"), "C:\\WINDOWS\\System32\\netevent.dll");
}
