#include "messages/log_key_table.h"

#include "messages/machine_messages.h"
#include "records/evt_struct.h"

const char* const kEventLogKeyPath = "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\EventLog";

LogKeyTable& LogKeys() { return LocalMachineMessages().logKeys; }

void FillLogKeys(MachineMessages& tables) {
  if (tables.logKeysFilled.load(std::memory_order_acquire)) return;
  std::lock_guard guard(tables.fillLock);
  if (tables.logKeysFilled.load(std::memory_order_relaxed)) return;
  CRegistryKey eventLog;
  if (eventLog.Open(kEventLogKeyPath)) {
    CString name;
    std::uint32_t index = 0;
    while (eventLog.EnumSubkey(name, index)) {
      auto* key = new CRegistryKey;
      if (key->Open(CString(kEventLogKeyPath) + "\\" + name))
        tables.logKeys.Add(key);
      else
        delete key;
    }
    eventLog.Close();
  }
  tables.logKeysFilled.store(true, std::memory_order_release);
}

void LoadLogKeys() { FillLogKeys(LocalMachineMessages()); }
