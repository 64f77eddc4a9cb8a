#pragma once
// One record whole, as /api/record/N gives it: its JSON fields as `read --format json` writes
// them (with where its message came from and, for .evtx, its event's fields and event_data),
// its XML as `read --format xml` writes it, and its translation by a rule function.
#include <string>

#include "host/time_writer.h"
#include "messages/record_message.h"
#include "records/evt_struct.h"

namespace evtkit::host::serve {

// {"record": ..., "xml": ..., "function": ..., "translation": ... or null, "translation_error":
// why there is none, or null}. `log` is the open log the record was read from; `function`
// empty is the default, TranslateHeader.
std::string RecordDetailJson(CEvtStruct& record, HANDLE log, const messages::RecordMessageSource* messageSource,
                             const std::string& logName, const std::string& function, const TimeWriter& times);

}  // namespace evtkit::host::serve
