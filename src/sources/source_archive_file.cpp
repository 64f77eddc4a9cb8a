#include "sources/source_archive_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>

#include "classlib/carchive.h"
#include "classlib/cfile.h"

namespace evtkit::sources {
namespace {

mode_t CurrentUmask() {
  mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

// The scratch files that saves are writing, for the signal handler: fixed buffers, since a
// handler may touch nothing that allocates, one slot per save under way.
constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr std::size_t kSlots = 16;
enum SlotState : int { kFree = 0, kFilling = 1, kSet = 2 };
char g_slotPath[kSlots][PATH_MAX + 16];
std::atomic<int> g_slotState[kSlots];
std::atomic<bool> g_slotInterrupted[kSlots];
// The handlers that were there before the first save under way; restored after the last.
std::mutex g_handlersMutex;
std::size_t g_savesUnderWay = 0;
struct sigaction g_previous[std::size(kCleanupSignals)];
bool g_installed[std::size(kCleanupSignals)];

extern "C" void RemoveScratchFiles(int signalNumber, siginfo_t* info, void* context) {
  for (std::size_t slot = 0; slot < kSlots; ++slot) {
    if (g_slotState[slot].load() != kSet) continue;
    ::unlink(g_slotPath[slot]);
    g_slotInterrupted[slot].store(true);
  }
  for (std::size_t i = 0; i < std::size(kCleanupSignals); ++i) {
    if (kCleanupSignals[i] != signalNumber) continue;
    const struct sigaction& previous = g_previous[i];
    if (previous.sa_flags & SA_SIGINFO) {
      if (previous.sa_sigaction) previous.sa_sigaction(signalNumber, info, context);
      return;
    }
    if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
      previous.sa_handler(signalNumber);  // the program's own handler: the save then fails
      return;
    }
  }
  // End the process as the signal would have: its default action, raised again.
  ::signal(signalNumber, SIG_DFL);
  ::raise(signalNumber);
}

// Removes the scratch file when SIGINT, SIGTERM or SIGHUP arrive while it exists, then lets the
// signal do what it did before: end the process, or reach the program's own handler (the save
// then fails as interrupted). A signal that the process ignores stays ignored. The earlier
// handlers come back when the last save under way ends.
class ScratchFileGuard {
 public:
  explicit ScratchFileGuard(const std::string& path) {
    if (path.size() >= sizeof g_slotPath[0]) return;
    for (std::size_t i = 0; i < kSlots && slot_ == kSlots; ++i) {
      int expected = kFree;
      if (g_slotState[i].compare_exchange_strong(expected, kFilling)) slot_ = i;
    }
    if (slot_ == kSlots) return;  // more saves at once than slots: this one is not guarded
    std::memcpy(g_slotPath[slot_], path.c_str(), path.size() + 1);
    g_slotInterrupted[slot_].store(false);
    g_slotState[slot_].store(kSet);
    std::lock_guard<std::mutex> lock(g_handlersMutex);
    if (g_savesUnderWay++ > 0) return;
    struct sigaction action {};
    action.sa_sigaction = RemoveScratchFiles;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < std::size(kCleanupSignals); ++i) {
      g_installed[i] = false;
      if (::sigaction(kCleanupSignals[i], nullptr, &g_previous[i]) != 0) continue;
      if (!(g_previous[i].sa_flags & SA_SIGINFO) && g_previous[i].sa_handler == SIG_IGN) continue;
      g_installed[i] = ::sigaction(kCleanupSignals[i], &action, nullptr) == 0;
    }
  }
  ~ScratchFileGuard() {
    if (slot_ == kSlots) return;
    g_slotState[slot_].store(kFree);
    std::lock_guard<std::mutex> lock(g_handlersMutex);
    if (--g_savesUnderWay > 0) return;
    for (std::size_t i = 0; i < std::size(kCleanupSignals); ++i)
      if (g_installed[i]) ::sigaction(kCleanupSignals[i], &g_previous[i], nullptr);
  }
  ScratchFileGuard(const ScratchFileGuard&) = delete;
  ScratchFileGuard& operator=(const ScratchFileGuard&) = delete;

  // Whether a signal removed the scratch file.
  bool Interrupted() const { return slot_ != kSlots && g_slotInterrupted[slot_].load(); }

 private:
  std::size_t slot_ = kSlots;
};

const char* KindOfFile(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

// The file a save replaces: the path itself, or the regular file a symbolic link at it leads
// to. Nothing, with why in `problem`, when the path holds something else. `mode` gets the
// permissions of the file replaced, or those a new file would get.
std::optional<std::string> SaveTarget(const std::string& path, mode_t& mode, std::string& problem) {
  mode = 0666 & ~CurrentUmask();
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) {
    if (errno == ENOENT) return path;  // a new file
    problem = path + ": " + std::strerror(errno);
    return std::nullopt;
  }
  std::string target = path;
  if (S_ISLNK(status.st_mode)) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved) {
      problem = path + ": a symbolic link that leads to no file (" + std::strerror(errno) + "); nothing was written";
      return std::nullopt;
    }
    target = resolved;
    std::free(resolved);
    if (::stat(target.c_str(), &status) != 0) {
      problem = path + ": " + std::strerror(errno);
      return std::nullopt;
    }
  }
  if (!S_ISREG(status.st_mode)) {
    problem = path + (target != path ? " (a symbolic link to " + target + ")" : std::string()) + ": " +
              KindOfFile(status.st_mode) + ", not a regular file; nothing was written";
    return std::nullopt;
  }
  mode = status.st_mode & 07777;
  return target;
}

