#include "win32/advapi32/eventlog.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "win32/advapi32/ansi_event_record.h"
#include "win32/kernel32/ansi_text.h"
#include "win32/kernel32/last_error.h"
#include "formats/evtx/evtx_log_file.h"
#include "formats/log_file_formats.h"
#include "machine/machine.h"
#include "support/hash_mix.h"
#include "support/text_case.h"

namespace evtkit::win32 {
namespace {

// Finds records by number: a binary search when the numbers ascend (as a log's do), else a
// table. Built at the first seek, which reads the whole file; sequential reading does not.
class RecordNumberIndex {
 public:
  explicit RecordNumberIndex(const LogFile& file) : file_(file) {}

  // The record to start at for a seek to `number`: that record, or, where that number was
  // skipped as damaged, its neighbour in the reading direction. Nullopt outside the log.
  std::optional<std::size_t> Locate(DWORD number, bool forwards) {
    Build();
    const std::size_t count = file_.RecordCount();
    if (count == 0) return std::nullopt;
    if (!ascending_) {
      auto found = byNumber_.find(number);
      if (found == byNumber_.end()) return std::nullopt;
      return found->second;
    }
    if (number < file_.RecordNumberAt(0) || number > file_.RecordNumberAt(count - 1)) return std::nullopt;
    std::size_t low = 0, high = count;  // first index whose number is >= number
    while (low < high) {
      const std::size_t middle = low + (high - low) / 2;
      if (file_.RecordNumberAt(middle) < number)
        low = middle + 1;
      else
        high = middle;
    }
    if (file_.RecordNumberAt(low) == number || forwards) return low;
    return low - 1;
  }

 private:
  void Build() {
    if (built_) return;
    const std::size_t count = file_.RecordCount();
    for (std::size_t i = 1; i < count && ascending_; ++i)
      ascending_ = file_.RecordNumberAt(i) > file_.RecordNumberAt(i - 1);
    if (!ascending_)
      for (std::size_t i = 0; i < count; ++i) byNumber_.emplace(file_.RecordNumberAt(i), i);
    built_ = true;
  }

