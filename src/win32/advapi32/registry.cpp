#include "win32/advapi32/registry.h"

#include <algorithm>
#include <cstring>
#include <atomic>
#include <mutex>
#include <thread>
#include <string>

#include "win32/kernel32/ansi_text.h"
#include "machine/machine.h"
#include "machine/registry_tree.h"
#include "support/ascii.h"
#include "support/hash_mix.h"
#include "support/utf16_narrowing.h"

namespace evtkit::win32 {
namespace {

using name_index_detail::LoadWord;

constexpr LONG kErrorBadPathname = 161;
// Handles are kFirstHandle + 4 * slot (multiples of 4, as Windows makes them; the slot numbered
// within its shard, below) in the low half, and the slot's generation in the high half: a
// handle closed, or made for an earlier holder of its slot, names no key. The slots stay below
// the predefined roots (0x80000000...).
constexpr std::uintptr_t kFirstHandle = 0x1000;

struct OpenKey {
  // The generation of the tree's machine, held here to be read at once by every lookup that
  // a remembered one may answer.
  const GenerationCounter* generation = nullptr;
  RegistryTree* tree = nullptr;
  RegistryKeyNode* key = nullptr;
};

// A name as the remembered lookups take it: its bytes, and its last eight (or all of a shorter
// one) as a word, which places a lookup and tells most other names apart at once.
struct LookupName {
  std::string_view name;
  std::uint64_t tail = 0;
};

[[gnu::always_inline]] inline LookupName MakeLookupName(std::string_view name) {
  const std::size_t size = name.size();
  return LookupName{name, size >= 8 ? LoadWord(name.data() + size - 8, 8) : LoadWord(name.data(), size)};
}

// A lookup of one ASCII name (without "\\") below a key, with what it found, kept while the
// generation of the key's machine stands (MachineGeneration): a name asked for again below the
// same key is answered without hashing it for the tree's index. The name must match byte for
// byte; any other spelling looks again.
template <class Found>
struct LastLookup {
  static constexpr std::size_t kLongestName = 46;
  const RegistryKeyNode* owner = nullptr;
  std::uint64_t generation = 0;  // 0: nothing kept (the machine generation starts at 1)
  std::uint64_t tail = 0;         // LookupName::tail of the name
  std::uint8_t length = 0;
  char name[kLongestName]{};
  Found found{};

  [[gnu::always_inline]] bool Matches(const RegistryKeyNode* key, const LookupName& given, std::uint64_t now) const {
    if (tail != given.tail || owner != key || given.name.size() != length || generation != now) return false;
    // The tail covers the last eight bytes (a shorter name whole); the words before it here.
    for (std::size_t at = 0; at + 8 < length; at += 8)
      if (LoadWord(given.name.data() + at, 8) != LoadWord(name + at, 8)) return false;
    return true;
  }
  void Keep(const RegistryKeyNode* key, const LookupName& given, std::uint64_t now, Found result) {
    if (given.name.empty() || given.name.size() > kLongestName) return;
    owner = key;
    generation = now;
    tail = given.tail;
    length = static_cast<std::uint8_t>(given.name.size());
    std::memcpy(name, given.name.data(), given.name.size());
    found = result;
  }
};

struct FoundValue {
  const RegistryValue* value = nullptr;
  bool asciiText = false;
};

// Recent lookups by key and name, one place per hash of the two (a later lookup that falls
// on the same place takes it over).
template <class Found>
class RecentLookups {
 public:
  [[gnu::always_inline]] LastLookup<Found>& For(const RegistryKeyNode* owner, const LookupName& name) {
    // The key, the length and the last eight bytes of the name: sources of a log often share
    // their first words ("Source System 1", "Source System 2"), seldom their ends.
    std::uint64_t hash =
        reinterpret_cast<std::uintptr_t>(owner) ^ (static_cast<std::uint64_t>(name.name.size()) << 56);
    hash = support::HashMix(hash, name.tail);
    return entries_[hash >> (64 - kBits)];
  }

