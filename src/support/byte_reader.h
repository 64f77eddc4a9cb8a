#pragma once
// Little-endian integers in the bytes of a file. Every format that evtkit reads stores its
// numbers little-endian; its bytes come from an untrusted artefact, so every read that an
// offset from the file steers goes through ByteView, which says "outside" instead of reading
// past the end. The Load functions read where the caller has already checked the bounds.
#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>

namespace evtkit::support {

inline std::uint16_t LoadLe16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}
inline std::uint32_t LoadLe32(const std::uint8_t* p) {
  if constexpr (std::endian::native == std::endian::little) {
    std::uint32_t value;
    std::memcpy(&value, p, 4);  // one load
    return value;
  }
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}
inline std::uint64_t LoadLe64(const std::uint8_t* p) { return LoadLe32(p) | std::uint64_t(LoadLe32(p + 4)) << 32; }

inline void StoreLe16(std::uint8_t* p, std::uint16_t value) {
  p[0] = static_cast<std::uint8_t>(value);
  p[1] = static_cast<std::uint8_t>(value >> 8);
}
inline void StoreLe32(std::uint8_t* p, std::uint32_t value) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(p, &value, 4);  // one store
    return;
  }
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(value >> (8 * i));
}
inline void StoreLe64(std::uint8_t* p, std::uint64_t value) {
  StoreLe32(p, static_cast<std::uint32_t>(value));
  StoreLe32(p + 4, static_cast<std::uint32_t>(value >> 32));
}

// Bounds-checked reads over bytes of a file: each gives nothing when the value does not lie
// wholly inside them, whatever the offset (no offset + size overflows).
class ByteView {
 public:
  ByteView() = default;
  explicit ByteView(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  ByteView(const std::uint8_t* data, std::size_t size) : bytes_(data, size) {}

  const std::uint8_t* data() const { return bytes_.data(); }
  std::size_t size() const { return bytes_.size(); }
  std::span<const std::uint8_t> bytes() const { return bytes_; }

  // Whether `length` bytes from `offset` lie inside the view.
  bool Contains(std::uint64_t offset, std::uint64_t length) const {
    return offset <= bytes_.size() && length <= bytes_.size() - offset;
  }
  std::optional<std::uint8_t> U8(std::uint64_t offset) const {
    if (!Contains(offset, 1)) return std::nullopt;
    return bytes_[offset];
  }
  std::optional<std::uint16_t> U16(std::uint64_t offset) const {
    if (!Contains(offset, 2)) return std::nullopt;
    return LoadLe16(bytes_.data() + offset);
  }
  std::optional<std::uint32_t> U32(std::uint64_t offset) const {
    if (!Contains(offset, 4)) return std::nullopt;
    return LoadLe32(bytes_.data() + offset);
  }
  std::optional<std::uint64_t> U64(std::uint64_t offset) const {
    if (!Contains(offset, 8)) return std::nullopt;
    return LoadLe64(bytes_.data() + offset);
  }
  // The bytes from `offset` on, `length` of them; nothing when they do not all lie inside.
  std::optional<ByteView> Sub(std::uint64_t offset, std::uint64_t length) const {
    if (!Contains(offset, length)) return std::nullopt;
    return ByteView(bytes_.subspan(offset, length));
  }

 private:
  std::span<const std::uint8_t> bytes_;
};

}  // namespace evtkit::support
