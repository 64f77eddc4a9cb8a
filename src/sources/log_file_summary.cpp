#include "sources/log_file_summary.h"

#include <exception>
#include <system_error>

#include "formats/evt/evt_file.h"
#include "formats/evt/evt_format.h"
#include "formats/evtx/evtx_format.h"
#include "formats/evtx/evtx_log_file.h"
#include "formats/log_file_formats.h"

namespace evtkit::sources {

namespace {

// Sums up a log opened (null: it could not be, for `error` and `message`); `name` names it in
// errors.
LogFileSummary Summarise(LogFileSummary summary, std::unique_ptr<win32::LogFile> log, DWORD error,
                         const std::string& message, const std::string& name) {
  using namespace evtkit::win32;
  if (!log) {
    summary.error = message.empty() ? "cannot be read" : message;
    summary.damaged = error == ERROR_EVENTLOG_FILE_CORRUPT;
    return summary;
  }
  if (const auto* evt = dynamic_cast<const EvtLogFile*>(log.get())) {
    const std::uint32_t flags = evt->HeaderFlags();
    summary.dirty = flags & evt::kFlagDirty;
    summary.wrapped = flags & evt::kFlagWrapped;
    summary.full = flags & evt::kFlagLogFull;
  } else if (auto header = EvtxHeaderStateOf(*log)) {
    summary.dirty = header->flags & evtx::kFileFlagDirty;
    summary.full = header->flags & evtx::kFileFlagFull;
    summary.wrapped = header->firstChunkNumber > header->lastChunkNumber;
  }
  summary.skipped = log->Skipped().size();
  summary.damaged = summary.skipped > 0;
  summary.records = log->RecordCount();
  if (summary.records > 0) {
    summary.oldestRecord = log->RecordNumberAt(0);
    summary.newestRecord = log->RecordNumberAt(summary.records - 1);
    try {
      summary.oldestTime = log->Record(0).timeGenerated;
      summary.newestTime = log->Record(summary.records - 1).timeGenerated;
    } catch (const std::exception& failure) {
      summary.error = name + ": " + failure.what();
    }
  }
  return summary;
}

}  // namespace

LogFileSummary SummariseLogFile(const std::filesystem::path& file) {
  LogFileSummary summary;
  std::error_code sizeError;
  summary.size = std::filesystem::file_size(file, sizeError);
  if (sizeError) summary.size = 0;
  DWORD error = 0;
  std::string message;
  std::unique_ptr<win32::LogFile> log = win32::OpenLogFile(file, &error, &message, &summary.format);
  return Summarise(std::move(summary), std::move(log), error, message, file.string());
}

LogFileSummary SummariseLogFile(const win32::Machine& machine, const std::string& inFiles) {
  LogFileSummary summary;
  const std::string name = machine.Files().DisplayName(inFiles);
  summary.size = machine.Files().Status(inFiles).size;
  std::string problem;
  auto opened = machine.Files().Open(inFiles, &problem);
  if (!opened) {
    summary.error = name + ": cannot be opened: " + problem;
    summary.damaged = false;
    return summary;
  }
  DWORD error = 0;
  std::string message;
  std::unique_ptr<win32::LogFile> log = win32::OpenLogFile(std::move(opened), &error, &message, &summary.format);
  return Summarise(std::move(summary), std::move(log), error, message, name);
}

}  // namespace evtkit::sources
