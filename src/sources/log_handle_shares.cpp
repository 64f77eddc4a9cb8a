#include "sources/log_handle_shares.h"

#include <mutex>
#include <unordered_map>

#include "win32/advapi32/eventlog.h"

namespace evtkit::sources {
namespace {
std::unordered_map<HANDLE, int>& Holders() {
  static auto* holders = new std::unordered_map<HANDLE, int>;  // outlives every source
  return *holders;
}
// Sources on several threads open and close logs at once (once per open, never per record).
std::mutex& HoldersLock() {
  static auto* lock = new std::mutex;
  return *lock;
}
}  // namespace

void HoldNewHandle(HANDLE handle) {
  if (!handle) return;
  std::lock_guard guard(HoldersLock());
  Holders()[handle] = 1;
}

void ShareHandle(HANDLE handle) {
  if (!handle) return;
  std::lock_guard guard(HoldersLock());
  ++Holders()[handle];
}

void ReleaseHandle(HANDLE handle) {
  if (!handle) return;
  {
    std::lock_guard guard(HoldersLock());
    auto found = Holders().find(handle);
    if (found == Holders().end() || --found->second != 0) return;
    Holders().erase(found);
  }
  CloseEventLog(handle);
}

}  // namespace evtkit::sources
