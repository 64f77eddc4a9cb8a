#pragma once
// Opening a log file by what its first bytes say it is: .evt ("LfLe" after the header size) or
// .evtx ("ElfFile"). Further formats register a probe and an opener.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include "formats/log_file.h"
#include "support/random_access_file.h"

namespace evtkit::win32 {

// Whether the first bytes of a file (up to 4096, fewer for a short file) are this format's.
using LogFileProbe = bool (*)(std::span<const std::uint8_t> head);
// Opens a file of the format; null with *error (a system error code) and *message (naming
// the file and what was wrong) on failure.
using LogFileOpener = std::unique_ptr<LogFile> (*)(const std::filesystem::path& file, DWORD* error,
                                                   std::string* message);

void RegisterLogFileFormat(const char* name, LogFileProbe probe, LogFileOpener open);

// ERROR_FILE_NOT_FOUND for a missing file, ERROR_ACCESS_DENIED for one that cannot be read,
// ERROR_EVENTLOG_FILE_CORRUPT for one of no known format. *formatName gets the name of the
// format that the first bytes told ("evt", "evtx"), also when that format's reader then
// refuses the file; empty when no format knew them.
std::unique_ptr<LogFile> OpenLogFile(const std::filesystem::path& file, DWORD* error, std::string* message = nullptr,
                                     std::string* formatName = nullptr);
// The same for a file opened already (of a machine's file system, which may be an image). The
// .evt and .evtx readers read it as it is; a format registered by path reads it by a
// /proc/self/fd name (FileByName).
std::unique_ptr<LogFile> OpenLogFile(std::unique_ptr<RandomAccessFile> file, DWORD* error,
                                     std::string* message = nullptr, std::string* formatName = nullptr);

}  // namespace evtkit::win32
