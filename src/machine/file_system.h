#pragma once
// The file system a machine is read from: a host folder holding a copy of a Windows system
// drive, or the Windows volume of a disk image. The machine layer finds hives, logs and modules
// only through this interface; the folder is the whole machine, and nothing it opens lies
// outside it.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "machine/random_access_file.h"
#include "support/export.h"

namespace evtkit::win32 {

enum class FileKind { Missing, File, Folder, Other };

// What the file system says of one path.
struct FileStatus {
  FileKind kind = FileKind::Missing;
  std::uint64_t size = 0;
  // Last modification, nanoseconds since 1970 (UTC); 0 when unknown.
  std::int64_t modified = 0;
  // What tells this file from another that takes its place (inode and device, MFT reference).
  std::uint64_t identity = 0;
};

struct FolderEntry {
  std::string name;  // as stored (UTF-8)
  FileKind kind = FileKind::Missing;
};

// Paths in this interface are relative to the file system's root, components joined by '/',
// spelled as stored ("Windows/System32/config/SYSTEM"); "" is the root. Resolve turns the
// components of a Windows path, in any case, into such a path.
class EVTKIT_API FileSystem {
 public:
  virtual ~FileSystem() = default;
  FileSystem() = default;
  FileSystem(const FileSystem&) = delete;
  FileSystem& operator=(const FileSystem&) = delete;

  // The stored path of components looked up without regard to case, links inside the file
  // system followed (a link that leads out of it is refused, with a warning); nullopt when
  // some component does not exist.
  virtual std::optional<std::string> Resolve(const std::vector<std::string>& components) const = 0;
  virtual FileStatus Status(std::string_view path) const = 0;
  // The entries of a folder in a stable order (by name, bytewise); empty when it is none.
  virtual std::vector<FolderEntry> List(std::string_view folder) const = 0;
  // Opens a file for reading; null with the reason in *problem when it cannot be opened.
  virtual std::unique_ptr<RandomAccessFile> Open(std::string_view path, std::string* problem) const = 0;
  // How a person knows a path of this file system in a message (host path, or image and path).
  virtual std::string DisplayName(std::string_view path) const = 0;
  // What a person calls the whole: the host folder, or the image (and volume).
  virtual std::string Description() const = 0;
  // What lookups found wrong so far (a link refused, naming it and its target), each once.
  virtual std::vector<std::string> Warnings() const { return {}; }
  // Checks whether what was listed changed since (a folder's modification time or identity):
  // true when it did, and then what is looked up is listed again. Cheap: one stat per folder
  // listed. A file system that cannot change (an image) says false.
  virtual bool Refresh() { return false; }
};

// Opens a host file (not inside any machine: a log named on the command line, a rule module).
EVTKIT_API std::unique_ptr<RandomAccessFile> OpenHostFile(const std::string& hostPath, std::string* problem);

}  // namespace evtkit::win32
