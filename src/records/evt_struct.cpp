#include "records/evt_struct.h"

#include <cstring>
#include <new>
#include <utility>

#include "classlib/memory/allocation.h"
#include "classlib/cexception.h"
#include "classlib/string_table.h"
#include "formats/evt/event_record_view.h"
#include "win32/advapi32/accounts.h"
#include "win32/advapi32/sid_text.h"
#include "resources/string_ids.h"

namespace {
constexpr std::uint32_t kFixedPartSize = sizeof(EVENTLOGRECORD);

std::uint32_t LengthField(const void* record) {
  std::uint32_t length;
  std::memcpy(&length, record, sizeof length);
  return length;
}

CString* NewText(const char* text) {
  try {
    return new CString(text);
  } catch (const std::bad_alloc&) {
    AfxThrowMemoryException();
  }
}
}  // namespace

CEvtStruct::CEvtStruct() : m_pTranslation(nullptr), m_pRecord(nullptr), m_pUser(nullptr) { LoadLogKeys(); }

CEvtStruct::CEvtStruct(const EVENTLOGRECORD* record) : CEvtStruct(record, LengthField(record)) {}

CEvtStruct::CEvtStruct(const EVENTLOGRECORD* record, std::uint32_t length)
    : m_pTranslation(nullptr), m_pRecord(nullptr), m_pUser(nullptr) {
  TakeCopyOf(reinterpret_cast<const unsigned char*>(record), length);
  try {
    LoadLogKeys();
  } catch (...) {
    // The first record made on a machine fills its log key table; if that fails, the record
    // copy goes with the record.
    evtkit::classlib::FreeRecordCopy(m_pRecord);
    throw;
  }
}

CEvtStruct::CEvtStruct(const CEvtStruct& other) : CObject(), m_pTranslation(nullptr), m_pRecord(nullptr), m_pUser(nullptr) {
  try {
    if (other.m_pRecord) TakeCopyOf(other.m_pRecord, other.GetEventLength());
    CopyTextsFrom(other);
  } catch (...) {
    // A constructor that fails releases what it had already built.
    delete m_pTranslation;
    delete m_pUser;
    evtkit::classlib::FreeRecordCopy(m_pRecord);
    throw;
  }
}

CEvtStruct::CEvtStruct(const CEvtStruct* other) : CEvtStruct(*other) {}

CEvtStruct::~CEvtStruct() {
  evtkit::classlib::FreeRecordCopy(m_pRecord);
  delete m_pTranslation;
  delete m_pUser;
}

void CEvtStruct::TakeCopyOf(const unsigned char* record, std::uint32_t length) {
  m_pRecord = static_cast<unsigned char*>(evtkit::classlib::AllocateRecordCopy(length));
  std::memcpy(m_pRecord, record, length);
}

void CEvtStruct::CopyTextsFrom(const CEvtStruct& other) {
  auto copyText = [](CString*& mine, const CString* theirs) {
    if (theirs) {
      if (!mine)
        mine = NewText(theirs->GetString());
      else
        *mine = *theirs;
    } else {
      delete mine;
      mine = nullptr;
    }
  };
  copyText(m_pTranslation, other.m_pTranslation);
  copyText(m_pUser, other.m_pUser);
}

const CEvtStruct& CEvtStruct::operator=(const CEvtStruct& other) {
  if (this == &other) return *this;
  unsigned char* copy = nullptr;
  if (other.m_pRecord) {
    std::uint32_t length = other.GetEventLength();
    copy = static_cast<unsigned char*>(evtkit::classlib::AllocateRecordCopy(length));
    std::memcpy(copy, other.m_pRecord, length);
  }
  evtkit::classlib::FreeRecordCopy(m_pRecord);
  m_pRecord = copy;
  CopyTextsFrom(other);
  return *this;
}

std::int32_t CEvtStruct::operator==(const CEvtStruct&) const { return 0; }
std::int32_t CEvtStruct::operator!=(const CEvtStruct&) const { return 1; }

std::uint32_t CEvtStruct::GetRecordNumber() const { return m_pRecord ? Fixed()->RecordNumber : 0; }
std::uint16_t CEvtStruct::GetEventType() const { return m_pRecord ? Fixed()->EventType : 0; }
std::uint32_t CEvtStruct::GetEventId() const { return m_pRecord ? Fixed()->EventID : 0; }
std::uint16_t CEvtStruct::GetEventCategory() const { return m_pRecord ? Fixed()->EventCategory : 0; }
std::uint32_t CEvtStruct::GetTimeGenerated() const { return m_pRecord ? Fixed()->TimeGenerated : 0; }
std::uint32_t CEvtStruct::GetTimeWritten() const { return m_pRecord ? Fixed()->TimeWritten : 0; }
std::int32_t CEvtStruct::GetDataLength() const {
  return m_pRecord ? static_cast<std::int32_t>(Fixed()->DataLength) : 0;
}
const unsigned char* CEvtStruct::GetData() const { return m_pRecord ? m_pRecord + Fixed()->DataOffset : nullptr; }
std::uint32_t CEvtStruct::GetEventLength() const { return m_pRecord ? Fixed()->Length : 0; }
const EVENTLOGRECORD* CEvtStruct::GetEvent() const { return m_pRecord ? Fixed() : nullptr; }