 private:
  static constexpr unsigned kBits = 8;
  LastLookup<Found> entries_[1u << kBits];
};

// The handle table, in shards: every thread opens and closes keys in a shard of its own (its
// slots, its free list, its remembered lookups, its lock), so threads rendering at once never
// wait for each other: a thread's lock is uncontended, one atomic exchange. A handle names its
// shard and slot; any thread may use a handle that another opened (the log key table's keys
// are opened once and read by every thread). The key a handle names is read without a lock:
// the slot's handle value is read before and after its key, and a slot closed or reused in
// between (a caller's fault) reads as no key. Slots are never moved (they come in segments
// allocated once) and shards never destroyed: a thread that ends leaves its shard to the next.
// The registry trees are read by several threads at once; a host writes a machine's registry
// while no other thread reads it.
struct HandleSlot {
  std::atomic<std::uint64_t> handle{0};  // the handle that names the slot's key while it is open, else 0
  std::atomic<const GenerationCounter*> generation{nullptr};
  std::atomic<RegistryTree*> tree{nullptr};
  std::atomic<RegistryKeyNode*> key{nullptr};
  std::uint32_t slotGeneration = 0;  // under the shard's lock

  // Acquire loads: the reader's second look at the handle comes after them (a seqlock's read).
  OpenKey Key() const {
    return OpenKey{generation.load(std::memory_order_acquire), tree.load(std::memory_order_acquire),
                   key.load(std::memory_order_acquire)};
  }
};

// The lock of one shard. It is held for a few dozen instructions per call (a slot taken or
// given back, a name looked up), nearly always by the shard's own thread, so it is a spin
// lock: an uncontended take and release is one atomic exchange and one store, where a system
// mutex costs several times that. A waiter that does not get it soon yields its processor.
class HandleTableLock {
 public:
  void lock() {
    unsigned spins = 0;
    while (held_.exchange(true, std::memory_order_acquire)) {
      while (held_.load(std::memory_order_relaxed)) {
        if (++spins < 64) {
#if defined(__x86_64__) || defined(__i386__)
          __builtin_ia32_pause();
#endif
        } else {
          std::this_thread::yield();
        }
      }
    }
  }
  void unlock() { held_.store(false, std::memory_order_release); }

