#include "formats/log_file.h"

#include "win32/advapi32/ansi_event_record.h"

namespace evtkit::win32 {

std::uint32_t LogFile::AppendAnsiRecord(std::size_t index, UINT codePage, AnsiRecordBuffer& out) const {
  return AppendAnsiEventLogRecord(Record(index), codePage, out);
}

}  // namespace evtkit::win32
