#include "sources/evt_src.h"

#include <new>
#include <utility>

#include "classlib/memory/allocation.h"
#include "classlib/cexception.h"
#include "classlib/message_box.h"
#include "messages/record_message.h"
#include "win32/advapi32/eventlog.h"
#include "win32/kernel32/last_error.h"
#include "resources/string_ids.h"
#include "sources/evt_read_notify.h"
#include "sources/log_handle_shares.h"

namespace {
constexpr int kEventListBlockSize = 10;
constexpr DWORD kFirstReadBufferSize = 2048;

CObList* NewEventList() {
  try {
    return new CObList(kEventListBlockSize);
  } catch (const std::bad_alloc&) {
    AfxThrowMemoryException();
  }
}

// Deletes the records that a list holds (null entries are passed over) and the list.
void DeleteList(CObList* list) noexcept {
  if (!list) return;
  while (!list->IsEmpty()) delete list->RemoveHead();
  delete list;
}

// A new event list of deep copies of the records of `from` (a null entry copied as a null
// entry). On failure nothing is left behind: what was made is deleted and the failure raised.
CObList* CopyEventList(const CObList* from) {
  CObList* list = NewEventList();
  try {
    for (POSITION p = from ? from->GetHeadPosition() : nullptr; p;) {
      auto* record = static_cast<CEvtStruct*>(from->GetNext(p));
      CEvtStruct* copy = nullptr;
      if (record) {
        try {
          copy = new CEvtStruct(record);
        } catch (const std::bad_alloc&) {
          AfxThrowMemoryException();
        }
      }
      try {
        list->AddTail(copy);
      } catch (...) {
        delete copy;
        throw;
      }
    }
  } catch (...) {
    DeleteList(list);
    throw;
  }
  return list;
}

int IsCustomLogName(const CString& sourceName) {
  for (const char* standard : {"System", "Security", "Application"})
    if (sourceName.CompareNoCase(standard) == 0) return 0;
  return 1;
}

CString ComposeEventSourceName(const CString& server, const CString& source) {
  return CString("\\\\") + server + "\\" + source;
}

// The read buffer of one ReadLog call, released on every way out.
class ReadBuffer {
 public:
  ~ReadBuffer() { evtkit::classlib::Free(data_); }
  bool Allocate(DWORD size) {
    evtkit::classlib::Free(data_);
    data_ = static_cast<unsigned char*>(evtkit::classlib::TryAllocate(size));
    size_ = data_ ? size : 0;
    return data_ != nullptr;
  }
  unsigned char* data() const { return data_; }
  DWORD size() const { return size_; }

 private:
  unsigned char* data_ = nullptr;
  DWORD size_ = 0;
};

void ReportReadMemoryFailure() {
  CString text;
  text.LoadString(IDS_READ_MEMORY_FAILURE);
  AfxMessageBox(text.GetString(), MB_OK, 0);
}
}  // namespace

CEvtSrc::CEvtSrc()
    : m_EventLogSize(0),
      m_EventSourceName(ComposeEventSourceName("NoServerDefined", "NoSourceDefined")),
      m_ServerName("NoServerDefined"),
      m_SourceName("NoSourceDefined"),
      m_CustomLog(1),
      m_hLog(nullptr),
      m_ProgressStep(0),
      m_pEventList(NewEventList()),
      m_Open(0) {}

CEvtSrc::CEvtSrc(CString serverName, CString sourceName)
    : m_EventLogSize(0),
      m_EventSourceName(ComposeEventSourceName(serverName, sourceName)),
      m_ServerName(serverName),
      m_SourceName(sourceName),
      m_CustomLog(IsCustomLogName(sourceName)),
      m_hLog(nullptr),
      m_ProgressStep(0),
      m_pEventList(NewEventList()),
      m_Open(0) {}

// A copy that fails part-way leaves nothing behind: the list and its copies are made before
// the handle is shared, and deleted if anything after them fails.
CEvtSrc::CEvtSrc(const CEvtSrc& other)
    : CObject(),
      m_EventLogSize(other.m_EventLogSize),
      m_EventSourceName(other.m_EventSourceName),
      m_ServerName(other.m_ServerName),
      m_SourceName(other.m_SourceName),
      m_CustomLog(other.m_CustomLog),
      m_hLog(nullptr),
      m_ProgressStep(0),
      m_pEventList(CopyEventList(other.m_pEventList)),
      m_Open(0) {
  try {
    if (other.m_hLog && other.m_Open) evtkit::sources::ShareHandle(other.m_hLog);
  } catch (...) {
    DeleteList(m_pEventList);
    throw;
  }
  m_hLog = other.m_hLog;
  m_Open = other.m_Open;
}

