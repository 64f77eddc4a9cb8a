#include "host/serve/view_export.h"

#include <cctype>

#include "host/record_printer.h"
#include "host/serve/record_reader.h"

namespace evtkit::host::serve {
namespace {

const ExportFormat kFormats[] = {
    {"json", RecordFormat::kJson, "jsonl", "application/x-ndjson; charset=utf-8"},
    {"csv", RecordFormat::kCsv, "csv", "text/csv; charset=utf-8"},
    {"timesketch", RecordFormat::kTimesketch, "jsonl", "application/x-ndjson; charset=utf-8"},
};

}  // namespace

const ExportFormat* FindExportFormat(std::string_view name) {
  for (const auto& format : kFormats)
    if (format.name == name) return &format;
  return nullptr;
}

std::string ExportFileName(const ServedLog& log, const ExportFormat& format) {
  std::string name = log.name;
  for (char& ch : name)
    if (!std::isalnum(static_cast<unsigned char>(ch)) && ch != '-' && ch != '_') ch = '_';
  return name + "." + std::string(format.extension);
}

std::shared_ptr<std::FILE> WriteExport(const LogCatalog& catalog, const ServedLog& log,
                                       const std::vector<DWORD>& numbers, const ExportFormat& format,
                                       const TimeWriter& times, std::string& problem) {
  std::shared_ptr<std::FILE> file(std::tmpfile(), [](std::FILE* f) {
    if (f) std::fclose(f);
  });
  if (!file) {
    problem = "cannot make a temporary file for the export";
    return nullptr;
  }
  RecordOrigin origin;
  auto printer = MakeRecordPrinter(format.format, file.get());
  printer->Begin();
  const bool withSource = printer->ShowsMessageSource();
  if (!ReadRecordsByNumber(
          catalog, log, numbers, withSource,
          [&](const ReadRecord& read) {
            RecordContext context;
            context.origin = &origin;
            context.logName = log.name;
            context.log = read.log;
            context.times = &times;
            context.messageSource = read.messageSource;
            printer->Print(read.record, context);
          },
          problem))
    return nullptr;
  printer->End();
  if (std::fflush(file.get()) != 0 || std::ferror(file.get())) {
    problem = "writing the export to a temporary file failed";
    return nullptr;
  }
  return file;
}

}  // namespace evtkit::host::serve
