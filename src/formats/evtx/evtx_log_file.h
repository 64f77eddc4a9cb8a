#pragma once
// Windows XML event logs (.evtx, Vista and later) served as log files of the event-log service.
#include <filesystem>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "formats/log_file.h"
#include "support/random_access_file.h"

namespace evtkit::win32 {

// True when the file (or its first bytes) begins with the EVTX file signature "ElfFile\0".
bool HasEvtxSignature(const std::filesystem::path& path);
bool HasEvtxSignature(std::span<const std::uint8_t> head);

// Opens an EVTX file and finds its records: those of every chunk, each checked on its own,
// served oldest first (in the order of the records' own identifiers). Checksum mismatches are
// warnings; damaged records and unusable chunks are skipped and reported; records found only
// in slack space are not served. Null when the file cannot be read or is no EVTX file, with
// the error code (ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_EVENTLOG_FILE_CORRUPT) in
// *error and a text naming the file and what was wrong in *message.
// What an EVTX file's header says of the log, as the file was opened.
struct EvtxHeaderState {
  std::uint32_t flags = 0;  // evtx::kFileFlagDirty, kFileFlagFull
  // The oldest and the newest chunk: once the log has wrapped, the oldest may follow the newest.
  std::uint64_t firstChunkNumber = 0;
  std::uint64_t lastChunkNumber = 0;
};
// Nullopt for a log file that is no EVTX file.
std::optional<EvtxHeaderState> EvtxHeaderStateOf(const LogFile& file);

std::unique_ptr<LogFile> OpenEvtxLogFile(const std::filesystem::path& path, DWORD* error = nullptr,
                                                    std::string* message = nullptr);
// The same for a file opened already (of a machine's file system, or of the host).
std::unique_ptr<LogFile> OpenEvtxLogFile(std::unique_ptr<RandomAccessFile> file, DWORD* error = nullptr,
                                         std::string* message = nullptr);

}  // namespace evtkit::win32
