#pragma once
// The export of a view: its records in one of the command line's formats (JSON lines, CSV,
// Timesketch), written by the printers of `read` into a temporary file (a whole log may be
// asked for), which the response then streams.
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/record_output.h"
#include "host/serve/served_logs.h"
#include "host/time_writer.h"

namespace evtkit::host::serve {

struct ExportFormat {
  std::string_view name;  // as the query names it: json, csv, timesketch
  RecordFormat format;
  std::string_view extension;
  std::string_view contentType;
};

// The format of that name, or null.
const ExportFormat* FindExportFormat(std::string_view name);
// "System.jsonl": the log's name, with what a file name should not hold replaced by "_".
std::string ExportFileName(const ServedLog& log, const ExportFormat& format);
// The records of those numbers, printed; null with the reason in `problem` when they could not
// be read or written. The file is at its end.
std::shared_ptr<std::FILE> WriteExport(const LogCatalog& catalog, const ServedLog& log,
                                       const std::vector<DWORD>& numbers, const ExportFormat& format,
                                       const TimeWriter& times, std::string& problem);

}  // namespace evtkit::host::serve
