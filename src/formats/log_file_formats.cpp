/*
 * Picks the reader for a log file by showing its first bytes, up to 4096, to the formats' probes
 * in list order and calling the opener of the first that accepts them. The built-in formats head
 * the list, so one registered later gets only files that both of them refuse. The list is shared
 * by the whole process under a mutex, held just to append to it or to copy it.
 */
#include "formats/log_file_formats.h"

#include "formats/recovered_record.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <vector>

#include "formats/evt/evt_file.h"
#include "formats/evtx/evtx_log_file.h"
#include "support/host_file.h"

namespace evtkit::win32 {

namespace {

struct Format {
  std::string name;
  LogFileProbe probe;
  LogFileOpener open;
};

std::unique_ptr<LogFile> OpenEvt(const std::filesystem::path& file, DWORD* error, std::string* message) {
  return EvtLogFile::Open(file, error, message);
}

bool HasEvtxHead(std::span<const std::uint8_t> head) {
  static const char signature[] = "ElfFile";  // with its terminating NUL: 8 bytes
  return head.size() >= 8 && std::equal(head.begin(), head.begin() + 8, signature);
}

std::unique_ptr<LogFile> OpenEvtx(const std::filesystem::path& file, DWORD* error, std::string* message) {
  return OpenEvtxLogFile(file, error, message);
}

struct Formats {
  std::mutex mutex;
  std::vector<Format> list{{"evt", &EvtLogFile::HasSignature, &OpenEvt}, {"evtx", &HasEvtxHead, &OpenEvtx}};
};

// Built on first use and never deleted, so the list also outlives the static destructors.
Formats& TheFormats() {
  static Formats* formats = new Formats();  // registrations may come from static constructors
  return *formats;
}

}  // namespace

void RegisterLogFileFormat(const char* name, LogFileProbe probe, LogFileOpener open) {
  Formats& formats = TheFormats();
  std::lock_guard lock(formats.mutex);
  formats.list.push_back(Format{name, probe, open});
}

std::unique_ptr<LogFile> OpenLogFile(const std::filesystem::path& file, DWORD* error, std::string* message,
                                     std::string* formatName) {
  if (formatName) formatName->clear();
  auto fail = [&](DWORD code, const std::string& why) -> std::unique_ptr<LogFile> {
    if (error) *error = code;
    if (message) *message = file.string() + ": " + why;
    return nullptr;
  };
  std::error_code statError;
  // With an error_code the check does not throw: a failed stat, and a directory too, end as
  // ERROR_FILE_NOT_FOUND.
  if (!std::filesystem::is_regular_file(file, statError)) return fail(ERROR_FILE_NOT_FOUND, "no such file");
  std::ifstream in(file, std::ios::binary);
  if (!in) return fail(errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND, std::strerror(errno));
  std::vector<std::uint8_t> head(4096);
  in.read(reinterpret_cast<char*>(head.data()), std::streamsize(head.size()));
  head.resize(std::size_t(in.gcount()));
  std::vector<Format> candidates;
  {
    Formats& formats = TheFormats();
    std::lock_guard lock(formats.mutex);
    // Copied so that probes and openers run without the lock; an opener that itself registers a
    // format would otherwise deadlock.
    candidates = formats.list;
  }
  for (const auto& format : candidates)
    if (format.probe(head)) {
      if (formatName) *formatName = format.name;
      // The first match is final: when its opener refuses the file, no later format is tried.
      return format.open(file, error, message);
    }
  return fail(ERROR_EVENTLOG_FILE_CORRUPT, "the file is no event log file of a known format");
}

std::unique_ptr<LogFile> OpenLogFile(std::unique_ptr<RandomAccessFile> file, DWORD* error, std::string* message,
                                     std::string* formatName) {
  if (formatName) formatName->clear();
  const std::string name = file->DisplayName();
  auto fail = [&](DWORD code, const std::string& why) -> std::unique_ptr<LogFile> {
    if (error) *error = code;
    if (message) *message = name + ": " + why;
    return nullptr;
  };
  std::vector<std::uint8_t> head(4096);
  std::string problem;
  const std::int64_t got = file->ReadAt(0, head.data(), head.size(), &problem);
  if (got < 0) return fail(ERROR_ACCESS_DENIED, problem);
  head.resize(static_cast<std::size_t>(got));
  std::vector<Format> candidates;
  {
    Formats& formats = TheFormats();
    std::lock_guard lock(formats.mutex);
    candidates = formats.list;
  }
  for (const auto& format : candidates) {
    if (!format.probe(head)) continue;
    if (formatName) *formatName = format.name;
    // The built-in formats are told by their opener's address, not by name, because their readers
    // can take over the open file itself. A registered opener accepts only a path.
    if (format.open == &OpenEvt) return EvtLogFile::Open(std::move(file), error, message);
    if (format.open == &OpenEvtx) return OpenEvtxLogFile(std::move(file), error, message);
    // Both the name and the file end with this function, so the opener must have opened the path
    // before it returns.
    FileByName named(*file, &problem);
    if (named.Name().empty()) return fail(ERROR_ACCESS_DENIED, problem);
    return format.open(named.Name(), error, message);
  }
  return fail(ERROR_EVENTLOG_FILE_CORRUPT, "the file is no event log file of a known format");
}

}  // namespace evtkit::win32

namespace evtkit::win32 {

// Defined here because log_file.h only declares RecoveryReport, and returning one needs the
// complete type.
RecoveryReport LogFile::Recovered() const { return {}; }

}  // namespace evtkit::win32
