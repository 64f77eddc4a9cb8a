#pragma once
// The index of names below registry keys: an open-addressing table (linear probing) from the
// hash of a key's id and a name without regard to case to an entry of the caller's. An ASCII
// name is hashed, and compared, as it is read, eight bytes at a time, with no string built and
// nothing allocated: a lookup by name is the commonest operation on a registry.
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "support/hash_mix.h"

namespace evtkit::win32 {

namespace name_index_detail {

constexpr std::uint64_t kEveryByte = 0x0101010101010101ull;
constexpr std::uint64_t kHighBits = 0x8080808080808080ull;

// The bytes of word with ASCII 'a'..'z' made upper case; other bytes (non-ASCII ones included)
// as they stand. No byte carries into the next: each sum stays below 0x100.
constexpr std::uint64_t FoldAsciiBytes(std::uint64_t word) {
  const std::uint64_t low7 = word & ~kHighBits;
  const std::uint64_t atLeastA = low7 + (0x80 - 'a') * kEveryByte;
  const std::uint64_t aboveZ = low7 + (0x80 - 'z' - 1) * kEveryByte;
  const std::uint64_t lower = atLeastA & ~aboveZ & ~word & kHighBits;
  return word - (lower >> 2);  // 0x80 >> 2 is the 0x20 between the cases
}

// Up to eight bytes of text as one little-endian word, zeros past the end. Short tails are
// read as two overlapping loads, never past the text. Always inline: every registry open and
// value query reads one.
[[gnu::always_inline]] inline std::uint64_t LoadWord(const char* bytes, std::size_t count) {
  if (count >= 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes, 8);
    return word;
  }
  if (count >= 4) {
    std::uint32_t first, last;
    std::memcpy(&first, bytes, 4);
    std::memcpy(&last, bytes + count - 4, 4);
    return first | (static_cast<std::uint64_t>(last) << (8 * (count - 4)));
  }
  if (count >= 2) {
    std::uint16_t first, last;
    std::memcpy(&first, bytes, 2);
    std::memcpy(&last, bytes + count - 2, 2);
    return first | (static_cast<std::uint64_t>(last) << (8 * (count - 2)));
  }
  return count ? static_cast<unsigned char>(bytes[0]) : 0;
}

// Not 0 when a byte of the word is zero (exact for that question, not for which byte).
constexpr std::uint64_t ZeroBytes(std::uint64_t word) { return (word - kEveryByte) & ~word & kHighBits; }

using support::HashMix;

}  // namespace name_index_detail

// A name read once for lookups below any key: a hash of its bytes that ASCII case does not
// change (each byte taken with 0x20 set: names alike but for case hash alike, and the exact
// comparison tells the rest), and what it holds.
struct NameProbe {
  std::string_view name;
  std::uint64_t hash = 0;
  bool ascii = true;       // ASCII bytes only: the name folds as it is read
  bool backslash = false;  // a "\" somewhere (a path, to a caller that walks one)
};

inline NameProbe ProbeName(std::string_view name) {
  using namespace name_index_detail;
  constexpr std::uint64_t kBackslashes = '\\' * kEveryByte;
  constexpr std::uint64_t kCaseBits = 0x20 * kEveryByte;
  std::uint64_t hash = HashMix(0x243F6A8885A308D3ull, name.size());
  std::uint64_t seen = 0;
  std::uint64_t backslashes = 0;  // high bit of a byte set where a word had a "\"
  const char* bytes = name.data();
  std::size_t left = name.size();
  for (; left >= 8; left -= 8, bytes += 8) {
    const std::uint64_t word = LoadWord(bytes, 8);
    seen |= word;
    backslashes |= ZeroBytes(word ^ kBackslashes);
    hash = HashMix(hash, word | kCaseBits);
  }
  if (left > 0) {
    // The zeros after the tail are no backslash: compared as padding, they become 0x5C.
    const std::uint64_t word = LoadWord(bytes, left);
    seen |= word;
    backslashes |= ZeroBytes(word ^ kBackslashes);
    hash = HashMix(hash, word | kCaseBits);
  }
  return NameProbe{name, hash, (seen & kHighBits) == 0, backslashes != 0};
}

