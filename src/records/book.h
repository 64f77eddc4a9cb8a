#pragma once
// CBook: a bookmark that holds nothing.
#include <cstdint>

#include "support/export.h"

class EVTKIT_API CBook {
 public:
  CBook();
  CBook(const CBook& other);
  ~CBook();
  const CBook& operator=(const CBook& other);
  std::int32_t operator==(const CBook& other) const;
  std::int32_t operator!=(const CBook& other) const;
};
