#include "messages/machine_messages.h"

#include <map>
#include <memory>
#include <vector>

#include "machine/machine.h"

namespace {

// The tables of every machine rendered on, destroyed with the library (after which the
// registry service, constructed before them on first use, still serves the closing of their
// keys). The machine last asked for is read without the lock: a rendering asks once per record.
struct AllMachineMessages {
  std::mutex lock;
  std::map<const evtkit::win32::Machine*, std::unique_ptr<MachineMessages>> byMachine;
  std::atomic<MachineMessages*> last{nullptr};
};

AllMachineMessages& All() {
  static AllMachineMessages all;
  return all;
}

}  // namespace

MachineMessages::MachineMessages(const evtkit::win32::Machine& owner)
    : machine(owner), modules(10, &owner), serial_([] {
        static std::atomic<std::uint64_t> last{0};
        return last.fetch_add(1, std::memory_order_relaxed) + 1;
      }()) {}

SourcePlans& MachineMessages::Plans() {
  struct Shard {
    std::uint64_t tables = 0;
    std::unique_ptr<SourcePlans> plans;
  };
  // A thread renders on one machine at a time as a rule: the shard it used last is checked first.
  thread_local std::vector<Shard> shards;
  thread_local std::size_t last = 0;
  if (last < shards.size() && shards[last].tables == serial_) return *shards[last].plans;
  for (std::size_t i = 0; i < shards.size(); ++i)
    if (shards[i].tables == serial_) return *shards[last = i].plans;
  shards.push_back(Shard{serial_, std::make_unique<SourcePlans>()});
  last = shards.size() - 1;
  return *shards[last].plans;
}

MachineMessages::~MachineMessages() {
  for (int i = 0; i < logKeys.GetSize(); ++i) delete logKeys.GetAt(i);
}

MachineMessages& LocalMachineMessages() {
  const evtkit::win32::Machine& machine = evtkit::win32::LocalMachine();
  AllMachineMessages& all = All();
  MachineMessages* last = all.last.load(std::memory_order_acquire);
  if (last && &last->machine == &machine) return *last;
  std::lock_guard guard(all.lock);
  std::unique_ptr<MachineMessages>& tables = all.byMachine[&machine];
  if (!tables) tables = std::make_unique<MachineMessages>(machine);
  all.last.store(tables.get(), std::memory_order_release);
  return *tables;
}