 private:
  std::atomic<bool> held_{false};
};

// A handle's low half is kFirstHandle + 4 * (shard << kSlotBits | slot), below the predefined
// roots; its high half the slot's generation.
constexpr unsigned kSlotBits = 20;
constexpr std::uint32_t kSlotsPerShard = 1u << kSlotBits;
constexpr std::uint32_t kShardCount = 256;
static_assert(kFirstHandle + 4ull * kShardCount * kSlotsPerShard <= 0x80000000ull);
constexpr unsigned kSegmentBits = 10;
constexpr std::uint32_t kSegmentSize = 1u << kSegmentBits;
constexpr std::uint32_t kSegmentCount = kSlotsPerShard / kSegmentSize;

struct KeyHandles {
  explicit KeyHandles(std::uint32_t number) : shard(number) {}
  const std::uint32_t shard;
  HandleTableLock mutex;
  std::atomic<HandleSlot*> segments[kSegmentCount]{};  // made when first needed, never freed
  std::uint32_t slotCount = 0;                         // slots made (under mutex)
  std::vector<std::uint32_t> free;  // slots to reuse, the last closed first (under mutex)
  std::atomic<std::size_t> openCount{0};
  RecentLookups<RegistryKeyNode*> subkeys;  // below an open key (RegOpenKeyExA), by this shard's threads
  RecentLookups<FoundValue> values;         // of an open key (RegQueryValueExA)
};

// Every shard made, and those whose threads have ended. Never destroyed: process-wide tables
// of the library close their keys while they are torn down.
struct ShardTable {
  std::mutex mutex;
  std::atomic<KeyHandles*> shards[kShardCount]{};
  std::uint32_t made = 0;           // under mutex
  std::vector<KeyHandles*> idle;    // under mutex
};
union NeverDestroyedShards {
  ShardTable table;
  constexpr NeverDestroyedShards() : table() {}
  ~NeverDestroyedShards() {}
};
constinit NeverDestroyedShards g_shards;

KeyHandles& TakeShard() {
  ShardTable& table = g_shards.table;
  std::lock_guard lock(table.mutex);
  if (!table.idle.empty()) {
    KeyHandles* shard = table.idle.back();
    table.idle.pop_back();
    return *shard;
  }
  if (table.made == kShardCount) {
    // More threads at once than shards: this one shares a shard (its lock serves both).
    static std::uint32_t next = 0;
    return *table.shards[next++ % kShardCount].load(std::memory_order_relaxed);
  }
  auto* shard = new KeyHandles(table.made);
  table.shards[table.made++].store(shard, std::memory_order_release);
  return *shard;
}

// The shard of the calling thread, taken at its first call and left to a later thread when
// it ends (its keys still open stay valid: any thread may use them).
struct ThreadShard {
  KeyHandles* shard = nullptr;
  ~ThreadShard() {
    if (!shard) return;
    ShardTable& table = g_shards.table;
    std::lock_guard lock(table.mutex);
    table.idle.push_back(shard);
  }
};
constinit thread_local KeyHandles* t_shard = nullptr;

[[gnu::noinline]] KeyHandles& FirstShardOfThread() {
  static thread_local ThreadShard owner;
  if (!owner.shard) owner.shard = &TakeShard();
  t_shard = owner.shard;
  return *owner.shard;
}

inline __attribute__((always_inline)) KeyHandles& Handles() {
  if (KeyHandles* shard = t_shard) return *shard;
  return FirstShardOfThread();
}

bool IsPredefined(HKEY key) {
  auto value = reinterpret_cast<std::uintptr_t>(key);
  return value >= 0x80000000u && value <= 0x80000005u;
}

// The slot that a handle value names, whether open or not, with its shard; null when the
// value names none.
inline HandleSlot* SlotOf(std::uint64_t value, KeyHandles** owner = nullptr) {
  // A low half below kFirstHandle wraps far past the table; one that is not kFirstHandle plus
  // a multiple of 4, or of another generation, differs from the slot's handle.
  const std::uint64_t number = ((value & 0xFFFFFFFFu) - kFirstHandle) / 4;
  const std::uint64_t shardNumber = number >> kSlotBits;
  if (shardNumber >= kShardCount) return nullptr;
  KeyHandles* shard = g_shards.table.shards[shardNumber].load(std::memory_order_acquire);
  if (!shard) return nullptr;
  const auto index = static_cast<std::uint32_t>(number & (kSlotsPerShard - 1));
  HandleSlot* segment = shard->segments[index >> kSegmentBits].load(std::memory_order_acquire);
  if (!segment) return nullptr;
  if (owner) *owner = shard;
  return &segment[index & (kSegmentSize - 1)];
}

// The key of an open handle, read without a lock; false when the handle is not open.
inline bool ReadOpenKey(HKEY handle, OpenKey& out) {
  const auto value = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(handle));
  const HandleSlot* slot = SlotOf(value);
  if (!slot || slot->handle.load(std::memory_order_acquire) != value) return false;
  out = slot->Key();
  // Closed or reused while its key was read: the key read may be another's.
  return slot->handle.load(std::memory_order_relaxed) == value;
}

// A handle for the key in the shard; null when no slot is left (the caller holds its lock).
HKEY NewHandle(KeyHandles& handles, const OpenKey& key) {
  std::uint32_t index = 0;
  if (!handles.free.empty()) {
    index = handles.free.back();
    handles.free.pop_back();
  } else {
    if (handles.slotCount >= kSlotsPerShard) return nullptr;
    index = handles.slotCount;
    std::atomic<HandleSlot*>& segment = handles.segments[index >> kSegmentBits];
    if (!segment.load(std::memory_order_relaxed)) segment.store(new HandleSlot[kSegmentSize], std::memory_order_release);
    ++handles.slotCount;
  }
  HandleSlot& slot = handles.segments[index >> kSegmentBits].load(std::memory_order_relaxed)[index & (kSegmentSize - 1)];
  slot.generation.store(key.generation, std::memory_order_release);
  slot.tree.store(key.tree, std::memory_order_release);
  slot.key.store(key.key, std::memory_order_release);
  handles.openCount.fetch_add(1, std::memory_order_relaxed);
  const std::uint64_t value = (static_cast<std::uint64_t>(slot.slotGeneration) << 32) |
                              (kFirstHandle + 4u * ((static_cast<std::uint64_t>(handles.shard) << kSlotBits) | index));
  slot.handle.store(value, std::memory_order_release);
  return reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(value));
}

