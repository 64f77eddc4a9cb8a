/*
 * Serves a host folder as a machine's file system, opening everything relative to one descriptor
 * of that folder. Resolve walks the components over cached folder listings, replaces links by
 * their targets and returns a stored path; Status, List and Open take such a path and do not fold
 * case themselves. The mutex guards the listings and the warnings, while the root descriptor and
 * the link setting stay as the constructor left them. Refresh drops outdated listings, and the
 * next lookup reads those folders again.
 */
#include "machine/host_folder_file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>

#include "machine/file_system_path.h"
#include "support/host_file.h"
#include "support/hash_mix.h"
#include "support/text_case.h"

namespace evtkit::win32 {
namespace {

// Links followed in one lookup before it is taken for a loop (the host's own bound is 40).
constexpr int kMaxLinks = 40;

// The process-wide default, read once by the one-argument constructor; a later change does not
// reach file systems that already exist.
std::atomic<bool> g_followLinksOut{false};


// Whole seconds scaled to nanoseconds plus the remainder: 2 s and 5 ns give 2000000005.
std::int64_t ModifiedOf(const struct stat& status) {
  return static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
}

// Device and inode are mixed together because an inode number is unique only within its device.
std::uint64_t IdentityOf(const struct stat& status) {
  return support::HashMix(support::HashMix(0, static_cast<std::uint64_t>(status.st_dev)),
                          static_cast<std::uint64_t>(status.st_ino));
}

// A link that was not followed is neither a regular file nor a folder, so it comes out as Other.
FileKind KindOf(mode_t mode) {
  if (S_ISREG(mode)) return FileKind::File;
  if (S_ISDIR(mode)) return FileKind::Folder;
  return FileKind::Other;
}

// Whether `path` lies at or below `base` (both absolute and lexically normal), and the
// components below it.
std::optional<std::vector<std::string>> Below(const std::filesystem::path& path, const std::filesystem::path& base) {
  if (base.empty()) return std::nullopt;
  auto p = path.begin();
  for (auto b = base.begin(); b != base.end(); ++b, ++p) {
    if (b->empty()) continue;  // the trailing "" of "a/b/"
    // Whole components are compared, not characters: "/data/disk2" is not below "/data/disk",
    // while "/data/disk/Windows" is and leaves "Windows".
    if (p == path.end() || *p != *b) return std::nullopt;
  }
  std::vector<std::string> below;
  for (; p != path.end(); ++p)
    if (!p->empty()) below.push_back(p->string());
  return below;
}

// Opens a stored path below `root` one component at a time, each folder with O_NOFOLLOW (a
// link anywhere in it fails the open), the last with `lastFlags`. -1 with errno on failure.
int OpenBelow(int root, std::string_view path, int lastFlags, bool followLinks) {
  const int nofollow = followLinks ? 0 : O_NOFOLLOW;
  std::vector<std::string> parts = SplitFilePath(path);
  // Opening "." gives the caller a descriptor of its own, which it can close without losing the
  // root.
  if (parts.empty()) return ::openat(root, ".", lastFlags | O_CLOEXEC);
  int current = root;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const bool last = i + 1 == parts.size();
    // The folders on the way need only O_PATH, which asks for no read permission on them. With
    // O_NOFOLLOW, a link in their place fails with ENOTDIR because of O_DIRECTORY; a link as the
    // last component of a plain read fails with ELOOP.
    const int flags = last ? lastFlags | nofollow | O_CLOEXEC : O_PATH | O_DIRECTORY | nofollow | O_CLOEXEC;
    const int next = ::openat(current, parts[i].c_str(), flags);
    // Saved at once, because the close below may overwrite errno, which the callers read.
    const int cause = errno;
    // The root belongs to the caller and stays open; each folder opened on the way is closed once
    // the next open was tried.
    if (current != root) ::close(current);
    if (next < 0) {
      errno = cause;
      return -1;
    }
    current = next;
  }
  return current;
}

}  // namespace

std::unique_ptr<RandomAccessFile> OpenHostFile(const std::string& hostPath, std::string* problem) {
  return OpenHostPath(hostPath, problem);
}

// Relaxed order is enough: the flag stands alone and publishes no other data.
void SetFollowLinksOutOfMachines(bool follow) { g_followLinksOut.store(follow, std::memory_order_relaxed); }
bool FollowLinksOutOfMachines() { return g_followLinksOut.load(std::memory_order_relaxed); }

HostFolderFileSystem::HostFolderFileSystem(std::filesystem::path folder)
    : HostFolderFileSystem(std::move(folder), FollowLinksOutOfMachines()) {}

