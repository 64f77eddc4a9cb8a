#include "messages/log_key_table.h"

#include "records/evt_struct.h"

const char* const kEventLogKeyPath = "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\EventLog";

namespace {
// Owns the table's key objects; destroyed with the library, after which the registry service
// (constructed before it, on first use) still serves their closing.
struct OwnedLogKeys {
  LogKeyTable table;
  bool filled = false;
  ~OwnedLogKeys() {
    for (int i = 0; i < table.GetSize(); ++i) delete table.GetAt(i);
  }
};

OwnedLogKeys& Owned() {
  static OwnedLogKeys keys;
  return keys;
}
}  // namespace

LogKeyTable& LogKeys() { return Owned().table; }

void LoadLogKeys() {
  OwnedLogKeys& owned = Owned();
  if (owned.filled) return;
  owned.filled = true;
  CRegistryKey eventLog;
  if (!eventLog.Open(kEventLogKeyPath)) return;
  CString name;
  std::uint32_t index = 0;
  while (eventLog.EnumSubkey(name, index)) {
    auto* key = new CRegistryKey;
    if (key->Open(CString(kEventLogKeyPath) + "\\" + name))
      owned.table.Add(key);
    else
      delete key;
  }
  eventLog.Close();
}