void CloseSlot(KeyHandles& handles, HandleSlot& slot, std::uint32_t index) {
  // Release stores: a reader that sees a cleared field sees the handle cleared before it.
  slot.handle.store(0, std::memory_order_relaxed);
  slot.generation.store(nullptr, std::memory_order_release);
  slot.tree.store(nullptr, std::memory_order_release);
  slot.key.store(nullptr, std::memory_order_release);
  handles.openCount.fetch_sub(1, std::memory_order_relaxed);
  // A slot whose generations are used up is retired, so no handle value ever comes back.
  if (++slot.slotGeneration != 0) handles.free.push_back(index);
}

// The key of a predefined root; false for an unknown root.
bool RootKey(HKEY root, OpenKey& out) {
  Machine& machine = LocalMachine();
  RegistryTree* tree = machine.RootTree(root);
  if (!tree) return false;
  out = OpenKey{&tree->GenerationOfMachine(), tree, &tree->Root()};
  return true;
}

// The key that a handle stands for; false for an unknown handle.
bool Lookup(HKEY handle, OpenKey& out) {
  if (!handle) return false;
  if (IsPredefined(handle)) return RootKey(handle, out);
  return ReadOpenKey(handle, out);
}

// The rest of a path that is not one ASCII name, as UTF-8 (in `converted` when it had to be
// converted), without a trailing "\"; kErrorBadPathname for a path that starts with "\" or
// holds an empty name.
LONG CheckPath(bool ascii, std::string& converted, std::string_view& path) {
  if (!ascii) {
    converted = Utf8FromAnsi(path, GetACP());
    path = converted;
  }
  if (path.empty()) return ERROR_SUCCESS;
  if (path.front() == '\\') return kErrorBadPathname;
  if (path.back() == '\\') path.remove_suffix(1);
  // An ASCII path of several names has always been allowed a second trailing "\".
  if (ascii && !path.empty() && path.back() == '\\') path.remove_suffix(1);
  if (!path.empty() && path.back() == '\\') return kErrorBadPathname;
  if (path.find("\\\\") != std::string_view::npos) return kErrorBadPathname;
  return ERROR_SUCCESS;
}

// The key at the path below `from`, the missing keys created when `create`; null when one is
// missing and not created. `whole` is the probe of the path as given: one ASCII name (the
// most common subkey path) is looked up by it as it stands, with no path taken apart.
RegistryKeyNode* OpenPath(RegistryTree& tree, RegistryKeyNode* from, const NameProbe& whole, std::string_view path,
                          bool create) {
  if (whole.ascii && !whole.backslash) {
    if (path.empty()) return from;
    RegistryKeyNode* child = tree.FindSubkey(*from, whole);
    return child || !create ? child : &tree.AddSubkey(*from, path);
  }
  RegistryKeyNode* key = from;
  while (!path.empty()) {
    const std::size_t end = path.find('\\');
    const std::string_view name = path.substr(0, end);
    RegistryKeyNode* child = tree.FindSubkey(*key, name);
    if (!child) {
      if (!create) return nullptr;
      child = &tree.AddSubkey(*key, name);
    }
    key = child;
    path = end == std::string_view::npos ? std::string_view() : path.substr(end + 1);
  }
  return key;
}

// The path's probe, and the path checked (see CheckPath) unless it is one ASCII name.
LONG ProbePath(std::string_view given, NameProbe& whole, std::string& converted, std::string_view& path) {
  whole = ProbeName(given);
  path = given;
  return whole.ascii && !whole.backslash ? ERROR_SUCCESS : CheckPath(whole.ascii, converted, path);
}

// The key at the path below a predefined root, opened or created.
LONG OpenBelowRoot(HKEY root, std::string_view given, PHKEY result, bool create) {
  OpenKey parent;
  if (!RootKey(root, parent)) return ERROR_INVALID_HANDLE;
  NameProbe whole;
  std::string converted;
  std::string_view path;
  if (LONG error = ProbePath(given, whole, converted, path); error != ERROR_SUCCESS) return error;
  if (path.empty()) {
    *result = root;
    return ERROR_SUCCESS;
  }
  RegistryKeyNode* key = OpenPath(*parent.tree, parent.key, whole, path, create);
  if (!key) return ERROR_FILE_NOT_FOUND;
  KeyHandles& handles = Handles();
  std::lock_guard lock(handles.mutex);
  HKEY opened = NewHandle(handles, OpenKey{parent.generation, parent.tree, key});
  if (!opened) return ERROR_NOT_ENOUGH_MEMORY;
  *result = opened;
  return ERROR_SUCCESS;
}

