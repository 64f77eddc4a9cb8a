#include "sources/log_handle_shares.h"

#include <unordered_map>

#include "win32/advapi32/eventlog.h"

namespace evtkit::sources {
namespace {
std::unordered_map<HANDLE, int>& Holders() {
  static auto* holders = new std::unordered_map<HANDLE, int>;  // outlives every source
  return *holders;
}
}  // namespace

void HoldNewHandle(HANDLE handle) {
  if (handle) Holders()[handle] = 1;
}

void ShareHandle(HANDLE handle) {
  if (handle) ++Holders()[handle];
}

void ReleaseHandle(HANDLE handle) {
  if (!handle) return;
  auto found = Holders().find(handle);
  if (found == Holders().end()) return;
  if (--found->second == 0) {
    Holders().erase(found);
    CloseEventLog(handle);
  }
}

}  // namespace evtkit::sources
