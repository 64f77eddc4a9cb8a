/*
 * Forwards list operations to one BlockList member, which holds the elements and does the work, so
 * that lists of different element types offer the same calls. A walk starts from a head or tail
 * position and passes that position to GetNext or GetPrev until it becomes null.
 */
#pragma once
// The interface that the class library's lists share: iteration by POSITION, head/tail
// access, insertion and removal. Removing an element never deletes what it points to.
#include "classlib/containers/block_list.h"

namespace evtkit::classlib {

template <typename T>
class ListOf {
 public:
  explicit ListOf(int blockSize = 10) : list_(blockSize) {}
  // Copying is disabled; to duplicate the elements, append them to another list with
  // AddTail(other).
  ListOf(const ListOf&) = delete;
  ListOf& operator=(const ListOf&) = delete;

  int GetCount() const { return list_.GetCount(); }
  int GetSize() const { return list_.GetCount(); }
  bool IsEmpty() const { return list_.IsEmpty(); }
  int GetBlockCount() const { return list_.BlockCount(); }

  POSITION GetHeadPosition() const { return list_.GetHeadPosition(); }
  POSITION GetTailPosition() const { return list_.GetTailPosition(); }
  // Returns the element at position and moves position on, so the caller must hold a non-null
  // position before the call.
  T& GetNext(POSITION& position) { return list_.GetNext(position); }
  const T& GetNext(POSITION& position) const { return list_.GetNext(position); }
  T& GetPrev(POSITION& position) { return list_.GetPrev(position); }
  const T& GetPrev(POSITION& position) const { return list_.GetPrev(position); }
  T& GetAt(POSITION position) { return list_.GetAt(position); }
  const T& GetAt(POSITION position) const { return list_.GetAt(position); }
  void SetAt(POSITION position, const T& value) { list_.SetAt(position, value); }
  T& GetHead() { return list_.GetHead(); }
  const T& GetHead() const { return list_.GetHead(); }
  T& GetTail() { return list_.GetTail(); }
  const T& GetTail() const { return list_.GetTail(); }

  POSITION AddHead(const T& value) { return list_.AddHead(value); }
  POSITION AddTail(const T& value) { return list_.AddTail(value); }
  // Appends copies in head-to-tail order and leaves other unchanged. For a list of pointers only
  // the pointers are copied, so both lists then refer to the same objects.
  void AddTail(const ListOf& other) {
    for (POSITION p = other.GetHeadPosition(); p;) AddTail(other.GetNext(p));
  }
  POSITION InsertBefore(POSITION position, const T& value) { return list_.InsertBefore(position, value); }
  POSITION InsertAfter(POSITION position, const T& value) { return list_.InsertAfter(position, value); }
  // The element is returned by value because its place in the list is gone after the call.
  T RemoveHead() { return list_.RemoveHead(); }
  T RemoveTail() { return list_.RemoveTail(); }
  void RemoveAt(POSITION position) { list_.RemoveAt(position); }
  void RemoveAll() { list_.RemoveAll(); }

  POSITION FindIndex(int index) const { return list_.FindIndex(index); }
  // Matching uses the element type's ==: pointer lists compare addresses, not the objects behind
  // them, while a list of CString compares the texts.
  POSITION Find(const T& value, POSITION startAfter = nullptr) const {
    return list_.Find([&](const T& element) { return element == value; }, startAfter);
  }

 private:
  BlockList<T> list_;
};

}  // namespace evtkit::classlib