// The key at the path below an open key, looked up in the tree (the caller holds the lock);
// what one ASCII name finds is kept in `recent`. Null with the error in `error`. (Out of
// line: the remembered lookups keep the caller short.)
[[gnu::noinline]] RegistryKeyNode* LookUpBelowSlot(const OpenKey& slot, std::string_view given, bool create,
                                                   std::uint64_t now, LastLookup<RegistryKeyNode*>& recent,
                                                   LONG& error) {
  NameProbe whole;
  std::string converted;
  std::string_view path;
  error = ProbePath(given, whole, converted, path);
  if (error != ERROR_SUCCESS) return nullptr;
  RegistryKeyNode* key = OpenPath(*slot.tree, slot.key, whole, path, create);
  if (!create && whole.ascii && !whole.backslash) recent.Keep(slot.key, MakeLookupName(given), now, key);
  if (!key) error = ERROR_FILE_NOT_FOUND;
  return key;
}

[[gnu::noinline]] LONG OpenOrCreate(HKEY hKey, LPCSTR subKey, PHKEY result, bool create) {
  if (!result) return ERROR_INVALID_PARAMETER;
  if (!hKey) return ERROR_INVALID_HANDLE;
  const std::string_view given = subKey ? std::string_view(subKey) : std::string_view();
  if (IsPredefined(hKey)) return OpenBelowRoot(hKey, given, result, create);
  // The key a handle names is read without a lock; the walk and the new handle are the
  // calling thread's shard's.
  OpenKey parent;
  if (!ReadOpenKey(hKey, parent)) return ERROR_INVALID_HANDLE;
  KeyHandles& handles = Handles();
  std::lock_guard lock(handles.mutex);
  const std::uint64_t now = parent.generation->Current();
  RegistryKeyNode* key = nullptr;
  const LookupName name = MakeLookupName(given);
  auto& recent = handles.subkeys.For(parent.key, name);
  if (!create && recent.Matches(parent.key, name, now)) {
    key = recent.found;
    if (!key) return ERROR_FILE_NOT_FOUND;
  } else {
    LONG error = ERROR_SUCCESS;
    key = LookUpBelowSlot(parent, given, create, now, recent, error);
    if (!key) return error;
  }
  HKEY opened = NewHandle(handles, OpenKey{parent.generation, parent.tree, key});
  if (!opened) return ERROR_NOT_ENOUGH_MEMORY;
  *result = opened;
  return ERROR_SUCCESS;
}

// The open of a subkey that a remembered lookup answers, as OpenOrCreate would make it; false
// (nothing done) when none does. Inline in RegOpenKeyExA, whose common case it is.
[[gnu::always_inline]] inline bool OpenRemembered(HKEY hKey, LPCSTR subKey, PHKEY result, LONG& outcome) {
  if (!result || !subKey || !hKey || IsPredefined(hKey)) return false;
  OpenKey parent;
  if (!ReadOpenKey(hKey, parent)) return false;
  KeyHandles& handles = Handles();
  std::lock_guard lock(handles.mutex);
  const LookupName name = MakeLookupName(subKey);
  const auto& recent = handles.subkeys.For(parent.key, name);
  if (!recent.Matches(parent.key, name, parent.generation->Current())) return false;
  RegistryKeyNode* key = recent.found;
  if (!key) {
    outcome = ERROR_FILE_NOT_FOUND;
    return true;
  }
  HKEY opened = NewHandle(handles, OpenKey{parent.generation, parent.tree, key});
  if (!opened) {
    outcome = ERROR_NOT_ENOUGH_MEMORY;
    return true;
  }
  *result = opened;
  outcome = ERROR_SUCCESS;
  return true;
}

// The value of that ANSI name in the key, or none.
FoundValue FindNamedValue(const OpenKey& key, std::string_view given) {
  // An ASCII name (as value names nearly always are) reads the same in UTF-8.
  const NameProbe read = ProbeName(given);
  std::string converted;
  const NameProbe name = read.ascii ? read : ProbeName(converted = Utf8FromAnsi(given, GetACP()));
  FoundValue found;
  found.value = key.tree->FindValue(*key.key, name, &found.asciiText);
  return found;
}

bool IsAsciiName(std::string_view name) {
  for (std::size_t at = 0; at < name.size(); at += 8)
    if (LoadWord(name.data() + at, name.size() - at) & name_index_detail::kHighBits) return false;
  return true;
}