  const LogFile& file_;
  bool built_ = false;
  bool ascending_ = true;
  std::unordered_map<DWORD, std::size_t> byNumber_;
};

// Which file, and which state of it: the same file unchanged since it was opened.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  std::int64_t modifiedSeconds = 0;
  std::int64_t modifiedNanoseconds = 0;
  bool operator==(const FileIdentity&) const = default;
};

std::optional<FileIdentity> IdentityOfDescriptor(int descriptor) {
  struct stat status {};
  if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  return FileIdentity{status.st_dev, status.st_ino, status.st_size, status.st_mtim.tv_sec, status.st_mtim.tv_nsec};
}

std::optional<FileIdentity> IdentityOf(const std::filesystem::path& file) {
  struct stat status {};
  if (::stat(file.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  return FileIdentity{status.st_dev, status.st_ino, status.st_size, status.st_mtim.tv_sec, status.st_mtim.tv_nsec};
}

// A log file read and checked once, as far as its handles read it, shared by every handle
// opened on it while it is unchanged: a host that asks a second handle what was skipped while
// its source still holds the log does not have the whole file read and checked again (for an
// .evtx log, every record decoded).
struct SharedLogFile {
  SharedLogFile(std::unique_ptr<LogFile> logFile, std::optional<FileIdentity> fileIdentity)
      : file(std::move(logFile)), identity(fileIdentity), numbers(*file) {}

  // Guards the file's reading state and that of every handle on it.
  std::mutex mutex;
  std::unique_ptr<const LogFile> file;
  std::optional<FileIdentity> identity;
  RecordNumberIndex numbers;
};

struct OpenLog {
  OpenLog(std::shared_ptr<SharedLogFile> opened, std::string filePath)
      : shared(std::move(opened)), mutex(shared->mutex), file(shared->file.get()), path(std::move(filePath)),
        numbers(shared->numbers), toAnsi(*file) {}

  std::shared_ptr<SharedLogFile> shared;
  std::mutex& mutex;
  const LogFile* file;
  std::string path;
  RecordNumberIndex& numbers;
  AnsiRecordConverter toAnsi;
  // The index of the record where the next sequential read starts; none before the first
  // read, when the direction of that read decides (oldest forwards, newest backwards).
  std::optional<std::int64_t> next;
  // The last record converted, kept when it did not fit the caller's buffer.
  std::int64_t convertedIndex = -1;
  AnsiRecordBuffer converted;  // its storage serves every record of the handle
  // What finding the log's file doubted (a File value that leads nowhere), before the reader's.
  std::vector<std::string> openWarnings;
};

struct FileKey {
  dev_t device;
  ino_t inode;
  bool operator==(const FileKey&) const = default;
};
struct FileKeyHash {
  std::size_t operator()(const FileKey& key) const {
    return std::hash<std::uint64_t>()(support::HashMix(0, static_cast<std::uint64_t>(key.inode)) ^
                                      static_cast<std::uint64_t>(key.device));
  }
};

struct HandleTable {
  std::mutex mutex;
  std::unordered_map<std::uintptr_t, std::shared_ptr<OpenLog>> logs;
  // The files that open handles hold, by device and inode; an entry outlives its handles only
  // until the next open of that file looks.
  std::unordered_map<FileKey, std::weak_ptr<SharedLogFile>, FileKeyHash> files;
  std::uintptr_t nextValue = 0x4C00;  // handle values are never reused
};

HandleTable& Handles() {
  static HandleTable* table = new HandleTable();
  return *table;
}

thread_local std::string t_openFailure;

HANDLE AddHandle(std::shared_ptr<SharedLogFile> file, std::string path, std::vector<std::string> openWarnings) {
  auto log = std::make_shared<OpenLog>(std::move(file), std::move(path));
  log->openWarnings = std::move(openWarnings);
  HandleTable& table = Handles();
  std::lock_guard lock(table.mutex);
  const std::uintptr_t value = table.nextValue;
  table.nextValue += 4;
  table.logs.emplace(value, std::move(log));
  return reinterpret_cast<HANDLE>(value);
}

// The file as another open handle holds it, when that handle opened this very file and the
// file has not changed since.
std::shared_ptr<SharedLogFile> SharedOpenFile(const std::optional<FileIdentity>& identity) {
  if (!identity) return nullptr;
  HandleTable& table = Handles();
  std::lock_guard lock(table.mutex);
  auto found = table.files.find(FileKey{identity->device, identity->inode});
  if (found == table.files.end()) return nullptr;
  auto shared = found->second.lock();
  if (!shared || shared->identity != identity) {
    table.files.erase(found);
    return nullptr;
  }
  return shared;
}

void RememberOpenFile(const std::shared_ptr<SharedLogFile>& file) {
  if (!file->identity) return;
  HandleTable& table = Handles();
  std::lock_guard lock(table.mutex);
  table.files[FileKey{file->identity->device, file->identity->inode}] = file;
}

std::shared_ptr<OpenLog> FindHandle(HANDLE handle) {
  HandleTable& table = Handles();
  std::lock_guard lock(table.mutex);
  auto found = table.logs.find(reinterpret_cast<std::uintptr_t>(handle));
  return found == table.logs.end() ? nullptr : found->second;
}

HANDLE FailOpen(DWORD code, std::string why) {
  t_openFailure = std::move(why);
  SetLastError(code);
  return nullptr;
}

// A read of a log begins: a module folder of the machine whose modules render its records (the
// local machine), or of the machine the log lies on, that changed raises that machine's
// generation, so that a module that appeared is found from this read on.
void CheckModuleFoldersForRead(const Machine* logMachine) {
  const Machine& local = LocalMachine();
  local.CheckModuleFolders();
  if (logMachine && logMachine != &local) logMachine->CheckModuleFolders();
}

// `file` names the log file; `machineFile`, when given, is that file opened already through its
// machine's file system (so that what is read is what was resolved inside the machine).
HANDLE OpenFile(const std::filesystem::path& file, const std::string& what, const Machine* machine = nullptr,
                std::vector<std::string> openWarnings = {}, std::unique_ptr<RandomAccessFile> machineFile = nullptr) {
  CheckModuleFoldersForRead(machine);
  const int descriptor = machineFile ? machineFile->HostDescriptor() : -1;
  auto identityNow = [&]() -> std::optional<FileIdentity> {
    if (!machineFile && descriptor < 0) return IdentityOf(file);
    return descriptor >= 0 ? IdentityOfDescriptor(descriptor) : std::nullopt;  // a file of an image: not shared
  };
  const std::optional<FileIdentity> identity = identityNow();
  std::shared_ptr<SharedLogFile> opened = SharedOpenFile(identity);
  if (!opened) {
    DWORD error = 0;
    std::string message;
    const bool fromMachine = machineFile != nullptr;
    auto log = fromMachine ? OpenLogFile(std::move(machineFile), &error, &message) : OpenLogFile(file, &error, &message);
    if (!log) return FailOpen(error, what + ": " + message);
    // The file may have changed while it was read: it is then not offered to later opens. (The
    // descriptor stays open inside the log read.)
    const bool unchanged = identity && (fromMachine ? IdentityOfDescriptor(descriptor) : IdentityOf(file)) == identity;
    opened = std::make_shared<SharedLogFile>(std::move(log), unchanged ? identity : std::nullopt);
    RememberOpenFile(opened);
  }
  t_openFailure.clear();
  SetLastError(ERROR_SUCCESS);
  return AddHandle(std::move(opened), file.string(), std::move(openWarnings));
}

const char* StandardFileName(const std::string& log) {
  if (EqualsNoCase(log, "System")) return "SysEvent.Evt";
  if (EqualsNoCase(log, "Application")) return "AppEvent.Evt";
  if (EqualsNoCase(log, "Security")) return "SecEvent.Evt";
  return nullptr;
}

}  // namespace

std::optional<std::filesystem::path> EventLogFileOf(const Machine& machine, const std::string& log) {
  return EventLogFileOf(machine, log, nullptr);
}

std::optional<std::filesystem::path> EventLogFileOf(const Machine& machine, const std::string& log,
                                                    std::string* warning) {
  auto found = EventLogFileInFiles(machine, log, warning);
  return found ? machine.HostPathOf(*found) : std::nullopt;
}

std::optional<std::string> EventLogFileInFiles(const Machine& machine, const std::string& log, std::string* warning) {
  auto isFile = [&](const std::optional<std::string>& path) {
    return path && machine.Files().Status(*path).kind == FileKind::File;
  };
  // A log is one key below EventLog: a name that would reach elsewhere names no log.
  if (log.empty() || log == "." || log == ".." || log.find_first_of("\\/") != std::string::npos)
    return std::nullopt;
  const std::string key = "SYSTEM\\CurrentControlSet\\Services\\EventLog\\" + log;
  std::optional<std::string> unresolved;  // the File value that led to no file
  if (auto file = machine.QueryText(key, "File"); file && !file->empty()) {
    const std::string expanded = machine.ExpandEnvironment(*file);
    auto resolved = machine.ResolveArtefact(expanded);
    if (isFile(resolved)) return resolved;
    unresolved = "registry: " + key + ", value File: \"" + *file + "\"" +
                 (expanded != *file ? " (" + expanded + ")" : std::string()) +
                 " leads to no file of the machine";
  } else {
    // Windows since Vista keeps a log that the registry names no file for in winevt\Logs.
    auto resolved = machine.ResolveArtefact(machine.SystemRootPath() + "\\System32\\winevt\\Logs\\" + log + ".evtx");
    if (isFile(resolved)) return resolved;
  }
  const char* standard = StandardFileName(log);
  const std::string name = standard ? standard : log + ".evt";
  const std::string standardPath = machine.SystemRootPath() + "\\System32\\config\\" + name;
  auto resolved = machine.ResolveArtefact(standardPath);
  if (isFile(resolved)) {
    if (unresolved && warning) *warning = *unresolved + "; the standard file " + standardPath + " is read instead";
    return resolved;
  }
  if (unresolved && warning) *warning = *unresolved;
  return std::nullopt;
}

namespace {

std::string ServerLabel(LPCSTR server) {
  return server && *server ? std::string("server ") + server : std::string("the local machine");
}

}  // namespace

bool GetEventLogProblems(HANDLE eventLog, EventLogProblems* problems) {
  auto log = FindHandle(eventLog);
  if (!log || !problems) {
    SetLastError(log ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return false;
  }
  std::lock_guard lock(log->mutex);  // reading an .evtx record may add a warning
  problems->file = log->path;
  problems->skipped = log->file->Skipped();
  problems->warnings = log->openWarnings;
  const auto& fileWarnings = log->file->Warnings();
  problems->warnings.insert(problems->warnings.end(), fileWarnings.begin(), fileWarnings.end());
  return true;
}

bool GetEventLogRecordEvent(HANDLE eventLog, DWORD recordNumber, LogRecordEvent* event) {
  auto log = FindHandle(eventLog);
  if (!log || !event) {
    SetLastError(log ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return false;
  }
  std::lock_guard lock(log->mutex);
  const auto index = log->numbers.Locate(recordNumber, true);
  if (!index || log->file->RecordNumberAt(*index) != recordNumber) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  try {
    *event = log->file->RecordEvent(*index);
  } catch (const std::bad_alloc&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  if (!event->document) {
    SetLastError(EvtxHeaderStateOf(*log->file) ? ERROR_EVENTLOG_FILE_CHANGED : ERROR_NOT_SUPPORTED);
    return false;
  }
  SetLastError(ERROR_SUCCESS);
  return true;
}

bool EventLogKeepsEvents(HANDLE eventLog) {
  auto log = FindHandle(eventLog);
  // The file's format is fixed when it is opened: no reading state is touched.
  return log && EvtxHeaderStateOf(*log->file).has_value();
}

bool GetEventLogRecordPlaces(HANDLE eventLog, std::size_t fromIndex, std::size_t count,
                             std::vector<LogRecordPlace>* places) {
  auto log = FindHandle(eventLog);
  if (!log || !places) {
    SetLastError(log ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return false;
  }
  places->clear();
  std::lock_guard lock(log->mutex);
  if (!EvtxHeaderStateOf(*log->file)) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return false;
  }
  try {
    for (std::size_t index = fromIndex; index - fromIndex < count; ++index) {
      auto place = log->file->PlaceAt(index);
      if (!place) break;
      places->push_back(*place);
    }
  } catch (const std::bad_alloc&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  SetLastError(ERROR_SUCCESS);
  return true;
}

bool ReadEventLogRecordsAt(HANDLE eventLog, std::size_t fromIndex, const std::vector<LogRecordPlace>& places,
                           std::vector<std::uint8_t>* records, std::vector<LogRecordEvent>* events) {
  auto log = FindHandle(eventLog);
  if (!log || !records || !events) {
    SetLastError(log ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return false;
  }
  try {
    const UINT codePage = GetACP();
    AnsiRecordBuffer converted;
    for (std::size_t n = 0; n < places.size(); ++n) {
      DecodedLogRecord record;
      LogRecordEvent event;
      converted.Clear();
      if (log->file->DecodeAt(places[n], record, event)) {
        AppendAnsiEventLogRecord(record, codePage, converted);
      } else {
        // Not decoded at its place (the file changed): as ReadEventLogA reads it, under the
        // log's lock, which also keeps the reader's warning of it.
        std::lock_guard lock(log->mutex);
        AppendAnsiEventLogRecord(log->file->Record(fromIndex + n), codePage, converted);
        event = LogRecordEvent{};
      }
      records->insert(records->end(), converted.Data(), converted.Data() + converted.Size());
      events->push_back(std::move(event));
    }
  } catch (const std::bad_alloc&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  } catch (const std::length_error&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  SetLastError(ERROR_SUCCESS);
  return true;
}

bool GetEventLogRecovered(HANDLE eventLog, EventLogRecovery* recovery) {
  auto log = FindHandle(eventLog);
  if (!log || !recovery) {
    SetLastError(log ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return false;
  }
  try {
    RecoveryReport report;
    {
      std::lock_guard lock(log->mutex);  // recovery reads the whole file, through its reading state
      report = log->file->Recovered();
    }
    EventLogRecovery result;
    result.file = log->path;
    result.fragments = std::move(report.fragments);
    for (auto& fragment : result.fragments)
      if (fragment.file.empty()) fragment.file = log->path;
    // The order of the offsets, whatever order a reader found them in.
    std::stable_sort(report.records.begin(), report.records.end(),
                     [](const RecoveredRecord& a, const RecoveredRecord& b) { return a.offset < b.offset; });
    const UINT codePage = GetACP();
    AnsiRecordBuffer converted;
    result.records.reserve(report.records.size());
    for (auto& found : report.records) {
      if (found.file.empty()) found.file = log->path;
      if (!ClassicRecordCopy(found.record, codePage, converted)) {
        result.fragments.push_back(
            SkippedRecord{found.file, found.offset, "recovered record too large for the single-byte record form"});
        continue;
      }
      RecoveredEventLogRecord served;
      served.record.assign(converted.Data(), converted.Data() + converted.Size());
      served.found = std::move(found);
      result.records.push_back(std::move(served));
    }
    *recovery = std::move(result);
  } catch (const std::bad_alloc&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  SetLastError(ERROR_SUCCESS);
  return true;
}

std::string LastEventLogOpenFailure() { return t_openFailure; }

HANDLE OpenEventLogFile(const std::filesystem::path& file) { return OpenFile(file, "log file " + file.string()); }

HANDLE OpenEventLogFileOfMachine(const Machine& machine, const std::string& inFiles) {
  const std::string what = "log file " + machine.Files().DisplayName(inFiles);
  std::string problem;
  auto opened = machine.Files().Open(inFiles, &problem);
  if (!opened) return FailOpen(ERROR_FILE_NOT_FOUND, what + ": " + problem);
  const std::filesystem::path name = machine.HostPathOf(inFiles).value_or(opened->DisplayName());
  return OpenFile(name, what, &machine, {}, std::move(opened));
}

}  // namespace evtkit::win32

using namespace evtkit::win32;

HANDLE OpenEventLogA(LPCSTR uncServerName, LPCSTR sourceName) {
  if (!sourceName) return FailOpen(ERROR_INVALID_PARAMETER, "no log name given");
  DWORD error = ERROR_SUCCESS;
  Machine* machine = FindServerMachine(uncServerName, &error);
  const std::string what = "log \"" + std::string(sourceName) + "\" of " + ServerLabel(uncServerName);
  if (!machine) return FailOpen(error ? error : RPC_S_SERVER_UNAVAILABLE, what + ": no such server");
  std::string fileWarning;
  auto file = EventLogFileInFiles(*machine, Utf8FromAnsi(sourceName), &fileWarning);
  if (!file)
    return FailOpen(ERROR_FILE_NOT_FOUND, what + ": no such log (no EventLog key with a File that exists, "
                                                 "and no standard log file in " +
                                                 machine->SystemRootPath() + "\\System32\\winevt\\Logs or " +
                                                 machine->SystemRootPath() + "\\System32\\config)" +
                                                 (fileWarning.empty() ? std::string() : "; " + fileWarning));
  std::vector<std::string> openWarnings;
  if (!fileWarning.empty()) openWarnings.push_back(std::move(fileWarning));
  std::string problem;
  auto opened = machine->Files().Open(*file, &problem);
  if (!opened)
    return FailOpen(ERROR_FILE_NOT_FOUND, what + ": " + machine->Files().DisplayName(*file) + ": " + problem);
  const std::filesystem::path name = machine->HostPathOf(*file).value_or(opened->DisplayName());
  return OpenFile(name, what, machine, std::move(openWarnings), std::move(opened));
}

HANDLE OpenBackupEventLogA(LPCSTR uncServerName, LPCSTR fileName) {
  if (!fileName) return FailOpen(ERROR_INVALID_PARAMETER, "no file name given");
  DWORD error = ERROR_SUCCESS;
  Machine* machine = FindServerMachine(uncServerName, &error);
  const std::string what = "log file " + std::string(fileName) + " of " + ServerLabel(uncServerName);
  if (!machine) return FailOpen(error ? error : RPC_S_SERVER_UNAVAILABLE, what + ": no such server");
  // On the local machine a backup file may lie anywhere the process sees (Z:\ is the host's
  // root, a relative path starts at its current folder); a server's lies on the server.
  const std::string path = Utf8FromAnsi(fileName);
  if (machine == &LocalMachine()) {
    auto file = ResolveHostPath(path);
    if (!file) return FailOpen(ERROR_FILE_NOT_FOUND, what + ": no such file");
    return OpenFile(*file, what, machine);
  }
  // Opened through the server's files: what is opened is what was resolved there, also when
  // they have no host paths (a disk image's).
  auto file = machine->ResolveArtefact(path);
  if (!file || machine->Files().Status(*file).kind != FileKind::File)
    return FailOpen(ERROR_FILE_NOT_FOUND, what + ": no such file");
  std::string problem;
  auto opened = machine->Files().Open(*file, &problem);
  if (!opened)
    return FailOpen(ERROR_FILE_NOT_FOUND, what + ": " + machine->Files().DisplayName(*file) + ": " + problem);
  const std::filesystem::path name = machine->HostPathOf(*file).value_or(opened->DisplayName());
  return OpenFile(name, what, machine, {}, std::move(opened));
}

BOOL CloseEventLog(HANDLE eventLog) {
  HandleTable& table = Handles();
  std::lock_guard lock(table.mutex);
  if (table.logs.erase(reinterpret_cast<std::uintptr_t>(eventLog)) == 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

BOOL GetNumberOfEventLogRecords(HANDLE eventLog, DWORD* numberOfRecords) {
  auto log = FindHandle(eventLog);
  if (!log) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!numberOfRecords) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard lock(log->mutex);  // counting reads the file to its end
  const std::size_t count = log->file->RecordCount();
  *numberOfRecords = count == 0 ? 0 : log->file->RecordNumberAt(count - 1) - log->file->RecordNumberAt(0) + 1;
  return TRUE;
}

BOOL GetOldestEventLogRecord(HANDLE eventLog, DWORD* oldestRecord) {
  auto log = FindHandle(eventLog);
  if (!log) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!oldestRecord) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard lock(log->mutex);  // the file may be read as far as its first record
  *oldestRecord = log->file->HasRecordAt(0) ? log->file->RecordNumberAt(0) : 0;
  return TRUE;
}

BOOL ReadEventLogA(HANDLE eventLog, DWORD readFlags, DWORD recordOffset, LPVOID buffer, DWORD numberOfBytesToRead,
                   DWORD* bytesRead, DWORD* minNumberOfBytesNeeded) {
  if (bytesRead) *bytesRead = 0;
  if (minNumberOfBytesNeeded) *minNumberOfBytesNeeded = 0;
  auto log = FindHandle(eventLog);
  if (!log) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  const bool sequential = readFlags & EVENTLOG_SEQUENTIAL_READ;
  const bool seek = readFlags & EVENTLOG_SEEK_READ;
  const bool forwards = readFlags & EVENTLOG_FORWARDS_READ;
  const bool backwards = readFlags & EVENTLOG_BACKWARDS_READ;
  constexpr DWORD kKnownFlags =
      EVENTLOG_SEQUENTIAL_READ | EVENTLOG_SEEK_READ | EVENTLOG_FORWARDS_READ | EVENTLOG_BACKWARDS_READ;
  if ((readFlags & ~kKnownFlags) || sequential == seek || forwards == backwards || !bytesRead ||
      !minNumberOfBytesNeeded || (!buffer && numberOfBytesToRead)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }

  std::lock_guard lock(log->mutex);
  // The file is read only as far as the records read; reading backwards from the newest, the
  // whole of it.
  const LogFile& file = *log->file;
  auto exists = [&file](std::int64_t at) { return at >= 0 && file.HasRecordAt(static_cast<std::size_t>(at)); };
  auto newest = [&file] { return static_cast<std::int64_t>(file.RecordCount()) - 1; };
  std::int64_t index;
  if (seek) {
    auto found = log->numbers.Locate(recordOffset, forwards);
    if (!found) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    index = static_cast<std::int64_t>(*found);
  } else if (log->next) {
    // One position serves both directions; past one end it restarts from that end.
    index = *log->next;
    if (forwards && index < 0) index = 0;
    if (backwards && index >= 0 && !exists(index)) index = newest();
  } else {
    index = forwards ? 0 : newest();
  }
  if (!exists(index)) {
    SetLastError(ERROR_HANDLE_EOF);
    return FALSE;
  }

  const std::int64_t step = forwards ? 1 : -1;
  auto* out = static_cast<std::uint8_t*>(buffer);
  DWORD used = 0;
  try {
    const UINT codePage = GetACP();
    for (; exists(index); index += step) {
      if (log->convertedIndex != index) {
        log->convertedIndex = -1;
        log->converted.Clear();
        log->toAnsi.Append(static_cast<std::size_t>(index), codePage, log->converted);
        log->convertedIndex = index;
      }
      const auto length = static_cast<DWORD>(log->converted.Size());
      if (length > numberOfBytesToRead - used) {
        if (used == 0) {
          *minNumberOfBytesNeeded = length;
          SetLastError(ERROR_INSUFFICIENT_BUFFER);
          return FALSE;
        }
        break;
      }
      std::memcpy(out + used, log->converted.Data(), length);
      used += length;
    }
  } catch (const std::bad_alloc&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  } catch (const std::length_error&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  log->next = index;
  *bytesRead = used;
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}
