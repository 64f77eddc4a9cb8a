#include "host/time_writer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "machine/machine.h"

namespace {

using evtkit::host::MakeTimeWriter;
using evtkit::host::TimeWriter;

// A writer for a zone that must exist.
std::unique_ptr<TimeWriter> Writer(const std::string& zone) {
  std::string problem;
  std::vector<std::string> warnings;
  auto writer = MakeTimeWriter(zone, evtkit::win32::LocalMachine(), problem, warnings);
  EXPECT_TRUE(writer) << zone << ": " << problem;
  return writer;
}

TEST(IanaTimeWriter, OffsetsAroundTheTransitions) {
  struct Case {
    const char* zone;
    std::int64_t utc;
    const char* text;
  };
  const Case cases[] = {
      // 2006-03-26T00:59:59Z and one second later: Central Europe springs forward.
      {"Europe/Berlin", 1143334799, "2006-03-26T01:59:59+01:00"},
      {"Europe/Berlin", 1143334800, "2006-03-26T03:00:00+02:00"},
      // 2006-10-29T00:59:59Z and one second later: back to standard time.
      {"Europe/Berlin", 1162083599, "2006-10-29T02:59:59+02:00"},
      {"Europe/Berlin", 1162083600, "2006-10-29T02:00:00+01:00"},
      // 2007-03-11T06:59:59Z / 07:00:00Z: the United States' second Sunday of March.
      {"America/New_York", 1173596399, "2007-03-11T01:59:59-05:00"},
      {"America/New_York", 1173596400, "2007-03-11T03:00:00-04:00"},
      // 2010-04-03T15:59:59Z / 16:00:00Z: Sydney leaves daylight time in April.
      {"Australia/Sydney", 1270310399, "2010-04-04T02:59:59+11:00"},
      {"Australia/Sydney", 1270310400, "2010-04-04T02:00:00+10:00"},
      {"Asia/Kolkata", 1136214245, "2006-01-02T20:34:05+05:30"},
      {"America/St_Johns", 1136214245, "2006-01-02T11:34:05-03:30"},
      {"Etc/UTC", 1136214245, "2006-01-02T15:04:05+00:00"},
      {"UTC", 1136214245, "2006-01-02T15:04:05Z"},
  };
  for (const auto& c : cases) {
    auto writer = Writer(c.zone);
    ASSERT_TRUE(writer);
    EXPECT_EQ(writer->Write(c.utc), c.text) << c.zone << " " << c.utc;
  }
}

TEST(IanaTimeWriter, AFileTimeKeepsItsFractionBeforeTheOffset) {
  auto writer = Writer("Europe/Berlin");
  ASSERT_TRUE(writer);
  // 2006-07-01T12:00:00.1234567Z
  const std::uint64_t fileTime = (1151755200ULL + 11644473600ULL) * 10000000ULL + 1234567;
  EXPECT_EQ(writer->WriteFileTime(fileTime), "2006-07-01T14:00:00.1234567+02:00");
  EXPECT_EQ(TimeWriter::Utc().WriteFileTime(fileTime), "2006-07-01T12:00:00.1234567Z");
}

TEST(IanaTimeWriter, ANameThatIsNoZoneIsRefused) {
  for (const char* zone : {"Mars/Base", "europe/berlin", "../../etc/passwd", "Europe/"}) {
    std::string problem;
    std::vector<std::string> warnings;
    EXPECT_FALSE(MakeTimeWriter(zone, evtkit::win32::LocalMachine(), problem, warnings)) << zone;
    EXPECT_EQ(problem, std::string("--tz \"") + zone + "\": unknown time zone");
  }
}

}  // namespace