// The length of a name in the ANSI form, without converting a plain ASCII one.
DWORD AnsiLength(const std::string& utf8, UINT codePage) {
  return static_cast<DWORD>(support::IsAscii(utf8) ? utf8.size() : AnsiFromUtf8(utf8, codePage).size());
}

// The data as the "A" functions hand it out.
std::vector<std::uint8_t> AnsiData(const RegistryValue& value) {
  if (value.type != REG_SZ && value.type != REG_EXPAND_SZ && value.type != REG_MULTI_SZ) return value.data;
  std::string text = AnsiFromUtf16Bytes(value.data.data(), value.data.size(), GetACP());
  if (text.empty() || text.back() != '\0') text.push_back('\0');
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

// asciiText: IsAsciiText(value), as the caller knows it.
// The size query of an ASCII text, as DeliverData answers it (inline: a size query without a
// buffer comes before most reads of a text).
[[gnu::always_inline]] inline bool AsciiTextSize(const RegistryValue& value, LPDWORD type, LPDWORD dataSize) {
  if (type) *type = value.type;
  const std::size_t units = value.data.size() / 2;
  const bool terminated = units > 0 && value.data[2 * (units - 1)] == 0;
  *dataSize = static_cast<DWORD>(units + (terminated ? 0 : 1));
  return true;
}

LONG DeliverData(const RegistryValue& value, bool asciiText, LPDWORD type, LPBYTE data, LPDWORD dataSize) {
  if (data && !dataSize) return ERROR_INVALID_PARAMETER;
  if (type) *type = value.type;
  if (!dataSize) return ERROR_SUCCESS;
  if (asciiText) {
    // The same bytes as AnsiData gives, without converting (text values are ASCII as a rule).
    const std::size_t units = value.data.size() / 2;
    const bool terminated = units > 0 && value.data[2 * (units - 1)] == 0;
    const auto needed = static_cast<DWORD>(units + (terminated ? 0 : 1));
    if (data && *dataSize >= needed) {
      support::NarrowLowBytes(value.data.data(), units, data);
      if (!terminated) data[units] = 0;
    }
    const bool fits = !data || *dataSize >= needed;
    *dataSize = needed;
    return fits ? ERROR_SUCCESS : ERROR_MORE_DATA;
  }
  std::vector<std::uint8_t> bytes = AnsiData(value);
  DWORD needed = static_cast<DWORD>(bytes.size());
  if (!data) {
    *dataSize = needed;
    return ERROR_SUCCESS;
  }
  if (*dataSize < needed) {
    *dataSize = needed;
    return ERROR_MORE_DATA;
  }
  if (!bytes.empty()) std::memcpy(data, bytes.data(), bytes.size());
  *dataSize = needed;
  return ERROR_SUCCESS;
}

}  // namespace

namespace {
#if EVTKIT_TEST_HOOKS
std::vector<RegistryCall>* g_recorder = nullptr;

void Append(const char* function, HKEY key, LPCSTR name) {
  g_recorder->push_back(RegistryCall{function, key, name ? name : ""});
}

// Inline, the test of the recorder alone: every call of the service passes here.
inline void Record(const char* function, HKEY key, LPCSTR name) {
  if (g_recorder) [[unlikely]] Append(function, key, name);
}
// An enumeration's index, written out only while a recorder is set.
inline void Record(const char* function, HKEY key, DWORD index) {
  if (g_recorder) [[unlikely]] Append(function, key, std::to_string(index).c_str());
}
#else
// The shipped service records nothing.
inline void Record(const char*, HKEY, LPCSTR) {}
inline void Record(const char*, HKEY, DWORD) {}
#endif
}  // namespace

#if EVTKIT_TEST_HOOKS
void SetRegistryCallRecorder(std::vector<RegistryCall>* calls) { g_recorder = calls; }
#endif

std::size_t OpenRegistryKeyCount() {
  std::size_t count = 0;
  for (const auto& shard : g_shards.table.shards)
    if (const KeyHandles* handles = shard.load(std::memory_order_acquire))
      count += handles->openCount.load(std::memory_order_relaxed);
  return count;
}

}  // namespace evtkit::win32

using namespace evtkit::win32;

