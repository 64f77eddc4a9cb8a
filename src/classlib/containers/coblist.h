#pragma once
// CObList: a list of CObject pointers. It does not own what they point to.
#include "classlib/cobject.h"
#include "classlib/containers/list_base.h"

class EVTKIT_API CObList : public evtkit::classlib::ListOf<CObject*> {
 public:
  explicit CObList(int blockSize = 10) : ListOf(blockSize) {}
  // The element count, then each object from head to tail (storing); loading appends the
  // stored objects at the tail.
  void Serialize(CArchive& archive);
};
