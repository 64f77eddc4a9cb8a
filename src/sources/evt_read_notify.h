#pragma once
// CEvtReadNotify: what ReadLog tells the host's callback about each record it adds.
#include "classlib/cobject.h"
#include "classlib/cprogressctrl.h"
#include "classlib/cstring.h"
#include "classlib/containers/position.h"

class EVTKIT_API CEvtReadNotify : public CObject {
 public:
  CString m_EventSourceName;
  POSITION m_Position = nullptr;  // the record just added, in the source's event list
  int m_StepFlag = 0;             // 1: the host advances its progress control now
  CProgressCtrl* m_pProgress = nullptr;  // meaningful only while m_StepFlag is 1
};
