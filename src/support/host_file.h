#pragma once
// A file of the host opened for reading: the RandomAccessFile of a host folder's files and of
// files named on the host (a log given on the command line, a rule module).
#include <cstdint>
#include <memory>
#include <string>

#include "support/random_access_file.h"
#include "support/export.h"

namespace evtkit::win32 {

class EVTKIT_INTERNAL HostFile final : public RandomAccessFile {
 public:
  // Takes the open descriptor, which it closes.
  HostFile(int descriptor, std::string displayName);
  ~HostFile() override;

  // fstat's size now: the file may grow or shrink while it is open.
  std::uint64_t Size() const override;
  // pread, which keeps no position: threads read one file at once.
  std::int64_t ReadAt(std::uint64_t offset, void* buffer, std::size_t size, std::string* problem) const override;
  const std::string& DisplayName() const override { return displayName_; }
  int HostDescriptor() const override { return descriptor_; }

 private:
  int descriptor_;
  std::string displayName_;
};

// Opens a descriptor already made (O_RDONLY) as a regular file: null with the reason when it is
// not one. Closes the descriptor on failure.
EVTKIT_INTERNAL std::unique_ptr<RandomAccessFile> HostFileOfDescriptor(int descriptor, std::string displayName,
                                                                      std::string* problem);

// A name under which a library that opens files by name (hivex) reads a RandomAccessFile:
// /proc/self/fd/N of its host descriptor, or of an in-memory copy (memfd) when it has none.
class EVTKIT_INTERNAL FileByName {
 public:
  // Empty Name() with the reason in *problem when no name can be made.
  FileByName(const RandomAccessFile& file, std::string* problem);
  ~FileByName();
  FileByName(const FileByName&) = delete;
  FileByName& operator=(const FileByName&) = delete;
  const std::string& Name() const { return name_; }

 private:
  int copy_ = -1;  // the memfd copy, when one was made
  std::string name_;
};

// Opens a host file, following links as the host does (OpenHostFile of machine/file_system.h).
EVTKIT_INTERNAL std::unique_ptr<RandomAccessFile> OpenHostPath(const std::string& hostPath, std::string* problem);

// Reads a whole file (at most maxSize bytes) into `bytes`: false with the reason when it cannot
// be read or is larger.
EVTKIT_INTERNAL bool ReadWholeFile(const RandomAccessFile& file, std::uint64_t maxSize, std::string& bytes,
                                   std::string* problem);

}  // namespace evtkit::win32