LONG RegCreateKeyA(HKEY hKey, LPCSTR lpSubKey, PHKEY phkResult) {
  Record("RegCreateKeyA", hKey, lpSubKey);
  return OpenOrCreate(hKey, lpSubKey, phkResult, true);
}

LONG RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD /*ulOptions*/, REGSAM /*samDesired: any access is granted*/,
                   PHKEY phkResult) {
  Record("RegOpenKeyExA", hKey, lpSubKey);
  LONG outcome = ERROR_SUCCESS;
  if (OpenRemembered(hKey, lpSubKey, phkResult, outcome)) return outcome;
  return OpenOrCreate(hKey, lpSubKey, phkResult, false);
}

LONG RegQueryInfoKeyA(HKEY hKey, LPSTR lpClass, LPDWORD lpcchClass, LPDWORD lpReserved, LPDWORD lpcSubKeys,
                      LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen, LPDWORD lpcValues, LPDWORD lpcbMaxValueNameLen,
                      LPDWORD lpcbMaxValueLen, LPDWORD lpcbSecurityDescriptor, PFILETIME lpftLastWriteTime) {
  Record("RegQueryInfoKeyA", hKey, nullptr);
  if (lpReserved) return ERROR_INVALID_PARAMETER;
  OpenKey open;
  if (!Lookup(hKey, open)) return ERROR_INVALID_HANDLE;
  const RegistryTree& tree = *open.tree;
  const RegistryKeyNode& key = *RegistryTree::Resolve(open.key);
  UINT codePage = GetACP();
  // Keys carry no class names here.
  if (lpClass && lpcchClass && *lpcchClass > 0) lpClass[0] = '\0';
  if (lpcchClass) *lpcchClass = 0;
  std::size_t subkeys = tree.SubkeyCount(key);
  DWORD maxName = 0;
  for (std::size_t i = 0; i < subkeys; ++i)
    maxName = std::max(maxName, AnsiLength(tree.SubkeyAt(key, i)->Name(), codePage));
  DWORD maxValueName = 0, maxValue = 0;
  for (const auto& value : key.Values()) {
    maxValueName = std::max(maxValueName, AnsiLength(value.name, codePage));
    maxValue = std::max({maxValue, static_cast<DWORD>(value.value.data.size()),
                         static_cast<DWORD>(AnsiData(value.value).size())});
  }
  if (lpcSubKeys) *lpcSubKeys = static_cast<DWORD>(subkeys);
  if (lpcbMaxSubKeyLen) *lpcbMaxSubKeyLen = maxName;
  if (lpcbMaxClassLen) *lpcbMaxClassLen = 0;
  if (lpcValues) *lpcValues = static_cast<DWORD>(key.Values().size());
  if (lpcbMaxValueNameLen) *lpcbMaxValueNameLen = maxValueName;
  if (lpcbMaxValueLen) *lpcbMaxValueLen = maxValue;
  if (lpcbSecurityDescriptor) *lpcbSecurityDescriptor = 0;
  if (lpftLastWriteTime)
    *lpftLastWriteTime = FILETIME{static_cast<DWORD>(key.LastWriteTime() & 0xFFFFFFFFu),
                                  static_cast<DWORD>(key.LastWriteTime() >> 32)};
  return ERROR_SUCCESS;
}

LONG RegEnumKeyA(HKEY hKey, DWORD dwIndex, LPSTR lpName, DWORD cchName) {
  Record("RegEnumKeyA", hKey, dwIndex);
  OpenKey open;
  if (!Lookup(hKey, open)) return ERROR_INVALID_HANDLE;
  if (dwIndex >= open.tree->SubkeyCount(*open.key)) return ERROR_NO_MORE_ITEMS;
  if (!lpName) return ERROR_INVALID_PARAMETER;
  std::string name = AnsiFromUtf8(open.tree->SubkeyAt(*open.key, dwIndex)->Name(), GetACP());
  if (name.size() + 1 > cchName) return ERROR_MORE_DATA;
  std::memcpy(lpName, name.c_str(), name.size() + 1);
  return ERROR_SUCCESS;
}

