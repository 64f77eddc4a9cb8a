#pragma once
// Walks a source's event list, oldest first.
#include <vector>

#include "sources/evt_src.h"

namespace evtkit::testing {

inline std::vector<DWORD> Numbers(const CEvtSrc& source) {
  std::vector<DWORD> numbers;
  POSITION p;
  source.GetOldestEventPosition(p);
  CEvtStruct* record = nullptr;
  while (source.GetEvent(record, p)) numbers.push_back(record->GetRecordNumber());
  return numbers;
}

}  // namespace evtkit::testing
