#pragma once
// The rendering plans of one machine's sources (part of what rendering keeps of each machine,
// machine_messages.h): for each source what the values its registry queries returned say, and
// the modules found for it.
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "classlib/cstring.h"
#include "support/hash_mix.h"
#include "win32/win32_types.h"

// A module as rendering asks for it: the path text (one ";"-separated piece, or a whole
// ParameterMessageFile), and the module it names once found in the message module cache or
// loaded. A module that failed to load is asked for again at the next rendering (of the
// message module cache, which knows a module missing from the machine).
struct ModuleRef {
  std::string path;        // empty: the system message table
  HMODULE module = nullptr;
};

// The rendering plan of one source: the name in the text that the registry queries take,
// and what follows from the values its queries returned at one generation of its machine: the
// modules of its EventMessageFile one by one and its ParameterMessageFile. While the
// generation stands the queries return those values again, so the plan gives what the
// uncached steps would; once it moves the plan is made again from what the queries return.
// A module found stays in the plan until the message module cache replaces or removes an
// entry (MessageModuleCache::Changes of the machine's cache).
struct SourcePlan {
  CString source;                 // empty: the place holds no plan
  std::uint64_t generation = 0;   // 0: nothing made from the values yet
  std::uint64_t moduleChanges = 0;
  std::vector<ModuleRef> pieces;  // of EventMessageFile, in order
  ModuleRef parameters;           // the whole ParameterMessageFile
  bool publisherSource = false;   // a publisher of the machine bears the source's name
  // Taken by a rendering under way: set under SourcePlans' lock, cleared by the rendering
  // when it is done with the plan (whose contents it alone touched meanwhile).
  std::atomic<bool> inUse{false};

  void Clear() {
    generation = 0;
    pieces.clear();
    parameters = ModuleRef{};
    publisherSource = false;
  }
};

// The plans of one machine, two places for each source name (by its length and last eight
// bytes): a source that falls on two places taken by others takes the first over. A plan
// serves one rendering at a time; a rendering that finds its places taken (by a rendering
// inside another, or on another thread) renders with a plan of its own.
class SourcePlans {
 public:
  // The plan of a source, taken until Give; a fresh one (in `own`) when the places are taken.
  SourcePlan& Take(const char* name, std::unique_ptr<SourcePlan>& own) {
    const std::string_view wanted(name);
    const std::uint64_t mixed = Mixed(wanted);
    SourcePlan& first = places_[mixed >> 58];
    SourcePlan& second = places_[(mixed >> 52) % kSize];
    std::lock_guard lock(lock_);
    SourcePlan* place = nullptr;
    for (SourcePlan* plan : {&first, &second})
      if (!place && !plan->inUse.load(std::memory_order_acquire) && plan->source.view() == wanted) place = plan;
    if (!place) {
      // The first place, unless it is taken, or holds a plan while the second is free.
      place = &first;
      const bool firstTaken = first.inUse.load(std::memory_order_acquire);
      const bool secondTaken = second.inUse.load(std::memory_order_acquire);
      if (firstTaken || (!first.source.IsEmpty() && second.source.IsEmpty() && !secondTaken)) place = &second;
      if (place == &second ? secondTaken : firstTaken) return Own(name, own);
      place->source = name;
      place->Clear();
    }
    place->inUse.store(true, std::memory_order_relaxed);  // the lock's release publishes it
    return *place;
  }
  static void Give(SourcePlan& plan) { plan.inUse.store(false, std::memory_order_release); }

 private:
  static constexpr std::size_t kSize = 64;  // a place takes six bits
  static SourcePlan& Own(const char* name, std::unique_ptr<SourcePlan>& own) {
    own = std::make_unique<SourcePlan>();
    own->source = name;
    return *own;
  }
  static std::uint64_t Mixed(std::string_view name) {
    std::uint64_t tail = 0;
    if (name.size() >= 8)
      std::memcpy(&tail, name.data() + name.size() - 8, 8);
    else if (!name.empty())
      std::memcpy(&tail, name.data(), name.size());
    return evtkit::support::HashMix(tail, name.size());
  }
  // Held for a few instructions per rendering: a spin lock (one atomic exchange uncontended).
  class SpinLock {
   public:
    void lock() {
      while (held_.exchange(true, std::memory_order_acquire)) std::this_thread::yield();
    }
    void unlock() { held_.store(false, std::memory_order_release); }

   private:
    std::atomic<bool> held_{false};
  };
  SpinLock lock_;
  SourcePlan places_[kSize];
};

