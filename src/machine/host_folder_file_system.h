#pragma once
// The file system of a host folder that holds a copy of a Windows system drive. Names are
// looked up without regard to case (the exact spelling first, else the first match in bytewise
// order); each folder is listed once and its listing kept until Refresh finds the folder
// changed. Symbolic links are resolved here, one component at a time: a link whose target lies
// inside the folder is followed (chains bounded, loops refused), one that leads out is refused
// with a warning naming the link and its target, unless following links out is allowed. Files
// are opened one component at a time below the folder with O_NOFOLLOW, so that what is opened
// is what was resolved, even if a name is swapped for a link meanwhile.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "machine/file_system.h"

namespace evtkit::win32 {

class EVTKIT_INTERNAL HostFolderFileSystem final : public FileSystem {
 public:
  // followLinksOut: links that lead out of the folder are followed as the host follows them
  // (FollowLinksOutOfMachines gives the process's setting).
  explicit HostFolderFileSystem(std::filesystem::path folder, bool followLinksOut);
  explicit HostFolderFileSystem(std::filesystem::path folder);
  ~HostFolderFileSystem() override;

  std::optional<std::string> Resolve(const std::vector<std::string>& components) const override;
  FileStatus Status(std::string_view path) const override;
  std::vector<FolderEntry> List(std::string_view folder) const override;
  std::unique_ptr<RandomAccessFile> Open(std::string_view path, std::string* problem) const override;
  std::string DisplayName(std::string_view path) const override;
  std::string Description() const override;

  // Stats again every folder listed so far and drops the listings of those whose modification
  // time or identity changed (or that are gone): true when one did, so that the caller raises
  // its machine generation. One stat per listed folder; nothing is listed again until asked.
  bool Refresh() override;
  // The links refused so far, each once, naming the link and its target.
  std::vector<std::string> Warnings() const override;
  // The host path of a path of this file system.
  std::filesystem::path HostPath(std::string_view path) const;
  const std::filesystem::path& Folder() const { return folder_; }

 private:
  struct Entry {
    std::string name;
    unsigned char type;  // DT_* of the listing; DT_UNKNOWN is asked with lstat
  };
  struct Listing {
    std::int64_t modified = 0;
    std::uint64_t identity = 0;
    bool exists = false;
    std::vector<Entry> entries;  // by name, bytewise
  };
  // The listing of a stored folder path, made at its first use; called with mutex_ held.
  const Listing& ListingOf(const std::string& folder) const;
  // The stored name of a child matched without regard to case; called with mutex_ held.
  const Entry* FindChild(const std::string& folder, std::string_view name) const;
  void Warn(std::string text) const;

  std::filesystem::path folder_;
  std::filesystem::path realFolder_;  // the folder with the host's links resolved (absolute targets)
  int rootDescriptor_ = -1;
  bool followLinksOut_ = false;
  mutable std::mutex mutex_;
  mutable std::map<std::string, Listing> listings_;
  mutable std::vector<std::string> warnings_;
  mutable std::set<std::string> warned_;
};

// Whether machines made from host folders from now on follow links that lead out of their
// folder (off unless set; `evtkit --follow-links`).
EVTKIT_INTERNAL void SetFollowLinksOutOfMachines(bool follow);
EVTKIT_INTERNAL bool FollowLinksOutOfMachines();

}  // namespace evtkit::win32
