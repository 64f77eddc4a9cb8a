#pragma once
// The machines and their logs as /api/logs gives them: the fields of `evtkit logs --format
// json` for each log, with the id that requests name it by.
#include <string>

#include "host/serve/served_logs.h"
#include "host/time_writer.h"

namespace evtkit::host::serve {

std::string CatalogJson(const LogCatalog& catalog, const TimeWriter& times);

}  // namespace evtkit::host::serve
