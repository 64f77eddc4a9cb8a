#pragma once
// CPtrList: a list of untyped pointers. It does not own what they point to.
#include "classlib/containers/list_base.h"

class EVTKIT_API CPtrList : public evtkit::classlib::ListOf<void*> {
 public:
  explicit CPtrList(int blockSize = 10) : ListOf(blockSize) {}
};
