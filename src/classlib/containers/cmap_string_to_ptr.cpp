#include "classlib/containers/cmap_string_to_ptr.h"

#include <cstring>
#include <new>

#include "classlib/cexception.h"

struct CMapStringToPtr::Block {
  Block* next;
};

CMapStringToPtr::CMapStringToPtr(int blockSize) : blockSize_(blockSize > 0 ? blockSize : 10) {}

CMapStringToPtr::~CMapStringToPtr() {
  RemoveAll();
  while (blocks_) {
    Block* next = blocks_->next;
    ::operator delete(blocks_);
    blocks_ = next;
  }
}

UINT CMapStringToPtr::HashKey(const char* key) {
  UINT hash = 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(key); *p; ++p) hash = (hash << 5) + hash + *p;
  return hash;
}

void CMapStringToPtr::InitHashTable(UINT size) {
  if (table_ || size == 0) return;  // the table size is fixed once the first key is stored
  hashTableSize_ = size;
}

CMapStringToPtr::Assoc* CMapStringToPtr::Find(const char* key, UINT& bucket, UINT& hash) const {
  hash = HashKey(key);
  bucket = hash % hashTableSize_;
  if (!table_) return nullptr;
  for (Assoc* a = table_[bucket]; a; a = a->next)
    if (a->hash == hash && std::strcmp(a->key.GetString(), key) == 0) return a;
  return nullptr;
}

BOOL CMapStringToPtr::Lookup(const char* key, void*& value) const {
  UINT bucket, hash;
  Assoc* a = Find(key ? key : "", bucket, hash);
  if (!a) return FALSE;
  value = a->value;
  return TRUE;
}

CMapStringToPtr::Assoc* CMapStringToPtr::NewAssoc(const char* key, UINT hash) {
  if (!freeList_) {
    std::size_t slot = sizeof(Assoc);
    void* memory = ::operator new(sizeof(Block) + slot * static_cast<std::size_t>(blockSize_), std::nothrow);
    if (!memory) AfxThrowMemoryException();
    Block* block = static_cast<Block*>(memory);
    block->next = blocks_;
    blocks_ = block;
    auto* raw = reinterpret_cast<unsigned char*>(block + 1);
    for (int i = blockSize_ - 1; i >= 0; --i) {
      Assoc* a = reinterpret_cast<Assoc*>(raw + slot * static_cast<std::size_t>(i));
      a->next = freeList_;  // a free slot keeps only its link
      freeList_ = a;
    }
  }
  Assoc* a = freeList_;
  Assoc* nextFree = a->next;
  new (a) Assoc{nullptr, hash, CString(key), nullptr};
  freeList_ = nextFree;
  ++count_;
  return a;
}

void CMapStringToPtr::FreeAssoc(Assoc* a) {
  a->~Assoc();
  a->next = freeList_;
  freeList_ = a;
  --count_;
}

void*& CMapStringToPtr::operator[](const char* key) {
  if (!key) key = "";
  UINT bucket, hash;
  if (Assoc* a = Find(key, bucket, hash)) return a->value;
  if (!table_) {
    table_ = new (std::nothrow) Assoc*[hashTableSize_]();
    if (!table_) AfxThrowMemoryException();
  }
  Assoc* a = NewAssoc(key, hash);
  a->next = table_[bucket];
  table_[bucket] = a;
  return a->value;
}

BOOL CMapStringToPtr::RemoveKey(const char* key) {
  if (!table_ || !key) return FALSE;
  UINT hash = HashKey(key);
  Assoc** link = &table_[hash % hashTableSize_];
  for (Assoc* a = *link; a; link = &a->next, a = a->next) {
    if (a->hash == hash && std::strcmp(a->key.GetString(), key) == 0) {
      *link = a->next;
      FreeAssoc(a);
      return TRUE;
    }
  }
  return FALSE;
}

void CMapStringToPtr::RemoveAll() {
  if (table_) {
    for (UINT i = 0; i < hashTableSize_; ++i) {
      for (Assoc* a = table_[i]; a;) {
        Assoc* next = a->next;
        FreeAssoc(a);
        a = next;
      }
    }
    delete[] table_;
    table_ = nullptr;
  }
}

// A position is the association itself; the next one is found from its bucket on.
POSITION CMapStringToPtr::GetStartPosition() const {
  if (!table_ || count_ == 0) return nullptr;
  for (UINT i = 0; i < hashTableSize_; ++i)
    if (table_[i]) return reinterpret_cast<POSITION>(table_[i]);
  return nullptr;
}

void CMapStringToPtr::GetNextAssoc(POSITION& position, CString& key, void*& value) const {
  Assoc* a = reinterpret_cast<Assoc*>(position);
  key = a->key;
  value = a->value;
  Assoc* next = a->next;
  if (!next) {
    for (UINT i = a->hash % hashTableSize_ + 1; i < hashTableSize_ && !next; ++i) next = table_[i];
  }
  position = reinterpret_cast<POSITION>(next);
}
