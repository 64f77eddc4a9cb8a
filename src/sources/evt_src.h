#pragma once
// CEvtSrc: one event log of one server together with the records read from it.
#include <cstdint>

#include "classlib/containers/coblist.h"
#include "classlib/cobject.h"
#include "classlib/cprogressctrl.h"
#include "classlib/cstring.h"
#include "win32/win32_types.h"
#include "records/book.h"
#include "records/evt_struct.h"

class CArchive;

using ReadLogCallback = void (*)(CObject* notify);

class EVTKIT_API CEvtSrc : public CObject {
  EVTKIT_DECLARE_SERIAL(CEvtSrc)

 public:
  CEvtSrc();
  CEvtSrc(CString serverName, CString sourceName);
  CEvtSrc(const CEvtSrc& other);
  ~CEvtSrc() override;

  const CEvtSrc& operator=(const CEvtSrc& other);
  const CEvtSrc& operator=(const CEvtSrc* other);
  std::int32_t operator==(const CEvtSrc& other) const;
  std::int32_t operator!=(const CEvtSrc& other) const;

  std::uint32_t OpenLog();
  void CloseLog();
  void SetEventLogSize();
  int ReadLog(ReadLogCallback callback, CProgressCtrl& progress);

  CString GetServerName() const;
  CString GetSourceName() const;
  CString GetEventSourceName() const;
  std::uint32_t GetEventLogSize() const;
  std::uint32_t GetEventListSize() const;
  int NewEventsAvailable() const;
  int GetOldestEventPosition(POSITION& position) const;
  int GetEvent(CEvtStruct*& record, POSITION& position) const;
  void AddNewEvent(CEvtStruct* record);
  int RemoveEvent(POSITION& position);
  int ClearEvents();

  int AddBookmark(CBook bookmark);
  int GetBookmark(CString name, CBook& bookmark);
  int RemoveBookmark(CString name);
  int GetNewEvent(CEvtStruct& record);
  int SetContinous(int (*function)(), int value);

  void Serialize(CArchive& archive) override;

 private:
  void DeleteRecords();

  std::uint32_t m_EventLogSize;
  CString m_EventSourceName;
  CString m_ServerName;
  CString m_SourceName;
  int m_CustomLog;
  HANDLE m_hLog;
  std::uint32_t m_ProgressStep;
  CObList* m_pEventList;
  int m_Open;
};
