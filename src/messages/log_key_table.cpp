#include "messages/log_key_table.h"

#include <atomic>
#include <memory>

#include "machine/machine.h"
#include "messages/machine_messages.h"
#include "records/evt_struct.h"

const char* const kEventLogKeyPath = "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\EventLog";

LogKeyTable& LogKeys() { return LocalMachineMessages().logKeys; }

void FillLogKeysNow(MachineMessages& tables) {
  std::lock_guard guard(tables.fillLock);
  if (tables.logKeysFilled.load(std::memory_order_relaxed)) return;
  CRegistryKey eventLog;
  try {
    if (eventLog.Open(kEventLogKeyPath)) {
      CString name;
      std::uint32_t index = 0;
      while (eventLog.EnumSubkey(name, index)) {
        std::unique_ptr<CRegistryKey> key(new CRegistryKey);
        if (!key->Open(CString(kEventLogKeyPath) + "\\" + name)) continue;
        tables.logKeys.Add(key.get());
        key.release();
      }
      eventLog.Close();
    }
  } catch (...) {
    // A fill that fails (memory) leaves the table empty, for the next one to fill it whole.
    for (int i = 0; i < tables.logKeys.GetSize(); ++i) delete tables.logKeys[i];
    tables.logKeys.RemoveAll();
    throw;
  }
  tables.logKeysFilled.store(true, std::memory_order_release);
}

namespace {
// The machine whose table the last call of LoadLogKeys found filled: every record made asks,
// and on one machine only the first call has anything to do.
std::atomic<const evtkit::win32::Machine*> g_filledFor{nullptr};
}  // namespace

void LoadLogKeys() {
  const evtkit::win32::Machine* local = &evtkit::win32::LocalMachine();
  if (g_filledFor.load(std::memory_order_acquire) == local) return;
  MachineMessages& tables = LocalMachineMessages();
  FillLogKeys(tables);
  g_filledFor.store(&tables.machine, std::memory_order_release);
}
