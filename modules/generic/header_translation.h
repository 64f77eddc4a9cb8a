#pragma once
// The generic translations of a record's fixed part and insertion strings.
#include "rules/rule_module.h"
#include "rules/record_view.h"

namespace evtkit::generic {

// Record number, both times, type, event id and its parts, category, source, computer,
// account, the insertion strings and the data length; the decor class from the event type.
void AddHeaderFields(CEvtStruct& record, const evtkit::rules::RecordView& view, CEvtInfo& info);
// String1 ... StringN.
void AddStringFields(const evtkit::rules::RecordView& view, CEvtInfo& info);

}  // namespace evtkit::generic
