#pragma once
// `--format xml`: each record's event as Windows renders its XML, one event a line.
#include <cstdio>
#include <memory>

#include "host/record_printer.h"

namespace evtkit::host {

// An .evtx record prints its own event's XML; any other record (an .evt log's, an archive's)
// the XML that Windows gives a classic event.
std::unique_ptr<RecordPrinter> MakeXmlRecordPrinter(std::FILE* out);

}  // namespace evtkit::host
