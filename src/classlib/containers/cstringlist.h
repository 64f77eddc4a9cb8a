#pragma once
// CStringList: a list of texts, held by value.
#include "classlib/cstring.h"
#include "classlib/containers/list_base.h"

class EVTKIT_API CStringList : public evtkit::classlib::ListOf<CString> {
 public:
  explicit CStringList(int blockSize = 10) : ListOf(blockSize) {}
};