HostFolderFileSystem::HostFolderFileSystem(std::filesystem::path folder, bool followLinksOut)
    : folder_(std::move(folder)), followLinksOut_(followLinksOut) {
  // The root descriptor stays -1, on which Resolve finds nothing, Status says Missing, List is
  // empty and Open fails.
  if (folder_.empty()) return;  // the machine without files
  rootDescriptor_ = ::open(folder_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  std::error_code error;
  realFolder_ = std::filesystem::weakly_canonical(folder_, error);
  // Below takes an empty base as "not below", so absolute link targets are then compared with the
  // folder as given only.
  if (error) realFolder_.clear();
}

HostFolderFileSystem::~HostFolderFileSystem() {
  if (rootDescriptor_ >= 0) ::close(rootDescriptor_);
}

// A folder that cannot be opened is cached too, with exists false and no entries, so that Refresh
// can notice when it appears. The reference returned points into a std::map node: other insertions
// leave it valid, but Refresh may erase it, so it must not be used after mutex_ is released.
const HostFolderFileSystem::Listing& HostFolderFileSystem::ListingOf(const std::string& folder) const {
  auto found = listings_.find(folder);
  if (found != listings_.end()) return found->second;
  Listing listing;
  const int descriptor = rootDescriptor_ < 0 ? -1
                                             : OpenBelow(rootDescriptor_, folder, O_RDONLY | O_DIRECTORY,
                                                         followLinksOut_);
  if (descriptor >= 0) {
    struct stat status {};
    // Taken before the names are read: a change made during the reading then leaves an older time
    // in the listing, and Refresh can see the difference.
    if (::fstat(descriptor, &status) == 0) {
      listing.exists = true;
      listing.modified = ModifiedOf(status);
      listing.identity = IdentityOf(status);
    }
    // On success the directory stream owns the descriptor and closedir closes it; only when
    // fdopendir fails is it closed here.
    if (DIR* directory = ::fdopendir(descriptor)) {
      while (const dirent* entry = ::readdir(directory)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        listing.entries.push_back(Entry{std::string(name), entry->d_type});
      }
      ::closedir(directory);
    } else {
      ::close(descriptor);
    }
    // readdir gives no useful order. FindChild's binary search and the stable order of List both
    // rest on this sort.
    std::sort(listing.entries.begin(), listing.entries.end(),
              [](const Entry& a, const Entry& b) { return a.name < b.name; });
  }
  return listings_.emplace(folder, std::move(listing)).first->second;
}

const HostFolderFileSystem::Entry* HostFolderFileSystem::FindChild(const std::string& folder,
                                                                   std::string_view name) const {
  const Listing& listing = ListingOf(folder);
  // The exact spelling is found by binary search; only a miss pays for the pass over all entries.
  // With "Logs" and "logs" both stored, "logs" finds itself, while "LOGS" finds "Logs", since
  // capitals sort first.
  auto exact = std::lower_bound(listing.entries.begin(), listing.entries.end(), name,
                                [](const Entry& entry, std::string_view key) { return entry.name < key; });
  if (exact != listing.entries.end() && exact->name == name) return &*exact;
  // Several spellings of one name (possible on a case-sensitive copy): the first in order.
  for (const Entry& entry : listing.entries)
    if (EqualsNoCase(entry.name, name)) return &entry;
  return nullptr;
}

void HostFolderFileSystem::Warn(std::string text) const {
  // The set remembers each text already reported, and the vector keeps them in the order they
  // arose. Callers hold mutex_.
  if (warned_.insert(text).second) warnings_.push_back(std::move(text));
}

std::optional<std::string> HostFolderFileSystem::Resolve(const std::vector<std::string>& components) const {
  if (rootDescriptor_ < 0) return std::nullopt;
  // Each component must be one plain name. A "/" would smuggle in several, ".." would climb, and a
  // NUL would cut the name short when it is passed on as a C string.
  for (const auto& component : components)
    if (component.empty() || component == "." || component == ".." || component.find('/') != std::string::npos ||
        component.find('\0') != std::string::npos)
      return std::nullopt;
  // Held for the whole walk, because `child` below points into a cached listing.
  std::lock_guard lock(mutex_);
  std::vector<std::string> current;  // stored names, each a folder that is no link
  std::deque<std::string> pending(components.begin(), components.end());
  int linksFollowed = 0;
  while (!pending.empty()) {
    const std::string name = std::move(pending.front());
    pending.pop_front();
    const std::string parent = JoinFilePath(current);
    // When the parent turns out to be a file, its listing cannot be opened and is empty, so
    // nothing is found below it.
    const Entry* child = FindChild(parent, name);
    if (!child) return std::nullopt;
    const std::string stored = JoinFilePath(parent, child->name);
    unsigned char type = child->type;
    // Some file systems do not report a type while listing. Only link or no link matters here, so
    // everything that is neither link nor folder may pass as DT_REG.
    if (type == DT_UNKNOWN) {
      struct stat status {};
      const int parentDescriptor = OpenBelow(rootDescriptor_, parent, O_PATH | O_DIRECTORY, followLinksOut_);
      if (parentDescriptor < 0) return std::nullopt;
      const int statResult = ::fstatat(parentDescriptor, child->name.c_str(), &status, AT_SYMLINK_NOFOLLOW);
      ::close(parentDescriptor);
      if (statResult != 0) return std::nullopt;
      type = S_ISLNK(status.st_mode) ? DT_LNK : S_ISDIR(status.st_mode) ? DT_DIR : DT_REG;
    }
    if (type != DT_LNK) {
      current.push_back(child->name);
      continue;
    }
    // A link: its target, taken apart, replaces it in what is left to look up.
    std::string target(4096, '\0');
    const int parentDescriptor = OpenBelow(rootDescriptor_, parent, O_PATH | O_DIRECTORY, followLinksOut_);
    const ssize_t length =
        parentDescriptor < 0 ? -1 : ::readlinkat(parentDescriptor, child->name.c_str(), target.data(), target.size());
    if (parentDescriptor >= 0) ::close(parentDescriptor);
    // readlinkat cuts a long target without saying so. A result that fills the buffer may be such
    // a cut, so 4095 bytes is the longest target accepted.
    if (length < 0 || static_cast<std::size_t>(length) >= target.size()) return std::nullopt;
    target.resize(static_cast<std::size_t>(length));
    // The count runs over the whole lookup, not per component: 40 links are followed, and the next
    // one ends it. Without this bound, two links that name each other would keep `pending` filled
    // forever.
    if (++linksFollowed > kMaxLinks) {
      Warn("symbolic link " + DisplayName(stored) + " (to " + target + "): more than " + std::to_string(kMaxLinks) +
           " links in one lookup, a loop; it is not followed");
      return std::nullopt;
    }
    std::optional<std::vector<std::string>> inside;
    const std::filesystem::path targetPath(target);
    // An absolute target is a host path. It is tried against the folder with the host's links
    // resolved, then against the folder as given, since the link may have been written with either
    // spelling. For the folder /data/disk, the target /data/disk/Windows becomes "Windows".
    if (targetPath.is_absolute()) {
      const std::filesystem::path normal = targetPath.lexically_normal();
      std::error_code error;
      const std::filesystem::path given = std::filesystem::absolute(folder_, error).lexically_normal();
      inside = Below(normal, realFolder_);
      if (!inside && !error) inside = Below(normal, given);
    } else {
      // A relative target starts at the folder that holds the link: from Users, "../Windows/Logs"
      // drops "Users" and gives Windows, Logs.
      std::vector<std::string> joined = current;
      bool above = false;
      for (const auto& part : SplitFilePath(target)) {
        if (part == ".") continue;
        if (part == "..") {
          // Climbing above the root counts as leaving at once, even if the rest of the target
          // would lead back into the folder.
          if (joined.empty()) above = true;
          if (above) break;
          joined.pop_back();
          continue;
        }
        joined.push_back(part);
      }
      if (!above) inside = std::move(joined);
    }
    if (!inside) {
      if (followLinksOut_) {
        // The link's own name stays in the path, and OpenBelow, called without O_NOFOLLOW, then
        // passes through it.
        current.push_back(child->name);  // the host follows it
        continue;
      }
      Warn("symbolic link " + DisplayName(stored) + " leads to " + target + ", outside the machine folder " +
           folder_.string() + "; it is not followed");
      return std::nullopt;
    }
    // Pushed from last to first, so they end up in order before what was still pending. The walk
    // restarts at the root, because `inside` counts from there and its components may be links
    // themselves. If "Docs" links to "Users" and "Public" is pending, the queue becomes Users,
    // Public.
    for (auto part = inside->rbegin(); part != inside->rend(); ++part) pending.push_front(*part);
    current.clear();
  }
  return JoinFilePath(current);
}

// Asks the disk each time and uses no listing, so it needs no lock.
FileStatus HostFolderFileSystem::Status(std::string_view path) const {
  FileStatus result;
  if (rootDescriptor_ < 0) return result;
  struct stat status {};
  std::vector<std::string> parts = SplitFilePath(path);
  if (parts.empty()) {
    if (::fstat(rootDescriptor_, &status) != 0) return result;
  } else {
    // Only the parent folder is opened and the last name is asked through it, so a file that may
    // not be read still has a status.
    const std::string leaf = parts.back();
    parts.pop_back();
    const int parent = OpenBelow(rootDescriptor_, JoinFilePath(parts), O_PATH | O_DIRECTORY, followLinksOut_);
    if (parent < 0) return result;
    const int statResult = ::fstatat(parent, leaf.c_str(), &status, followLinksOut_ ? 0 : AT_SYMLINK_NOFOLLOW);
    ::close(parent);
    if (statResult != 0) return result;
  }
  result.kind = KindOf(status.st_mode);
  result.size = status.st_size > 0 ? static_cast<std::uint64_t>(status.st_size) : 0;
  result.modified = ModifiedOf(status);
  result.identity = IdentityOf(status);
  return result;
}

std::vector<FolderEntry> HostFolderFileSystem::List(std::string_view folder) const {
  std::vector<Entry> entries;
  {
    // The entries are copied and the lock released before the loop, because Resolve takes the same
    // mutex, which is not recursive; holding it here would deadlock.
    std::lock_guard lock(mutex_);
    entries = ListingOf(std::string(folder)).entries;
  }
  std::vector<FolderEntry> result;
  result.reserve(entries.size());
  for (const Entry& entry : entries) {
    // Pipes, sockets and devices keep this kind.
    FolderEntry listed{entry.name, FileKind::Other};
    if (entry.type == DT_REG)
      listed.kind = FileKind::File;
    else if (entry.type == DT_DIR)
      listed.kind = FileKind::Folder;
    else if (entry.type == DT_LNK || entry.type == DT_UNKNOWN) {
      // What a link leads to, when it stays inside (or may be followed out).
      auto resolved = Resolve(SplitFilePath(JoinFilePath(std::string(folder), entry.name)));
      // Because Resolve does the work, listing a folder can also add warnings about links in it
      // that lead outside.
      listed.kind = resolved ? Status(*resolved).kind : FileKind::Other;
    }
    result.push_back(std::move(listed));
  }
  return result;
}

std::unique_ptr<RandomAccessFile> HostFolderFileSystem::Open(std::string_view path, std::string* problem) const {
  auto fail = [&](const std::string& why) -> std::unique_ptr<RandomAccessFile> {
    if (problem) *problem = why;
    return nullptr;
  };
  // The root is a folder and cannot be opened as a file.
  if (rootDescriptor_ < 0 || SplitFilePath(path).empty()) return fail("no such file");
  // O_NONBLOCK: a FIFO put in the folder does not hang the open (it is then refused as no file).
  const int descriptor = OpenBelow(rootDescriptor_, path, O_RDONLY | O_NONBLOCK, followLinksOut_);
  if (descriptor < 0) {
    const int cause = errno;
    if (cause == ENOENT) return fail("no such file");
    if (cause == ELOOP || cause == ENOTDIR)
      return fail("a symbolic link stands where the machine's file was found; it is not followed");
    return fail(std::strerror(cause));
  }
  return HostFileOfDescriptor(descriptor, DisplayName(path), problem);
}

std::string HostFolderFileSystem::DisplayName(std::string_view path) const { return HostPath(path).string(); }

std::string HostFolderFileSystem::Description() const { return folder_.string(); }

std::filesystem::path HostFolderFileSystem::HostPath(std::string_view path) const {
  // Appending an empty path would leave a trailing separator on the folder's name.
  return path.empty() ? folder_ : folder_ / std::string(path);
}

bool HostFolderFileSystem::Refresh() {
  std::lock_guard lock(mutex_);
  bool changed = false;
  // A folder's time changes when a name in it is added, removed or renamed, not when a file in it
  // is written to, so new file contents alone do not count as a change here.
  for (auto it = listings_.begin(); it != listings_.end();) {
    struct stat status {};
    const int descriptor =
        rootDescriptor_ < 0 ? -1 : OpenBelow(rootDescriptor_, it->first, O_PATH | O_DIRECTORY, followLinksOut_);
    const bool exists = descriptor >= 0 && ::fstat(descriptor, &status) == 0;
    if (descriptor >= 0) ::close(descriptor);
    const Listing& listing = it->second;
    // A folder that was absent when listed and exists now counts as changed, as does one that is
    // gone.
    if (exists != listing.exists ||
        (exists && (ModifiedOf(status) != listing.modified || IdentityOf(status) != listing.identity))) {
      it = listings_.erase(it);
      changed = true;
    } else {
      ++it;
    }
  }
  return changed;
}

std::vector<std::string> HostFolderFileSystem::Warnings() const {
  // The copy is made under the lock, since a Resolve in another thread may be adding a warning.
  std::lock_guard lock(mutex_);
  return warnings_;
}

}  // namespace evtkit::win32