// Syncs the folder that holds `file`, so that a rename into it survives a crash.
void SyncFolderOf(const std::string& file) {
  std::size_t slash = file.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : file.substr(0, slash);
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

void WriteObject(CFile& file, CEvtSrc& source) {
  CArchive archive(&file, CArchive::store);
  archive << static_cast<const CObject*>(&source);
  archive.Close();
}

std::unique_ptr<CEvtSrc> ReadObject(CFile& file, const std::string& name, std::string& problem,
                                    std::vector<std::string>& warnings) {
  try {
    CArchive archive(&file, CArchive::load);
    std::unique_ptr<CObject> object(archive.ReadObject(RUNTIME_CLASS(CEvtSrc)));
    if (!object) {
      problem = name + ": offset 0: the archive holds a null object, not a source";
      return nullptr;
    }
    if (std::uint64_t rest = archive.GetBytesRemaining(); rest > 0)
      warnings.push_back(std::to_string(rest) + " bytes after the source (offset " +
                         std::to_string(archive.GetOffset()) + ") were not read");
    return std::unique_ptr<CEvtSrc>(static_cast<CEvtSrc*>(object.release()));
  } catch (CArchiveException* e) {
    const std::string reason = e->GetErrorMessage().str();
    const bool named = !e->m_strFileName.IsEmpty();
    e->Delete();
    problem = named ? reason : name + ": " + reason;
  } catch (CException* e) {
    problem = e->GetErrorMessage().str();
    e->Delete();
  }
  return nullptr;
}

}  // namespace

bool WriteSourceArchive(CEvtSrc& source, const std::string& path, std::string& problem,
                        const std::function<void(const std::string& scratch)>& scratchMade) {
  mode_t mode = 0;
  const auto target = SaveTarget(path, mode, problem);
  if (!target) return false;
  std::string scratch = *target + ".XXXXXX";
  // Signals wait while the scratch file is made and the guard set up, so that none finds a
  // file that the guard does not know of.
  sigset_t cleanupSignals, previousMask;
  sigemptyset(&cleanupSignals);
  for (int signalNumber : kCleanupSignals) sigaddset(&cleanupSignals, signalNumber);
  ::pthread_sigmask(SIG_BLOCK, &cleanupSignals, &previousMask);
  int fd = ::mkstemp(scratch.data());
  if (fd < 0) {
    const int error = errno;
    ::pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
    problem = path + ": cannot create a scratch file beside " + (*target == path ? "it" : *target) + ": " +
              std::strerror(error);
    return false;
  }
  ScratchFileGuard guard(scratch);
  ::pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
  // mkstemp makes the file private; the archive gets the permissions of the file it replaces,
  // or those a new file would get.
  ::fchmod(fd, mode);
  ::close(fd);
  try {
    if (scratchMade) scratchMade(scratch);
    CFile file(scratch.c_str(), CFile::modeWrite);
    WriteObject(file, source);
    file.Flush();
    file.Close();
    if (guard.Interrupted()) {
      problem = path + ": interrupted by a signal; the scratch file is removed and nothing was replaced";
      return false;
    }
    CFile::Rename(scratch.c_str(), target->c_str());
    SyncFolderOf(*target);
    return true;
  } catch (CException* e) {
    // A signal that removed the scratch file makes the writing fail: that is the reason given.
    problem = guard.Interrupted() ? path + ": interrupted by a signal; the scratch file is removed and nothing was replaced"
                                  : path + ": " + e->GetErrorMessage().str();
    e->Delete();
    std::remove(scratch.c_str());
    return false;
  }
}

bool SourceArchiveBytes(CEvtSrc& source, std::vector<BYTE>& bytes, std::string& problem) {
  try {
    CMemFile file;
    WriteObject(file, source);
    bytes = file.Detach();
    return true;
  } catch (CException* e) {
    problem = e->GetErrorMessage().str();
    e->Delete();
    return false;
  }
}

std::unique_ptr<CEvtSrc> ReadSourceArchive(const std::string& path, std::string& problem,
                                           std::vector<std::string>& warnings) {
  try {
    CFile file(path.c_str(), CFile::modeRead);
    return ReadObject(file, path, problem, warnings);
  } catch (CException* e) {
    problem = e->GetErrorMessage().str();
    e->Delete();
  }
  return nullptr;
}

std::unique_ptr<CEvtSrc> ReadSourceArchiveBytes(const std::vector<BYTE>& bytes, const std::string& name,
                                                std::string& problem, std::vector<std::string>& warnings) {
  if (bytes.size() > UINT_MAX) {
    problem = name + ": " + std::to_string(bytes.size()) + " bytes, more than an archive can hold";
    return nullptr;
  }
  try {
    CMemFile file(bytes.data(), static_cast<UINT>(bytes.size()));
    return ReadObject(file, name, problem, warnings);
  } catch (CException* e) {
    problem = e->GetErrorMessage().str();
    e->Delete();
  }
  return nullptr;
}

}  // namespace evtkit::sources
