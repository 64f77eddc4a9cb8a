/*
 * Wraps a string-to-pointer map so that callers pass and receive VALUE, with casts to and from
 * void* at the boundary and no check of the real type.
 */
#pragma once
// CTypedPtrMap<BASE, KEY, VALUE>: a CMapStringToPtr whose values are VALUE pointers.
#include "classlib/containers/cmap_string_to_ptr.h"

template <class BASE_CLASS, class KEY, class VALUE>
class CTypedPtrMap : public BASE_CLASS {
 public:
  explicit CTypedPtrMap(int blockSize = 10) : BASE_CLASS(blockSize) {}

  BOOL Lookup(const char* key, VALUE& value) const {
    void* raw = nullptr;
    BOOL found = BASE_CLASS::Lookup(key, raw);
    // A missing key leaves the caller's value as it was, so test the result before using it.
    if (found) value = reinterpret_cast<VALUE>(raw);
    return found;
  }
  // Returns the map's own slot seen as a VALUE, so an assignment through it stores into the map.
  VALUE& operator[](const char* key) { return reinterpret_cast<VALUE&>(BASE_CLASS::operator[](key)); }
  void SetAt(const char* key, VALUE value) { BASE_CLASS::SetAt(key, reinterpret_cast<void*>(value)); }
  void GetNextAssoc(POSITION& position, KEY& key, VALUE& value) const {
    void* raw = nullptr;
    BASE_CLASS::GetNextAssoc(position, key, raw);
    value = reinterpret_cast<VALUE>(raw);
  }
};
