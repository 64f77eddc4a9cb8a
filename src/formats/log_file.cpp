#include "formats/log_file.h"

#include "formats/evt/event_record_view.h"

namespace evtkit::win32 {

evt::EventRecordView LogFile::RecordLayoutAt(std::size_t, std::vector<std::uint8_t>&) const { return {}; }

}  // namespace evtkit::win32
