#include "support/host_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>


namespace evtkit::win32 {

HostFile::HostFile(int descriptor, std::string displayName)
    : descriptor_(descriptor), displayName_(std::move(displayName)) {}

HostFile::~HostFile() {
  if (descriptor_ >= 0) ::close(descriptor_);
}

std::uint64_t HostFile::Size() const {
  struct stat status {};
  if (::fstat(descriptor_, &status) != 0 || status.st_size < 0) return 0;
  return static_cast<std::uint64_t>(status.st_size);
}

std::int64_t HostFile::ReadAt(std::uint64_t offset, void* buffer, std::size_t size, std::string* problem) const {
  if (offset > static_cast<std::uint64_t>(INT64_MAX)) return 0;
  std::size_t got = 0;
  while (got < size) {
    const ssize_t read = ::pread(descriptor_, static_cast<char*>(buffer) + got, size - got,
                                 static_cast<off_t>(offset + got));
    if (read < 0) {
      if (errno == EINTR) continue;
      if (problem) *problem = displayName_ + ": cannot read at offset " + std::to_string(offset + got) + ": " +
                              std::strerror(errno);
      return -1;
    }
    if (read == 0) break;  // the end of the file
    got += static_cast<std::size_t>(read);
  }
  return static_cast<std::int64_t>(got);
}

std::unique_ptr<RandomAccessFile> HostFileOfDescriptor(int descriptor, std::string displayName, std::string* problem) {
  struct stat status {};
  if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(descriptor);
    if (problem) *problem = "not a regular file";
    return nullptr;
  }
  return std::make_unique<HostFile>(descriptor, std::move(displayName));
}

std::unique_ptr<RandomAccessFile> OpenHostPath(const std::string& hostPath, std::string* problem) {
  const int descriptor = ::open(hostPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) {
    if (problem) *problem = errno == ENOENT || errno == ENOTDIR ? std::string("no such file") : std::strerror(errno);
    return nullptr;
  }
  return HostFileOfDescriptor(descriptor, hostPath, problem);
}

FileByName::FileByName(const RandomAccessFile& file, std::string* problem) {
  if (file.HostDescriptor() >= 0) {
    name_ = "/proc/self/fd/" + std::to_string(file.HostDescriptor());
    return;
  }
  copy_ = ::memfd_create("evtkit-copy", MFD_CLOEXEC);
  if (copy_ < 0) {
    if (problem) *problem = std::string("cannot make an in-memory copy: ") + std::strerror(errno);
    return;
  }
  std::vector<char> block(1u << 20);
  for (std::uint64_t offset = 0;;) {
    const std::int64_t got = file.ReadAt(offset, block.data(), block.size(), problem);
    if (got < 0) return;
    if (got == 0) break;
    for (std::int64_t written = 0; written < got;) {
      const ssize_t put = ::write(copy_, block.data() + written, static_cast<std::size_t>(got - written));
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) {
        if (problem) *problem = std::string("cannot write the in-memory copy: ") + std::strerror(errno);
        return;
      }
      written += put;
    }
    offset += static_cast<std::uint64_t>(got);
  }
  name_ = "/proc/self/fd/" + std::to_string(copy_);
}

FileByName::~FileByName() {
  if (copy_ >= 0) ::close(copy_);
}

bool ReadWholeFile(const RandomAccessFile& file, std::uint64_t maxSize, std::string& bytes, std::string* problem) {
  const std::uint64_t size = file.Size();
  if (size > maxSize) {
    if (problem) *problem = std::to_string(size) + " bytes is more than the " + std::to_string(maxSize) + " read";
    return false;
  }
  bytes.resize(static_cast<std::size_t>(size));
  const std::int64_t got = file.ReadAt(0, bytes.data(), bytes.size(), problem);
  if (got < 0) return false;
  bytes.resize(static_cast<std::size_t>(got));  // a file that shrank meanwhile: what it holds now
  return true;
}

}  // namespace evtkit::win32
