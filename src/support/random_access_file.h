#pragma once
// A file of a machine opened for reading: a file in a host folder, or a file inside a disk
// image's file system. Readers of artefacts (hives, logs, modules) read through it, so that they
// need not know where the bytes live.
#include <cstddef>
#include <cstdint>
#include <string>

#include "support/export.h"

namespace evtkit::win32 {

class EVTKIT_API RandomAccessFile {
 public:
  virtual ~RandomAccessFile() = default;
  RandomAccessFile() = default;
  RandomAccessFile(const RandomAccessFile&) = delete;
  RandomAccessFile& operator=(const RandomAccessFile&) = delete;

  // The size now. A host file may shrink or grow while it is read (a copy still being written,
  // a share): readers take Size() as a hint and ReadAt's short count as the truth.
  virtual std::uint64_t Size() const = 0;
  // Reads up to `size` bytes at `offset` into `buffer`, as pread does: the count read, short at
  // the end of the file; -1 on a read error, with the reason in *problem when it is given.
  // Safe to call from several threads at once on one file.
  virtual std::int64_t ReadAt(std::uint64_t offset, void* buffer, std::size_t size,
                              std::string* problem = nullptr) const = 0;
  // How a person knows the file in a message: the host path, or the image and the path in it
  // ("case.E01, volume 2: \Windows\System32\config\SYSTEM").
  virtual const std::string& DisplayName() const = 0;
  // The open host descriptor when the file is one of the host (a reader may map it or give it to
  // a library that reads by name through /proc/self/fd); -1 for a file inside an image.
  virtual int HostDescriptor() const { return -1; }
};

}  // namespace evtkit::win32