const char* CEvtStruct::GetSourceName() const {
  if (!m_pRecord || GetEventLength() <= kFixedPartSize) return "";
  return reinterpret_cast<const char*>(m_pRecord + kFixedPartSize);
}

const char* CEvtStruct::GetComputerName() const {
  if (!m_pRecord || GetEventLength() <= kFixedPartSize) return "";
  const unsigned char* p = m_pRecord + kFixedPartSize;
  // The record's last four bytes hold its non-zero Length, so the scan ends inside the copy.
  const unsigned char* end = m_pRecord + GetEventLength();
  while (p < end && *p != 0) ++p;
  while (p < end && *p == 0) ++p;
  return p < end ? reinterpret_cast<const char*>(p) : "";
}

const char* CEvtStruct::GetUserString() {
  if (m_pUser) return m_pUser->GetString();
  if (m_pRecord) {
    const EVENTLOGRECORD* fixed = Fixed();
    // The account service reads as many bytes as the SID's own header says: that length must
    // lie within UserSidLength, which lies within the record copy.
    if (fixed->UserSidLength != 0 && fixed->UserSidOffset != 0 &&
        std::uint64_t{fixed->UserSidOffset} + fixed->UserSidLength <= GetEventLength() &&
        evtkit::win32::ValidSidLength(m_pRecord + fixed->UserSidOffset, fixed->UserSidLength) != 0) {
      char account[1024];
      char domain[1024];
      DWORD accountLength = sizeof account;
      DWORD domainLength = sizeof domain;
      SID_NAME_USE use;
      if (LookupAccountSidA(nullptr, m_pRecord + fixed->UserSidOffset, account, &accountLength, domain, &domainLength,
                            &use)) {
        m_pUser = NewText(account);
        return m_pUser->GetString();
      }
    }
  }
  // What CString::LoadString would load, taken without a temporary.
  const char* notAvailable = evtkit::classlib::FindStringResource(IDS_NOT_AVAILABLE);
  m_pUser = NewText(notAvailable ? notAvailable : "");
  return m_pUser->GetString();
}

void CEvtStruct::SetTranslation(const char* text) {
  if (!m_pTranslation) m_pTranslation = NewText("");
  *m_pTranslation = text ? text : "";
}

void CEvtStruct::SetTranslation(CString&& text) {
  if (!m_pTranslation) {
    try {
      m_pTranslation = new CString(std::move(text));
    } catch (const std::bad_alloc&) {
      AfxThrowMemoryException();
    }
    return;
  }
  *m_pTranslation = std::move(text);
}

CString CEvtStruct::GetString(int) { return CString(); }

CBuffer CEvtStruct::GetBuffer(int, int) { return CBuffer(); }

bool CEvtStruct::IsWellFormedRecord(const unsigned char* record, std::uint32_t length, CString* problem) {
  using evtkit::win32::evt::EventRecordView;
  auto refuse = [&](const char* why) {
    if (problem) *problem = why;
    return false;
  };
  if (length < kFixedPartSize + 4) return refuse("the record is shorter than its fixed part and closing length");
  // The record copy's own rules, laxer than a file's: a part may lie anywhere in the body.
  const EventRecordView view(record, length, evtkit::win32::evt::TextWidth::kSingleByte);
  if (view.Length() != length) return refuse("the record's Length field differs from its stored length");
  const std::uint32_t body = view.BodyEnd();  // the closing copy of Length ends the record
  const std::uint32_t sourceUnits = view.TextUnits(EventRecordView::NamesOffset(), body);
  if (sourceUnits == view.Room(EventRecordView::NamesOffset(), body))
    return refuse("the source name is not terminated inside the record");
  // The computer name, where GetComputerName finds it (after the source name's terminator and
  // any NULs), must end inside the copy too: its closing Length need not hold a zero byte.
  std::uint32_t computer = EventRecordView::NamesOffset() + sourceUnits;
  while (computer < length && record[computer] == 0) ++computer;
  if (computer < length && view.TextUnits(computer, length) == view.Room(computer, length))
    return refuse("the computer name is not terminated inside the record");
  if (view.UserSidLength() != 0 && std::uint64_t{view.UserSidOffset()} + view.UserSidLength() > body)
    return refuse("the user SID lies outside the record");
  if (std::uint64_t{view.DataOffset()} + view.DataLength() > body) return refuse("the data lie outside the record");
  if (view.StringOffset() > body) return refuse("the insertion strings start outside the record");
  std::uint32_t at = view.StringOffset();
  for (unsigned i = 0; i < view.NumStrings(); ++i) {
    const std::uint32_t units = at < body ? view.TextUnits(at, body) : 0;
    if (at >= body || units == view.Room(at, body))
      return refuse("an insertion string is not terminated inside the record");
    at += units + 1;
  }
  return true;
}