LONG RegEnumValueA(HKEY hKey, DWORD dwIndex, LPSTR lpValueName, LPDWORD lpcchValueName, LPDWORD lpReserved,
                   LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
  Record("RegEnumValueA", hKey, dwIndex);
  if (lpReserved) return ERROR_INVALID_PARAMETER;
  OpenKey open;
  if (!Lookup(hKey, open)) return ERROR_INVALID_HANDLE;
  const auto& values = RegistryTree::Resolve(open.key)->Values();
  if (dwIndex >= values.size()) return ERROR_NO_MORE_ITEMS;
  if (!lpValueName || !lpcchValueName) return ERROR_INVALID_PARAMETER;
  const RegistryNamedValue& value = values[dwIndex];
  std::string name = AnsiFromUtf8(value.name, GetACP());
  if (name.size() + 1 > *lpcchValueName) return ERROR_MORE_DATA;
  std::memcpy(lpValueName, name.c_str(), name.size() + 1);
  *lpcchValueName = static_cast<DWORD>(name.size());
  return DeliverData(value.value, IsAsciiText(value.value), lpType, lpData, lpcbData);
}

LONG RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                      LPDWORD lpcbData) {
  Record("RegQueryValueExA", hKey, lpValueName);
  if (lpReserved) return ERROR_INVALID_PARAMETER;
  if (!hKey) return ERROR_INVALID_HANDLE;
  const std::string_view given = lpValueName ? std::string_view(lpValueName) : std::string_view();
  FoundValue found;
  if (IsPredefined(hKey)) {
    OpenKey root;
    if (!RootKey(hKey, root)) return ERROR_INVALID_HANDLE;
    found = FindNamedValue(root, given);
  } else {
    OpenKey open;
    if (!ReadOpenKey(hKey, open)) return ERROR_INVALID_HANDLE;
    KeyHandles& handles = Handles();
    std::lock_guard lock(handles.mutex);
    const std::uint64_t now = open.generation->Current();
    const LookupName name = MakeLookupName(given);
    auto& recent = handles.values.For(open.key, name);
    if (recent.Matches(open.key, name, now)) {
      found = recent.found;
    } else {
      found = FindNamedValue(open, given);
      if (IsAsciiName(given)) recent.Keep(open.key, name, now, found);
    }
  }
  if (!found.value) return ERROR_FILE_NOT_FOUND;
  if (found.asciiText && !lpData && lpcbData && AsciiTextSize(*found.value, lpType, lpcbData)) return ERROR_SUCCESS;
  return DeliverData(*found.value, found.asciiText, lpType, lpData, lpcbData);
}

LONG RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD Reserved, DWORD dwType, const BYTE* lpData, DWORD cbData) {
  Record("RegSetValueExA", hKey, lpValueName);
  if (Reserved != 0 || (!lpData && cbData != 0)) return ERROR_INVALID_PARAMETER;
  OpenKey open;
  if (!Lookup(hKey, open)) return ERROR_INVALID_HANDLE;
  RegistryValue value;
  value.type = dwType;
  if (dwType == REG_SZ || dwType == REG_EXPAND_SZ || dwType == REG_MULTI_SZ) {
    std::u16string wide = Utf16FromAnsi(std::string_view(reinterpret_cast<const char*>(lpData), cbData), GetACP());
    for (char16_t c : wide) {
      value.data.push_back(static_cast<std::uint8_t>(c & 0xFF));
      value.data.push_back(static_cast<std::uint8_t>(c >> 8));
    }
  } else if (cbData) {
    value.data.assign(lpData, lpData + cbData);
  }
  std::string name = lpValueName ? Utf8FromAnsi(lpValueName, GetACP()) : std::string();
  open.tree->SetValue(*open.key, name, std::move(value));
  return ERROR_SUCCESS;
}

LONG RegCloseKey(HKEY hKey) {
  Record("RegCloseKey", hKey, nullptr);
  if (IsPredefined(hKey)) return ERROR_SUCCESS;
  // Closed in the shard that opened it, under that shard's lock (its own thread's, as a rule).
  const auto value = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(hKey));
  KeyHandles* owner = nullptr;
  HandleSlot* slot = SlotOf(value, &owner);
  if (!slot) return ERROR_INVALID_HANDLE;
  std::lock_guard lock(owner->mutex);
  if (slot->handle.load(std::memory_order_relaxed) != value) return ERROR_INVALID_HANDLE;
  CloseSlot(*owner, *slot, static_cast<std::uint32_t>(((value & 0xFFFFFFFFu) - kFirstHandle) / 4 & (kSlotsPerShard - 1)));
  return ERROR_SUCCESS;
}
