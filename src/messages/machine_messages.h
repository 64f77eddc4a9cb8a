#pragma once
// What message rendering keeps of each machine it renders on: the machine's log key table, its
// message module cache and the rendering plans of its sources. Rendering uses the local
// machine's; a host that switches the local machine, or reads several machines in turn, finds
// each machine's own as it left them (the modules of a machine are loaded once for it). Made at
// the first use for a machine and kept while the library is loaded; machines live as long.
// The plans follow their machine's generation (MachineGeneration); the log key table, as on a
// single machine, is filled once and never refreshed.
#include <atomic>
#include <mutex>

#include "messages/log_key_table.h"
#include "messages/message_module_cache.h"
#include "messages/source_plans.h"

namespace evtkit::win32 {
class Machine;
}

struct EVTKIT_INTERNAL MachineMessages {
  explicit MachineMessages(const evtkit::win32::Machine& owner) : machine(owner), modules(10, &owner) {}
  // Deletes the table's key objects, which closes their keys.
  ~MachineMessages();
  MachineMessages(const MachineMessages&) = delete;
  MachineMessages& operator=(const MachineMessages&) = delete;

  const evtkit::win32::Machine& machine;
  LogKeyTable logKeys;
  std::atomic<bool> logKeysFilled{false};
  std::mutex fillLock;  // held while the table is filled
  MessageModuleCache modules;
  SourcePlans plans;
};

// The tables of the local machine, made at its first use.
EVTKIT_INTERNAL MachineMessages& LocalMachineMessages();

// Fills the log key table of the tables on the first call for them; later calls leave it as
// it is. Their machine must be the local machine (the keys open below its HKEY_LOCAL_MACHINE).
// (Inline: every rendering asks, and only the first call for a machine has anything to do.)
EVTKIT_INTERNAL void FillLogKeysNow(MachineMessages& tables);
inline void FillLogKeys(MachineMessages& tables) {
  if (!tables.logKeysFilled.load(std::memory_order_acquire)) FillLogKeysNow(tables);
}
