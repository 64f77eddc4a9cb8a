#pragma once
// CMapStringToPtr: a hashed map from text keys (exact, case-sensitive) to untyped pointers.
// Associations come from blocks of `blockSize` at a time; storing under a present key
// replaces the value; removing never deletes what a value points to.
#include "classlib/cstring.h"
#include "classlib/containers/position.h"

class EVTKIT_API CMapStringToPtr {
 public:
  explicit CMapStringToPtr(int blockSize = 10);
  CMapStringToPtr(const CMapStringToPtr&) = delete;
  CMapStringToPtr& operator=(const CMapStringToPtr&) = delete;
  ~CMapStringToPtr();

  int GetCount() const { return count_; }
  int GetSize() const { return count_; }
  bool IsEmpty() const { return count_ == 0; }

  BOOL Lookup(const char* key, void*& value) const;
  void*& operator[](const char* key);
  void SetAt(const char* key, void* value) { (*this)[key] = value; }
  BOOL RemoveKey(const char* key);
  void RemoveAll();

  POSITION GetStartPosition() const;
  void GetNextAssoc(POSITION& position, CString& key, void*& value) const;

  UINT GetHashTableSize() const { return hashTableSize_; }
  void InitHashTable(UINT size);

 private:
  struct Assoc {
    Assoc* next;
    UINT hash;
    CString key;
    void* value;
  };
  static UINT HashKey(const char* key);
  Assoc* Find(const char* key, UINT& bucket, UINT& hash) const;
  Assoc* NewAssoc(const char* key, UINT hash);
  void FreeAssoc(Assoc* assoc);

  Assoc** table_ = nullptr;
  UINT hashTableSize_ = 17;
  int count_ = 0;
  int blockSize_;
  Assoc* freeList_ = nullptr;
  struct Block;
  Block* blocks_ = nullptr;
};
