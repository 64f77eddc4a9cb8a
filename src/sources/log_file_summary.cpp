#include "sources/log_file_summary.h"

#include <exception>
#include <system_error>

#include "formats/evt/evt_file.h"
#include "formats/evt/evt_format.h"
#include "formats/evtx/evtx_format.h"
#include "formats/evtx/evtx_log_file.h"
#include "formats/log_file_formats.h"

namespace evtkit::sources {

LogFileSummary SummariseLogFile(const std::filesystem::path& file) {
  using namespace evtkit::win32;
  LogFileSummary summary;
  std::error_code sizeError;
  summary.size = std::filesystem::file_size(file, sizeError);
  if (sizeError) summary.size = 0;
  DWORD error = 0;
  std::string message;
  std::unique_ptr<LogFile> log = OpenLogFile(file, &error, &message, &summary.format);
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
      summary.error = file.string() + ": " + failure.what();
    }
  }
  return summary;
}

}  // namespace evtkit::sources
