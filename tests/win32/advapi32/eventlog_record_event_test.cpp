// The whole event of a record, served by the event-log service beside the single-byte record:
// found by the record's number in an .evtx log, refused for .evt logs and unknown numbers.
#include <gtest/gtest.h>

#include "common/evtx_test_support.h"
#include "formats/evtx/evtx_event_fields.h"
#include "win32/advapi32/eventlog.h"
#include "win32/kernel32/last_error.h"
#include "writers/evt_file_writer.h"

using namespace evtkit::win32;
namespace evtx = evtkit::win32::evtx;

namespace {

TEST(EventLogRecordEvent, ServesTheEventOfARecordByItsNumber) {
  evtx::Writer writer;
  for (std::uint64_t id = 7; id <= 9; ++id) writer.Add(evtx_test::ServiceEvent(id));
  const auto path = evtx_test::WriteBytes("System.evtx", writer.Bytes());
  HANDLE log = OpenEventLogFile(path);
  ASSERT_NE(log, nullptr) << LastEventLogOpenFailure();
  LogRecordEvent event;
  ASSERT_TRUE(GetEventLogRecordEvent(log, 8, &event));
  ASSERT_TRUE(event.document);
  EXPECT_EQ(event.headerRecordId, 8u);
  const auto fields = evtx::SystemFieldsOf(*event.document, event.headerRecordId, event.writtenTime);
  EXPECT_EQ(fields.eventRecordId, 8u);
  EXPECT_EQ(fields.provider, u"Service Control Manager");
  EXPECT_EQ(fields.timeCreated, evtx_test::ServiceEvent(8).timeCreated);

  struct Case {
    HANDLE handle;
    DWORD number;
    DWORD error;
  };
  for (const Case& c : {Case{log, 6, ERROR_INVALID_PARAMETER}, Case{log, 10, ERROR_INVALID_PARAMETER},
                        Case{reinterpret_cast<HANDLE>(0x1234), 8, ERROR_INVALID_HANDLE}}) {
    SCOPED_TRACE(c.number);
    EXPECT_FALSE(GetEventLogRecordEvent(c.handle, c.number, &event));
    EXPECT_EQ(GetLastError(), c.error);
  }
  EXPECT_TRUE(CloseEventLog(log));
}

TEST(EventLogRecordEvent, AnEvtLogKeepsNoEvents) {
  std::vector<DecodedLogRecord> records(1);
  records[0].recordNumber = 1;
  records[0].sourceName = u"Disk";
  const auto path = evtx_test::FixtureDir() / "SysEvent.Evt";
  WriteEvtFile(path, BuildEvtFile(records));
  HANDLE log = OpenEventLogFile(path);
  ASSERT_NE(log, nullptr) << LastEventLogOpenFailure();
  LogRecordEvent event;
  EXPECT_FALSE(GetEventLogRecordEvent(log, 1, &event));
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
  EXPECT_FALSE(event.document);
  EXPECT_TRUE(CloseEventLog(log));
}

}  // namespace