CEvtSrc::~CEvtSrc() {
  DeleteRecords();
  delete m_pEventList;
  m_pEventList = nullptr;
  CloseLog();
}

void CEvtSrc::DeleteRecords() {
  if (!m_pEventList) return;
  while (!m_pEventList->IsEmpty()) delete m_pEventList->RemoveHead();
}

// Assignment changes this source only when everything it needs is made: a failure (memory)
// leaves the source as it was, its list and records included.
const CEvtSrc& CEvtSrc::operator=(const CEvtSrc& other) {
  if (this == &other) return *this;
  CObList* list = CopyEventList(other.m_pEventList);
  CString eventSourceName, serverName, sourceName;
  try {
    eventSourceName = other.m_EventSourceName;
    serverName = other.m_ServerName;
    sourceName = other.m_SourceName;
    // The other's handle is shared before this source's is let go: the same handle in both
    // is then never closed in between.
    if (other.m_hLog && other.m_Open) evtkit::sources::ShareHandle(other.m_hLog);
  } catch (...) {
    DeleteList(list);
    throw;
  }
  if (m_hLog && m_Open) evtkit::sources::ReleaseHandle(m_hLog);
  m_EventLogSize = other.m_EventLogSize;
  m_CustomLog = other.m_CustomLog;
  m_EventSourceName = std::move(eventSourceName);
  m_ServerName = std::move(serverName);
  m_SourceName = std::move(sourceName);
  m_hLog = other.m_hLog;
  m_Open = other.m_Open;
  DeleteList(m_pEventList);
  m_pEventList = list;
  return *this;
}

const CEvtSrc& CEvtSrc::operator=(const CEvtSrc* other) { return *this = *other; }

std::int32_t CEvtSrc::operator==(const CEvtSrc&) const { return 0; }
std::int32_t CEvtSrc::operator!=(const CEvtSrc&) const { return 1; }

std::uint32_t CEvtSrc::OpenLog() {
  if (m_hLog && m_Open) CloseLog();
  m_hLog = OpenEventLogA(m_ServerName.GetString(), m_SourceName.GetString());
  if (!m_hLog) return GetLastError();
  evtkit::sources::HoldNewHandle(m_hLog);
  SetEventLogSize();
  m_Open = 1;
  return 0;
}

void CEvtSrc::CloseLog() {
  if (!m_hLog || m_Open != 1) return;
  evtkit::sources::ReleaseHandle(m_hLog);
  m_hLog = nullptr;
  m_Open = 0;
}

void CEvtSrc::SetEventLogSize() {
  DWORD count = 0;
  if (GetNumberOfEventLogRecords(m_hLog, &count)) m_EventLogSize = count;
}

