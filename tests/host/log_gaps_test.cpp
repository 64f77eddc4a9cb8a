// The finder of breaks, times going backwards, log-cleared events and the breaks that
// recovered records fill, on its own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/log_gaps.h"

using evtkit::host::IsLogClearedEvent;
using evtkit::host::LogGapFinder;
using evtkit::host::LogGaps;
using evtkit::host::NumberRun;
using evtkit::win32::Provenance;
using evtkit::win32::RecoveredRecord;

namespace {

struct Live {
  DWORD number;
  DWORD timeWritten;
  DWORD eventId = 7036;
  std::string source = "Service Control Manager";
};

LogGaps Find(const std::vector<Live>& live, const std::vector<DWORD>& recovered = {}) {
  LogGapFinder finder;
  for (const auto& record : live)
    finder.AddLive(record.number, record.timeWritten, record.timeWritten, record.eventId, record.source);
  if (!recovered.empty()) finder.AskedForRecovered();
  RecoveredRecord found;
  found.provenance = Provenance::kSlack;
  for (DWORD number : recovered) {
    found.offset += 0x100;
    finder.AddRecovered(number, 500, 1, "Source", found);
  }
  return finder.Gaps();
}

TEST(LogGaps, BreaksAndNumbersGoingBack) {
  const LogGaps gaps = Find({{1, 10}, {2, 11}, {5, 12}, {6, 13}, {4, 14}, {4, 15}, {0xFFFFFFFF, 16}, {0, 17}});
  ASSERT_EQ(gaps.breaks.size(), 5u);
  EXPECT_EQ(gaps.breaks[0].previous, 2u);
  EXPECT_EQ(gaps.breaks[0].next, 5u);
  EXPECT_EQ(gaps.breaks[0].Missing(), 2u);
  EXPECT_EQ(gaps.breaks[1].Missing(), 0u);  // 6 then 4: back
  EXPECT_EQ(gaps.breaks[2].Missing(), 0u);  // 4 twice
  EXPECT_EQ(gaps.breaks[3].Missing(), 0xFFFFFFFAu);
  EXPECT_EQ(gaps.breaks[4].previous, 0xFFFFFFFFu);  // no number follows the largest
  EXPECT_EQ(gaps.liveRecords, 8u);
  EXPECT_EQ(gaps.oldestNumber, 1u);
  EXPECT_EQ(gaps.newestNumber, 0u);
  EXPECT_TRUE(gaps.timeReversals.empty());
}

TEST(LogGaps, TimeWrittenGoingBackwardsBetweenNeighbours) {
  const LogGaps gaps = Find({{1, 100}, {2, 100}, {3, 90}, {4, 95}, {5, 50}});
  ASSERT_EQ(gaps.timeReversals.size(), 2u);
  EXPECT_EQ(gaps.timeReversals[0].previousNumber, 2u);
  EXPECT_EQ(gaps.timeReversals[0].previousTimeWritten, 100u);
  EXPECT_EQ(gaps.timeReversals[0].number, 3u);
  EXPECT_EQ(gaps.timeReversals[0].timeWritten, 90u);
  EXPECT_EQ(gaps.timeReversals[1].number, 5u);
  EXPECT_TRUE(gaps.breaks.empty());
}

TEST(LogGaps, TheEventsThatSayALogWasCleared) {
  const struct {
    DWORD eventId;
    const char* source;
    bool cleared;
  } cases[] = {
      {517, "Security", true},
      {517, "security", true},
      {0x00000205, "Security", true},
      {517, "Service Control Manager", false},
      {1102, "Microsoft-Windows-Eventlog", true},
      {104, "Microsoft-Windows-Eventlog", true},
      {104, "MICROSOFT-WINDOWS-EVENTLOG", true},
      {0x40000000 | 104, "Microsoft-Windows-Eventlog", true},  // qualifiers above the code
      {1102, "Security", false},
      {104, "EventLog", false},
      {105, "Microsoft-Windows-Eventlog", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsLogClearedEvent(c.eventId, c.source), c.cleared) << c.eventId << " " << c.source;

  const LogGaps gaps = Find({{1, 10, 517, "Security"}, {2, 11}, {3, 12, 1102, "Microsoft-Windows-Eventlog"}});
  ASSERT_EQ(gaps.cleared.size(), 2u);
  EXPECT_EQ(gaps.cleared[0].number, 1u);
  EXPECT_EQ(gaps.cleared[0].eventCode, 517u);
  EXPECT_EQ(gaps.cleared[0].provenance, Provenance::kLive);
  EXPECT_EQ(gaps.cleared[1].eventCode, 1102u);
}

TEST(LogGaps, WhichBreaksTheRecoveredRecordsFill) {
  // Live 10, 11, 15, 16, 20; breaks 12-14 and 17-19. Recovered: older ones, part of the first
  // break (12 twice), the whole second, a live number and newer ones.
  const LogGaps gaps = Find({{10, 1}, {11, 1}, {15, 1}, {16, 1}, {20, 1}}, {3, 4, 5, 12, 12, 14, 19, 17, 18, 16, 21, 30});
  EXPECT_TRUE(gaps.recoveredAsked);
  EXPECT_EQ(gaps.recoveredRecords, 12u);
  ASSERT_EQ(gaps.breaks.size(), 2u);
  EXPECT_EQ(gaps.breaks[0].recoveredCount, 2u);
  EXPECT_EQ(gaps.breaks[0].recovered, (std::vector<NumberRun>{{12, 12}, {14, 14}}));
  EXPECT_EQ(gaps.breaks[1].recoveredCount, 3u);
  EXPECT_EQ(gaps.breaks[1].recoveredCount, gaps.breaks[1].Missing());
  EXPECT_EQ(gaps.breaks[1].recovered, (std::vector<NumberRun>{{17, 19}}));
  EXPECT_EQ(gaps.recoveredInBreaks, 6u);
  EXPECT_EQ(gaps.recoveredBeforeOldest, (std::vector<NumberRun>{{3, 5}}));
  EXPECT_EQ(gaps.recoveredAfterNewest, (std::vector<NumberRun>{{21, 21}, {30, 30}}));
  EXPECT_EQ(gaps.recoveredElsewhere, (std::vector<NumberRun>{{16, 16}}));
}

TEST(LogGaps, RecoveredLogClearedEventsAreReportedWithTheirPlace) {
  LogGapFinder finder;
  finder.AddLive(40, 1, 1, 7036, "Service Control Manager");
  RecoveredRecord found;
  found.provenance = Provenance::kSlack;
  found.offset = 0x1a30;
  finder.AddRecovered(3, 99, 517, "Security", found);
  const LogGaps& gaps = finder.Gaps();
  ASSERT_EQ(gaps.cleared.size(), 1u);
  EXPECT_EQ(gaps.cleared[0].provenance, Provenance::kSlack);
  EXPECT_EQ(gaps.cleared[0].offset, 0x1a30u);
  EXPECT_EQ(gaps.cleared[0].timeGenerated, 99u);
  EXPECT_EQ(gaps.recoveredBeforeOldest, (std::vector<NumberRun>{{3, 3}}));
}

}  // namespace
