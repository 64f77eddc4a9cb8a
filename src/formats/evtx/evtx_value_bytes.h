#pragma once
// The bytes of a typed EVTX value. Most values (integers, times, GUIDs, SIDs) are a few bytes
// long and every record holds dozens of them: those up to kInlineSize bytes are kept inside the
// value instead of in an allocation of their own.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <vector>

namespace evtkit::win32::evtx {

class ValueBytes {
 public:
  static constexpr std::size_t kInlineSize = 28;

  ValueBytes() = default;
  ValueBytes(std::initializer_list<std::uint8_t> bytes) { assign(bytes.begin(), bytes.end()); }
  ValueBytes(const std::vector<std::uint8_t>& bytes) { assign(bytes.begin(), bytes.end()); }  // NOLINT
  template <typename Iterator>
  ValueBytes(Iterator first, Iterator last) {
    assign(first, last);
  }
  ValueBytes(const ValueBytes& other) { assign(other.begin(), other.end()); }
  ValueBytes(ValueBytes&& other) noexcept { Take(other); }
  ValueBytes& operator=(const ValueBytes& other) {
    if (this != &other) assign(other.begin(), other.end());
    return *this;
  }
  ValueBytes& operator=(ValueBytes&& other) noexcept {
    if (this != &other) {
      Release();
      Take(other);
    }
    return *this;
  }
  ~ValueBytes() { Release(); }

  std::uint8_t* data() { return heap_ ? heap_ : inline_; }
  const std::uint8_t* data() const { return heap_ ? heap_ : inline_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::uint8_t* begin() { return data(); }
  std::uint8_t* end() { return data() + size_; }
  const std::uint8_t* begin() const { return data(); }
  const std::uint8_t* end() const { return data() + size_; }
  std::uint8_t& operator[](std::size_t index) { return data()[index]; }
  const std::uint8_t& operator[](std::size_t index) const { return data()[index]; }

  template <typename Iterator>
  void assign(Iterator first, Iterator last) {
    const auto count = static_cast<std::size_t>(std::distance(first, last));
    size_ = 0;
    Reserve(count);
    std::copy(first, last, data());
    size_ = count;
  }
  void resize(std::size_t count) {
    Reserve(count);
    if (count > size_) std::memset(data() + size_, 0, count - size_);
    size_ = count;
  }
  void push_back(std::uint8_t byte) {
    if (size_ == capacity_) Reserve(2 * capacity_);
    data()[size_++] = byte;
  }
  void append(const std::uint8_t* first, const std::uint8_t* last) {
    const auto count = static_cast<std::size_t>(last - first);
    if (count == 0) return;
    Reserve(std::max(size_ + count, 2 * capacity_));
    std::memcpy(data() + size_, first, count);
    size_ += count;
  }

  std::vector<std::uint8_t> ToVector() const { return std::vector<std::uint8_t>(begin(), end()); }

  friend bool operator==(const ValueBytes& a, const ValueBytes& b) {
    return a.size_ == b.size_ && std::equal(a.begin(), a.end(), b.begin());
  }

 private:
  // Room for count bytes, the present bytes kept.
  void Reserve(std::size_t count) {
    if (count <= capacity_) return;
    auto* grown = new std::uint8_t[count];
    if (size_ != 0) std::memcpy(grown, data(), size_);
    delete[] heap_;
    heap_ = grown;
    capacity_ = count;
  }
  void Release() {
    delete[] heap_;
    heap_ = nullptr;
    capacity_ = kInlineSize;
    size_ = 0;
  }
  void Take(ValueBytes& other) {
    size_ = other.size_;
    capacity_ = other.capacity_;
    if (other.heap_) {
      heap_ = other.heap_;
      other.heap_ = nullptr;
    } else {
      std::memcpy(inline_, other.inline_, size_);
    }
    other.capacity_ = kInlineSize;
    other.size_ = 0;
  }

  std::uint8_t* heap_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = kInlineSize;
  std::uint8_t inline_[kInlineSize];
};

}  // namespace evtkit::win32::evtx
