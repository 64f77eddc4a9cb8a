#pragma once
// The event-log service: logs of a machine (its registry names each log's file) opened by
// name, their records delivered in the single-byte EVENTLOGRECORD form, with the read
// position kept per handle.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "formats/log_file.h"
#include "formats/recovered_record.h"
#include "win32/win32_types.h"

constexpr DWORD ERROR_NOT_SUPPORTED = 50;
constexpr DWORD ERROR_EVENTLOG_FILE_CHANGED = 1503;

// Opens the log named `sourceName` ("System", "Application", a custom log) of a server (null,
// "" or "." for the local machine). The log's file is the value File of
// SYSTEM\CurrentControlSet\Services\EventLog\<log>, else <log>.evtx in
// <system root>\System32\winevt\Logs (when the key names no File), else SysEvent.Evt,
// AppEvent.Evt, SecEvent.Evt or <log>.evt in <system root>\System32\config. The file's
// signature tells .evt from .evtx. Null on failure, with
// GetLastError: RPC_S_SERVER_UNAVAILABLE for an unknown server, ERROR_FILE_NOT_FOUND for a log
// that does not exist (never a quiet fallback to the Application log),
// ERROR_EVENTLOG_FILE_CORRUPT for a file that is no event log.
HANDLE OpenEventLogA(LPCSTR uncServerName, LPCSTR sourceName);
// Opens a log file by its Windows path on the server (a saved log).
HANDLE OpenBackupEventLogA(LPCSTR uncServerName, LPCSTR fileName);
BOOL CloseEventLog(HANDLE eventLog);
// oldest + count - 1 is the newest record number: the count spans the record numbers from
// the oldest to the newest record, whatever was skipped between them. A log file is read only
// as far as its records are read: counting, a first seek and reading backwards from the newest
// read it to its end, the oldest record only as far as that.
BOOL GetNumberOfEventLogRecords(HANDLE eventLog, DWORD* numberOfRecords);
BOOL GetOldestEventLogRecord(HANDLE eventLog, DWORD* oldestRecord);
// Reads whole records into the buffer. Flags: EVENTLOG_SEQUENTIAL_READ or EVENTLOG_SEEK_READ
// (from record number `recordOffset`), with EVENTLOG_FORWARDS_READ or EVENTLOG_BACKWARDS_READ.
// Errors: ERROR_INVALID_PARAMETER (flags, a seek outside the log's record numbers),
// ERROR_INSUFFICIENT_BUFFER (*minNumberOfBytesNeeded = the next record's size),
// ERROR_HANDLE_EOF (no record left in that direction), ERROR_INVALID_HANDLE.
BOOL ReadEventLogA(HANDLE eventLog, DWORD readFlags, DWORD recordOffset, LPVOID buffer,
                              DWORD numberOfBytesToRead, DWORD* bytesRead, DWORD* minNumberOfBytesNeeded);

namespace evtkit::win32 {

class Machine;

// The host file of a log of a machine (named as OpenEventLogA takes it), found as
// OpenEventLogA finds it; nullopt when the log does not exist there.
std::optional<std::filesystem::path> EventLogFileOf(const Machine& machine, const std::string& log);
// The same; when the log's File value leads to no file of the machine, *warning says so (and
// which standard file is read instead, when one is).
std::optional<std::filesystem::path> EventLogFileOf(const Machine& machine, const std::string& log,
                                                    std::string* warning);
// The same as a path of the machine's file system (Machine::Files()), which an image's machine
// has too.
std::optional<std::string> EventLogFileInFiles(const Machine& machine, const std::string& log, std::string* warning);

// What the reader refused or doubted in an open log's file: the host shows it as warnings.
struct EventLogProblems {
  std::string file;                    // the host path of the log's file
  std::vector<SkippedRecord> skipped;  // damaged records: file, offset, reason
  std::vector<std::string> warnings;   // other doubts (a stale header, a missing end record)
};

// Reads the log file to its end, so that the list is whole. False (ERROR_INVALID_HANDLE) for a
// handle that is not an open log.
bool GetEventLogProblems(HANDLE eventLog, EventLogProblems* problems);
// The whole event of the record with that number of an open log (the record that
// ReadEventLogA serves with that RecordNumber), for a log whose file keeps events (.evtx).
// False with ERROR_INVALID_HANDLE for a handle that is not an open log, ERROR_NOT_SUPPORTED
// for a log whose records are no events (.evt), ERROR_INVALID_PARAMETER for a number that no
// record of the log has, ERROR_EVENTLOG_FILE_CHANGED when the record could not be read again.
bool GetEventLogRecordEvent(HANDLE eventLog, DWORD recordNumber, LogRecordEvent* event);
// Whether an open log's file keeps whole events (.evtx), which GetEventLogRecordEvent serves;
// false for an .evt log and for a handle that is not an open log. Reads nothing.
bool EventLogKeepsEvents(HANDLE eventLog);

// Reading an .evtx log on several threads: the reading thread asks where the records lie, in
// the order that ReadEventLogA serves them forwards; other threads decode them at those places
// at once, without the log's lock, into the single-byte form that ReadEventLogA would have
// served, with each record's whole event.
//
// The places of at most `count` records from the one at `fromIndex` (0: the oldest), reading
// the file as far as those records; fewer at the log's end. False with ERROR_NOT_SUPPORTED for
// a log whose records are not decoded apart (.evt), ERROR_INVALID_HANDLE.
bool GetEventLogRecordPlaces(HANDLE eventLog, std::size_t fromIndex, std::size_t count,
                             std::vector<LogRecordPlace>* places);
// The records at `places` (those of the records from `fromIndex` on, as the call above gave
// them), each appended to `records` as ReadEventLogA serves it, its event in `events` (a null
// document where the record could not be decoded again). False with ERROR_INVALID_HANDLE, or
// ERROR_NOT_ENOUGH_MEMORY.
bool ReadEventLogRecordsAt(HANDLE eventLog, std::size_t fromIndex, const std::vector<LogRecordPlace>& places,
                           std::vector<std::uint8_t>* records, std::vector<LogRecordEvent>* events);

// A record of an open log's file outside its live records, in the single-byte form that
// ReadEventLogA delivers for a live record, with where it was found.
struct RecoveredEventLogRecord {
  RecoveredRecord found;             // the record decoded, its provenance, file, offset, checksums
  std::vector<std::uint8_t> record;  // EVENTLOGRECORD form, texts in the local machine's code page
};

struct EventLogRecovery {
  std::string file;                              // the host path of the log's file
  std::vector<RecoveredEventLogRecord> records;  // in the order of their offsets
  // What looked like a record and failed its checks, and recovered records too large for the
  // single-byte form: reported, not served.
  std::vector<SkippedRecord> fragments;
};

// The records of an open log's file outside its live records (LogFile::Recovered), converted
// as ReadEventLogA converts live ones; a record that names no file is given the log's. Reads
// the file to its end; the handle's read position does not move. False (ERROR_INVALID_HANDLE)
// for a handle that is not an open log, ERROR_NOT_ENOUGH_MEMORY when the records cannot be
// held.
bool GetEventLogRecovered(HANDLE eventLog, EventLogRecovery* recovery);
// Why the calling thread's last failed open failed, naming the server, the log and the file
// ("" after a successful open).
std::string LastEventLogOpenFailure();
// Opens a log file of the host directly (tools and tests).
HANDLE OpenEventLogFile(const std::filesystem::path& file);
// Opens a file of a machine's files (a path of machine.Files()) through them.
HANDLE OpenEventLogFileOfMachine(const Machine& machine, const std::string& inFiles);

}  // namespace evtkit::win32
