#include "sources/recovered_records.h"

#include "formats/carve/carve_scan.h"
#include "formats/recovered_record.h"
#include "sources/log_record_stream.h"
#include "support/host_file.h"
#include "win32/advapi32/ansi_event_record.h"
#include "win32/advapi32/eventlog.h"
#include "win32/kernel32/ansi_text.h"
#include "win32/kernel32/last_error.h"

namespace evtkit::sources {
namespace {

RecoveredEventRecord Served(const evtkit::win32::RecoveredRecord& found, const std::uint8_t* copy,
                            std::uint32_t length) {
  RecoveredEventRecord served;
  served.record = std::make_unique<CEvtStruct>(reinterpret_cast<const EVENTLOGRECORD*>(copy), length);
  served.provenance = evtkit::win32::ProvenanceName(found.provenance);
  served.file = found.file;
  served.offset = found.offset;
  served.otherOffsets = found.otherOffsets;
  served.checksumsHeld = found.checksumsHeld ? (*found.checksumsHeld ? 1 : 0) : -1;
  return served;
}

std::string FragmentText(const evtkit::win32::SkippedRecord& fragment) {
  return fragment.file + ": offset " + std::to_string(fragment.offset) + ": " + fragment.reason;
}

}  // namespace

bool ReadRecoveredRecords(const std::string& server, const std::string& log, RecoveredEventRecords& out,
                          std::uint32_t& error, std::string& problem) {
  LogRecordStream stream;
  if (!stream.OpenLog(server, log)) {
    error = stream.Error();
    problem = stream.ErrorMessage();
    return false;
  }
  evtkit::win32::EventLogRecovery recovery;
  if (!evtkit::win32::GetEventLogRecovered(stream.Handle(), &recovery)) {
    error = GetLastError();
    problem = "recovering the records of " + stream.Label() + " failed";
    return false;
  }
  for (const auto& found : recovery.records) {
    if (found.record.size() < sizeof(EVENTLOGRECORD)) continue;
    out.records.push_back(Served(found.found, found.record.data(), static_cast<std::uint32_t>(found.record.size())));
  }
  for (const auto& fragment : recovery.fragments) out.fragments.push_back(FragmentText(fragment));
  return true;
}

bool CarveRecords(const std::string& path, RecoveredEventRecords& out, std::string& problem) {
  // Read in windows, never mapped: a file that shrinks while it is scanned is an error.
  const auto file = evtkit::win32::OpenHostPath(path, &problem);
  if (!file) {
    problem = path + ": " + problem;
    return false;
  }
  evtkit::win32::carve::CarveOptions options;
  options.fileLabel = path;
  const auto result = evtkit::win32::carve::CarveFile(*file, options);
  evtkit::win32::AnsiRecordBuffer buffer;
  const UINT codePage = evtkit::win32::GetACP();
  for (const auto& found : result.report.records) {
    const auto length = evtkit::win32::ClassicRecordCopy(found.record, codePage, buffer);
    if (!length) {
      out.fragments.push_back(path + ": offset " + std::to_string(found.offset) +
                              ": the record is too large for the classic record form");
      continue;
    }
    out.records.push_back(Served(found, buffer.Data(), *length));
  }
  for (const auto& fragment : result.report.fragments) out.fragments.push_back(FragmentText(fragment));
  if (!result.readError.empty()) {
    problem = result.readError;
    return false;
  }
  return true;
}

}  // namespace evtkit::sources
