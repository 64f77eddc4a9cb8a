#pragma once
// A row of the page's record table: the fields the table shows, the message's first line only.
#include <cstddef>

#include "host/record_fields.h"
#include "host/time_writer.h"
#include "records/evt_struct.h"

namespace evtkit::host::serve {

// row (its place in the view), record, time, level, source, event_code, user (the account's
// name, else its SID, else null), computer, message (its first line, at most 300 characters).
void WriteRowJson(JsonWriter& json, CEvtStruct& record, std::size_t row, const TimeWriter& times);

}  // namespace evtkit::host::serve
