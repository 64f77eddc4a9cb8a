#pragma once
// The doubly linked list behind the class library's lists: nodes come from blocks of
// `blockSize` nodes at a time and go back to a free list, as the class library allocates them.
#include <new>
#include <utility>

#include "classlib/cexception.h"
#include "classlib/containers/position.h"

namespace evtkit::classlib {

template <typename T>
class BlockList {
 public:
  explicit BlockList(int blockSize) : blockSize_(blockSize > 0 ? blockSize : 10) {}
  BlockList(const BlockList&) = delete;
  BlockList& operator=(const BlockList&) = delete;
  ~BlockList() {
    RemoveAll();
    FreeBlocks();
  }

  int GetCount() const { return count_; }
  bool IsEmpty() const { return count_ == 0; }
  int BlockSize() const { return blockSize_; }
  // Number of node blocks allocated so far (for tests of the block size).
  int BlockCount() const { return blockCount_; }

  POSITION GetHeadPosition() const { return ToPosition(head_); }
  POSITION GetTailPosition() const { return ToPosition(tail_); }

  T& GetNext(POSITION& position) {
    Node* node = FromPosition(position);
    position = ToPosition(node->next);
    return node->value;
  }
  const T& GetNext(POSITION& position) const {
    Node* node = FromPosition(position);
    position = ToPosition(node->next);
    return node->value;
  }
  T& GetPrev(POSITION& position) {
    Node* node = FromPosition(position);
    position = ToPosition(node->prev);
    return node->value;
  }
  const T& GetPrev(POSITION& position) const {
    Node* node = FromPosition(position);
    position = ToPosition(node->prev);
    return node->value;
  }
  T& GetAt(POSITION position) { return FromPosition(position)->value; }
  const T& GetAt(POSITION position) const { return FromPosition(position)->value; }
  void SetAt(POSITION position, const T& value) { FromPosition(position)->value = value; }
  T& GetHead() { return head_->value; }
  const T& GetHead() const { return head_->value; }
  T& GetTail() { return tail_->value; }
  const T& GetTail() const { return tail_->value; }

  POSITION AddHead(const T& value) {
    Node* node = NewNode(value, nullptr, head_);
    if (head_)
      head_->prev = node;
    else
      tail_ = node;
    head_ = node;
    return ToPosition(node);
  }
  POSITION AddTail(const T& value) {
    Node* node = NewNode(value, tail_, nullptr);
    if (tail_)
      tail_->next = node;
    else
      head_ = node;
    tail_ = node;
    return ToPosition(node);
  }
  POSITION InsertBefore(POSITION position, const T& value) {
    if (!position) return AddHead(value);
    Node* at = FromPosition(position);
    Node* node = NewNode(value, at->prev, at);
    if (at->prev)
      at->prev->next = node;
    else
      head_ = node;
    at->prev = node;
    return ToPosition(node);
  }
  POSITION InsertAfter(POSITION position, const T& value) {
    if (!position) return AddTail(value);
    Node* at = FromPosition(position);
    Node* node = NewNode(value, at, at->next);
    if (at->next)
      at->next->prev = node;
    else
      tail_ = node;
    at->next = node;
    return ToPosition(node);
  }
  T RemoveHead() {
    Node* node = head_;
    T value = std::move(node->value);
    RemoveAt(ToPosition(node));
    return value;
  }
  T RemoveTail() {
    Node* node = tail_;
    T value = std::move(node->value);
    RemoveAt(ToPosition(node));
    return value;
  }
  void RemoveAt(POSITION position) {
    Node* node = FromPosition(position);
    if (node->prev)
      node->prev->next = node->next;
    else
      head_ = node->next;
    if (node->next)
      node->next->prev = node->prev;
    else
      tail_ = node->prev;
    FreeNode(node);
  }
  void RemoveAll() {
    while (head_) {
      Node* next = head_->next;
      FreeNode(head_);
      head_ = next;
    }
    tail_ = nullptr;
  }
  POSITION FindIndex(int index) const {
    if (index < 0 || index >= count_) return nullptr;
    Node* node = head_;
    while (index-- > 0) node = node->next;
    return ToPosition(node);
  }
  template <typename Equal>
  POSITION Find(Equal equal, POSITION startAfter) const {
    Node* node = startAfter ? FromPosition(startAfter)->next : head_;
    for (; node; node = node->next)
      if (equal(node->value)) return ToPosition(node);
    return nullptr;
  }

 private:
  struct Node {
    Node* prev;
    Node* next;
    T value;
  };
  union Slot {
    Slot() {}
    ~Slot() {}
    Node node;
    Slot* nextFree;
  };
  struct Block {
    Block* next;
  };

  static POSITION ToPosition(Node* node) { return reinterpret_cast<POSITION>(node); }
  static Node* FromPosition(POSITION position) { return reinterpret_cast<Node*>(position); }

  Node* NewNode(const T& value, Node* prev, Node* next) {
    if (!freeList_) AllocateBlock();
    Slot* slot = freeList_;
    Slot* nextFree = slot->nextFree;
    try {
      new (&slot->node) Node{prev, next, value};
    } catch (const std::bad_alloc&) {
      AfxThrowMemoryException();
    }
    freeList_ = nextFree;
    ++count_;
    return &slot->node;
  }
  void FreeNode(Node* node) {
    node->~Node();
    Slot* slot = reinterpret_cast<Slot*>(node);
    slot->nextFree = freeList_;
    freeList_ = slot;
    --count_;
  }
  void AllocateBlock() {
    void* memory = ::operator new(sizeof(Block) + sizeof(Slot) * static_cast<std::size_t>(blockSize_), std::nothrow);
    if (!memory) AfxThrowMemoryException();
    Block* block = static_cast<Block*>(memory);
    block->next = blocks_;
    blocks_ = block;
    ++blockCount_;
    Slot* slots = reinterpret_cast<Slot*>(block + 1);
    for (int i = blockSize_ - 1; i >= 0; --i) {
      slots[i].nextFree = freeList_;
      freeList_ = &slots[i];
    }
  }
  void FreeBlocks() {
    while (blocks_) {
      Block* next = blocks_->next;
      ::operator delete(blocks_);
      blocks_ = next;
    }
    freeList_ = nullptr;
  }

  int blockSize_;
  int count_ = 0;
  int blockCount_ = 0;
  Node* head_ = nullptr;
  Node* tail_ = nullptr;
  Slot* freeList_ = nullptr;
  Block* blocks_ = nullptr;
};

}  // namespace evtkit::classlib