int CEvtSrc::ReadLog(ReadLogCallback callback, CProgressCtrl& progress) {
  ReadBuffer buffer;
  if (!buffer.Allocate(kFirstReadBufferSize)) {
    ReportReadMemoryFailure();
    return 0;
  }
  CEvtReadNotify notify;
  notify.m_EventSourceName = m_EventSourceName;
  std::uint32_t added = 0;
  m_ProgressStep = m_EventLogSize / 10 + (m_EventLogSize % 10 != 0 ? 1 : 0);

  // Issues one read; when the next record does not fit, grows the buffer to what it needs
  // and issues the same read once more, whose outcome is taken as it comes.
  enum class Outcome { kRecords, kNone, kEndOfLog, kOtherError, kMemoryFailure };
  DWORD bytesRead = 0;
  auto read = [&](DWORD flags, DWORD offset) {
    DWORD bytesNeeded = 0;
    bytesRead = 0;
    if (ReadEventLogA(m_hLog, flags, offset, buffer.data(), buffer.size(), &bytesRead, &bytesNeeded))
      return Outcome::kRecords;
    DWORD error = GetLastError();
    if (error == ERROR_INSUFFICIENT_BUFFER) {
      if (!buffer.Allocate(bytesNeeded)) {
        ReportReadMemoryFailure();
        return Outcome::kMemoryFailure;
      }
      bytesRead = 0;
      return ReadEventLogA(m_hLog, flags, offset, buffer.data(), buffer.size(), &bytesRead, &bytesNeeded)
                 ? Outcome::kRecords
                 : Outcome::kNone;
    }
    bytesRead = 0;
    return error == ERROR_HANDLE_EOF ? Outcome::kEndOfLog : Outcome::kOtherError;
  };

  auto walk = [&](DWORD bytesRead) {
    const unsigned char* place = buffer.data();
    DWORD remaining = bytesRead;
    while (remaining != 0) {
      const auto* record = reinterpret_cast<const EVENTLOGRECORD*>(place);
      DWORD length = record->Length;
      if (length < sizeof(EVENTLOGRECORD) || length > remaining) break;  // the service serves whole records only
      CEvtStruct* event;
      try {
        event = new CEvtStruct(record, length);
      } catch (const std::bad_alloc&) {
        AfxThrowMemoryException();
      }
      try {
        event->GetUserString();
        evtkit::messages::RenderRecordMessage(m_hLog, *event);
        notify.m_Position = m_pEventList->AddHead(event);
      } catch (...) {
        delete event;
        throw;
      }
      ++added;
      if (m_ProgressStep != 0 && added % m_ProgressStep == 0) {
        notify.m_StepFlag = 1;
        notify.m_pProgress = &progress;
      } else {
        notify.m_StepFlag = 0;
      }
      callback(&notify);
      remaining -= length;
      place += length;
    }
  };

  // The first read seeks to the newest record: the oldest record number plus the count less
  // one. (Seeking to the count itself would start in the middle of a log whose numbers do not
  // start at 1, as in every log that has wrapped, and lose the records above it.)
  DWORD oldest = 0;
  DWORD newest = m_EventLogSize;
  if (GetOldestEventLogRecord(m_hLog, &oldest) && oldest != 0) newest = oldest + m_EventLogSize - 1;
  Outcome outcome = read(EVENTLOG_SEEK_READ | EVENTLOG_BACKWARDS_READ, newest);
  if (outcome == Outcome::kMemoryFailure) return 0;
  walk(bytesRead);

  for (;;) {
    outcome = read(EVENTLOG_SEQUENTIAL_READ | EVENTLOG_BACKWARDS_READ, 0);
    if (outcome == Outcome::kMemoryFailure) return 0;
    // Another error (a log that is not open, a file that went away) ends the read; the
    // host finds the reason in GetLastError.
    if (outcome == Outcome::kOtherError) return 0;
    walk(bytesRead);
    if (outcome == Outcome::kEndOfLog) return 1;
  }
}

CString CEvtSrc::GetServerName() const { return m_ServerName; }
CString CEvtSrc::GetSourceName() const { return m_SourceName; }
CString CEvtSrc::GetEventSourceName() const { return m_EventSourceName; }
std::uint32_t CEvtSrc::GetEventLogSize() const { return m_EventLogSize; }
std::uint32_t CEvtSrc::GetEventListSize() const {
  return m_pEventList ? static_cast<std::uint32_t>(m_pEventList->GetCount()) : 0;
}
int CEvtSrc::NewEventsAvailable() const { return m_EventLogSize != GetEventListSize() ? 1 : 0; }

int CEvtSrc::GetOldestEventPosition(POSITION& position) const {
  position = m_pEventList ? m_pEventList->GetHeadPosition() : nullptr;
  return position ? 1 : 0;
}

int CEvtSrc::GetEvent(CEvtStruct*& record, POSITION& position) const {
  if (!position) return 0;
  record = static_cast<CEvtStruct*>(m_pEventList->GetNext(position));
  return 1;
}

void CEvtSrc::AddNewEvent(CEvtStruct* record) {
  m_pEventList->AddTail(record);
  ++m_EventLogSize;
}

int CEvtSrc::RemoveEvent(POSITION& position) {
  if (!m_pEventList) return 0;
  m_pEventList->RemoveAt(position);
  m_EventLogSize = static_cast<std::uint32_t>(m_pEventList->GetCount());
  return 1;
}

int CEvtSrc::ClearEvents() {
  DeleteRecords();
  m_EventLogSize = 0;
  return 1;
}

int CEvtSrc::AddBookmark(CBook) { return 0; }
int CEvtSrc::GetBookmark(CString, CBook&) { return 0; }
int CEvtSrc::RemoveBookmark(CString) { return 0; }
int CEvtSrc::GetNewEvent(CEvtStruct&) { return 0; }
int CEvtSrc::SetContinous(int (*)(), int) { return 0; }
