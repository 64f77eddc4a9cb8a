#pragma once
// A file mapped read-only for a reader that passes through it once (a scan of any file): its
// pages are given back behind the reader, so that memory does not grow with the file.
#include <sys/mman.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>

namespace evtkit::support {

// A file mapped read-only; its pages are given back as the scan passes them.
class MappedFile {
 public:
  MappedFile() = default;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile() {
    if (data_) ::munmap(data_, size_);
  }

  // False with the reason when the file cannot be mapped.
  bool Open(const std::string& path, std::string& problem) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      problem = std::strerror(errno);
      return false;
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
      ::close(fd);
      problem = "not a regular file";
      return false;
    }
    size_ = static_cast<std::size_t>(status.st_size);
    if (size_ > 0) {
      void* mapped = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
      if (mapped == MAP_FAILED) {
        problem = std::string("cannot be mapped: ") + std::strerror(errno);
        ::close(fd);
        size_ = 0;
        return false;
      }
      data_ = static_cast<std::uint8_t*>(mapped);
      ::madvise(data_, size_, MADV_SEQUENTIAL);
    }
    ::close(fd);
    return true;
  }
  std::span<const std::uint8_t> Bytes() const { return {data_, size_}; }
  // The mapping is private and never written: given back, its pages come again from the file.
  void Release(std::uint64_t offset, std::uint64_t length) const {
    const std::uint64_t page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    const std::uint64_t begin = offset / page * page;
    const std::uint64_t end = std::min<std::uint64_t>(size_, offset + length) / page * page;
    if (data_ && end > begin) ::madvise(data_ + begin, end - begin, MADV_DONTNEED);
  }

 private:
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace evtkit::support
