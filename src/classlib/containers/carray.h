#pragma once
// CArray<TYPE, ARG_TYPE>: a growable array of whole objects. Its archive form (in carchive.h's
// CArray::Serialize) is the element count, then SerializeElements over the elements.
#include <new>
#include <vector>

#include "classlib/cexception.h"

template <class TYPE, class ARG_TYPE = const TYPE&>
class CArray {
 public:
  CArray() = default;
  CArray(const CArray&) = delete;
  CArray& operator=(const CArray&) = delete;

  int GetSize() const { return static_cast<int>(items_.size()); }
  int GetCount() const { return GetSize(); }
  int GetUpperBound() const { return GetSize() - 1; }
  bool IsEmpty() const { return items_.empty(); }
  void SetSize(int newSize) {
    try {
      items_.resize(static_cast<std::size_t>(newSize < 0 ? 0 : newSize));
    } catch (const std::bad_alloc&) {
      AfxThrowMemoryException();
    }
  }
  TYPE& ElementAt(int index) { return items_.at(static_cast<std::size_t>(index)); }
  const TYPE& GetAt(int index) const { return items_.at(static_cast<std::size_t>(index)); }
  void SetAt(int index, ARG_TYPE value) { items_.at(static_cast<std::size_t>(index)) = value; }
  TYPE& operator[](int index) { return ElementAt(index); }
  const TYPE& operator[](int index) const { return GetAt(index); }
  TYPE* GetData() { return items_.data(); }
  const TYPE* GetData() const { return items_.data(); }
  int Add(ARG_TYPE value) {
    try {
      items_.push_back(value);
    } catch (const std::bad_alloc&) {
      AfxThrowMemoryException();
    }
    return GetSize() - 1;
  }
  void RemoveAt(int index, int count = 1) {
    if (index < 0 || count <= 0 || index >= GetSize()) return;
    auto first = items_.begin() + index;
    items_.erase(first, first + std::min(count, GetSize() - index));
  }
  void RemoveAll() { items_.clear(); }

  template <class Archive>
  void Serialize(Archive& archive);  // defined in carchive.h

 private:
  std::vector<TYPE> items_;
};

// CPtrArray and CTypedPtrArray: arrays of pointers, which they do not own.
class CPtrArray : public CArray<void*, void*> {};

template <class BASE_CLASS, class TYPE>
class CTypedPtrArray : public BASE_CLASS {
 public:
  TYPE GetAt(int index) const { return static_cast<TYPE>(BASE_CLASS::GetAt(index)); }
  TYPE& ElementAt(int index) { return reinterpret_cast<TYPE&>(BASE_CLASS::ElementAt(index)); }
  TYPE& operator[](int index) { return ElementAt(index); }
  TYPE operator[](int index) const { return GetAt(index); }
  void SetAt(int index, TYPE value) { BASE_CLASS::SetAt(index, value); }
  int Add(TYPE value) { return BASE_CLASS::Add(value); }
};

// CByteArray: bytes.
class CByteArray : public CArray<unsigned char, unsigned char> {};
