#pragma once
// CEvtStruct: one event-log record held in memory: a private copy of the record exactly as
// the event-log service delivered it (EVENTLOGRECORD and its variable part), the account
// name of its user and its translation (message) text, both derived once and cached.
#include <cstdint>

#include "classlib/memory/allocation.h"
#include "classlib/cobject.h"
#include "classlib/cstring.h"
#include "win32/win32_types.h"
#include "records/buffer.h"

class CArchive;

class EVTKIT_API CEvtStruct : public CObject {
  EVTKIT_DECLARE_SERIAL(CEvtStruct)

 public:
  // One per record: from the object pool.
  EVTKIT_OBJECT_ALLOCATION

  CEvtStruct();
  explicit CEvtStruct(const EVENTLOGRECORD* record);
  CEvtStruct(const EVENTLOGRECORD* record, std::uint32_t length);
  CEvtStruct(const CEvtStruct& other);
  explicit CEvtStruct(const CEvtStruct* other);
  ~CEvtStruct() override;

  const CEvtStruct& operator=(const CEvtStruct& other);
  std::int32_t operator==(const CEvtStruct& other) const;
  std::int32_t operator!=(const CEvtStruct& other) const;

  // Fixed fields of the record copy, as stored (0 when there is no record copy).
  std::uint32_t GetRecordNumber() const;
  std::uint16_t GetEventType() const;
  std::uint32_t GetEventId() const;
  std::uint16_t GetEventCategory() const;
  std::uint32_t GetTimeGenerated() const;
  std::uint32_t GetTimeWritten() const;
  std::int32_t GetDataLength() const;
  const unsigned char* GetData() const;
  std::uint32_t GetEventLength() const;
  const EVENTLOGRECORD* GetEvent() const;

  const char* GetSourceName() const;
  const char* GetComputerName() const;
  const char* GetUserString();
  void SetTranslation(const char* text);
  // The message text, rendered on first call from the source's message modules. It is
  // defined with the rest of rendering, in messages/event_message.cpp.
  const char* GetTranslation();
  CString GetString(int index);
  CBuffer GetBuffer(int first, int second);

  void Serialize(CArchive& archive) override;

  // Whether `length` bytes at `record` form a record copy whose lengths and offsets stay
  // inside it; `problem` says what is wrong otherwise. Used before an outside copy (an
  // archive's) is taken in.
  static bool IsWellFormedRecord(const unsigned char* record, std::uint32_t length, CString* problem);

 private:
  void TakeCopyOf(const unsigned char* record, std::uint32_t length);
  void CopyTextsFrom(const CEvtStruct& other);
  const EVENTLOGRECORD* Fixed() const { return reinterpret_cast<const EVENTLOGRECORD*>(m_pRecord); }

  CString* m_pTranslation;
  unsigned char* m_pRecord;
  CString* m_pUser;
};

// Fills the local machine's log key table on the first call while it is the local machine
// (message rendering); later calls for that machine do nothing.
EVTKIT_INTERNAL void LoadLogKeys();