// The index hash of a name (its probe's hash) below the key with that id; never 0. A name
// that is not ASCII is looked up by the probe of its folded form (FoldCase).
inline std::uint64_t HashBelow(std::uint32_t id, std::uint64_t nameHash) {
  // The multiplications carry a difference only upwards: the shifts bring it back down.
  std::uint64_t hash = support::HashMix(nameHash ^ (nameHash >> 32), id);
  hash ^= hash >> 29;
  hash *= 0xBF58476D1CE4E5B9ull;
  hash ^= hash >> 31;
  return hash ? hash : 1;
}

// Whether an ASCII name, letters taken as upper case, is the folded name.
inline bool MatchesFolded(std::string_view asciiName, std::string_view folded) {
  using namespace name_index_detail;
  if (asciiName.size() != folded.size()) return false;
  for (std::size_t at = 0; at < folded.size(); at += 8) {
    const std::size_t count = folded.size() - at;
    if (FoldAsciiBytes(LoadWord(asciiName.data() + at, count)) != LoadWord(folded.data() + at, count)) return false;
  }
  return true;
}

// Entries by hash. Several entries may share a hash: Find and Erase take a predicate that
// tells the caller's entry.
template <class Entry>
class RegistryNameIndex {
 public:
  template <class Matches>
  Entry* Find(std::uint64_t hash, Matches&& matches) {
    if (slots_.empty()) return nullptr;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
      Slot& slot = slots_[at];
      if (slot.hash == 0) return nullptr;
      if (slot.hash == hash && matches(slot.entry)) return &slot.entry;
    }
  }
  template <class Matches>
  const Entry* Find(std::uint64_t hash, Matches&& matches) const {
    return const_cast<RegistryNameIndex*>(this)->Find(hash, std::forward<Matches>(matches));
  }

  // Adds an entry (the caller has made sure that no entry of the same name is there).
  void Insert(std::uint64_t hash, Entry entry) {
    if ((count_ + 1) * 2 > slots_.size()) Grow();
    Place(hash, std::move(entry));
    ++count_;
  }

  // Removes the entry the predicate tells; false when there is none.
  template <class Matches>
  bool Erase(std::uint64_t hash, Matches&& matches) {
    if (slots_.empty()) return false;
    const std::size_t mask = slots_.size() - 1;
    std::size_t hole = hash & mask;
    for (;; hole = (hole + 1) & mask) {
      if (slots_[hole].hash == 0) return false;
      if (slots_[hole].hash == hash && matches(slots_[hole].entry)) break;
    }
    // Entries after the hole that probed past it move back, so that no probe stops early.
    for (std::size_t next = (hole + 1) & mask; slots_[next].hash != 0; next = (next + 1) & mask) {
      const std::size_t home = slots_[next].hash & mask;
      const bool staysPut = hole <= next ? (home > hole && home <= next) : (home > hole || home <= next);
      if (staysPut) continue;
      slots_[hole] = std::move(slots_[next]);
      hole = next;
    }
    slots_[hole] = Slot{};
    --count_;
    return true;
  }

  std::size_t size() const { return count_; }

 private:
  struct Slot {
    std::uint64_t hash = 0;
    Entry entry{};
  };

  void Place(std::uint64_t hash, Entry entry) {
    const std::size_t mask = slots_.size() - 1;
    std::size_t at = hash & mask;
    while (slots_[at].hash != 0) at = (at + 1) & mask;
    slots_[at] = Slot{hash, std::move(entry)};
  }

  void Grow() {
    std::vector<Slot> old(slots_.empty() ? 16 : slots_.size() * 2);
    old.swap(slots_);
    for (Slot& slot : old)
      if (slot.hash != 0) Place(slot.hash, std::move(slot.entry));
  }

  std::vector<Slot> slots_;
  std::size_t count_ = 0;
};

}  // namespace evtkit::win32
