#pragma once
// A RandomAccessFile over bytes in memory that lives nowhere on the host (no descriptor), as a
// file inside a disk image does; it can be made to end early, as a file that shrinks.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "support/random_access_file.h"

namespace evtkit::test {

class BytesFile final : public evtkit::win32::RandomAccessFile {
 public:
  BytesFile(std::vector<std::uint8_t> bytes, std::string name) : bytes_(std::move(bytes)), name_(std::move(name)) {}
  std::uint64_t Size() const override { return bytes_.size(); }
  std::int64_t ReadAt(std::uint64_t offset, void* buffer, std::size_t size, std::string*) const override {
    if (offset >= bytes_.size()) return 0;
    const std::size_t count = std::min<std::size_t>(size, bytes_.size() - offset);
    std::memcpy(buffer, bytes_.data() + offset, count);
    return static_cast<std::int64_t>(count);
  }
  const std::string& DisplayName() const override { return name_; }

 private:
  std::vector<std::uint8_t> bytes_;
  std::string name_;
};

}  // namespace evtkit::test
