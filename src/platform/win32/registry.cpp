/*
 * Serves the registry's "A" calls from registry trees held in memory. Apart from RegCloseKey, an
 * entry point records the call, turns its HKEY into an OpenKey through Lookup, converts names
 * between the ANSI code page and UTF-8, and works on the node through its RegistryTree. Predefined
 * roots are asked of the machine on each call; other handles are entries in a process-wide table
 * that OpenOrCreate fills and RegCloseKey empties. Text values are kept as UTF-16 bytes, widened
 * by RegSetValueExA and narrowed by DeliverData. The mutex here covers the handle table alone.
 */
#include "platform/win32/registry.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>

#include "platform/win32/ansi_text.h"
#include "platform/win32/machine.h"
#include "platform/win32/registry_tree.h"

namespace evtkit::win32 {
namespace {

constexpr LONG kErrorBadPathname = 161;
constexpr std::uintptr_t kFirstHandle = 0x1000;

// What a handle stands for. The pointers own nothing: dropping an entry leaves the key in its
// tree.
struct OpenKey {
  Machine* machine = nullptr;
  RegistryTree* tree = nullptr;
  RegistryKeyNode* key = nullptr;
};

// Never destroyed: process-wide tables of the library close their keys while they are torn
// down, after any ordinary static object of this file would be gone.
struct KeyHandles {
  // Guards both `open` and `next`.
  std::mutex mutex;
  std::unordered_map<std::uintptr_t, OpenKey> open;
  std::uintptr_t next = kFirstHandle;
};

KeyHandles& Handles() {
  static KeyHandles* handles = new KeyHandles();
  return *handles;
}

bool IsPredefined(HKEY key) {
  auto value = reinterpret_cast<std::uintptr_t>(key);
  return value >= 0x80000000u && value <= 0x80000005u;
}

// The key that a handle stands for; false for an unknown handle.
bool Lookup(HKEY handle, OpenKey& out) {
  if (!handle) return false;
  // Predefined keys have no table entry, so they need no lock and are not counted as open.
  if (IsPredefined(handle)) {
    Machine& machine = LocalMachine();
    RegistryTree* tree = machine.RootTree(handle);
    if (!tree) return false;
    out = OpenKey{&machine, tree, &tree->Root()};
    return true;
  }
  KeyHandles& handles = Handles();
  std::lock_guard lock(handles.mutex);
  auto found = handles.open.find(reinterpret_cast<std::uintptr_t>(handle));
  if (found == handles.open.end()) return false;
  // Copied out under the lock, so the caller's view outlives a close of the handle by another
  // thread.
  out = found->second;
  return true;
}

// Each call makes a separate handle, even for a key that is already open: 0x1000, then 0x1004, and
// so on. The counter just moves up, so a closed value does not come to name a newer key.
HKEY NewHandle(const OpenKey& key) {
  KeyHandles& handles = Handles();
  std::lock_guard lock(handles.mutex);
  std::uintptr_t value = handles.next;
  handles.next += 4;  // handles are multiples of 4, as Windows makes them
  handles.open.emplace(value, key);
  return reinterpret_cast<HKEY>(value);
}

// The ANSI path as names (UTF-8); kErrorBadPathname for a path that starts with "\" or holds
// an empty name. A trailing "\" is accepted. The names refer into `path`, or into `subKey`
// itself when it is one ASCII name (as a source's is: rendering looks it up in every log).
LONG SplitSubkeyPath(LPCSTR subKey, std::string& path, std::vector<std::string_view>& names) {
  names.clear();
  if (!subKey || !*subKey) return ERROR_SUCCESS;
  const std::string_view given(subKey);
  // ASCII bytes read the same in UTF-8, so no conversion is needed. "Source" becomes a view
  // straight into `subKey`, while "A\B" is copied to `path` and split below.
  if (std::all_of(given.begin(), given.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    if (given.front() == '\\') return kErrorBadPathname;
    std::string_view rest = given;
    // At least one character is left, since the text does not start with "\".
    if (rest.back() == '\\') rest.remove_suffix(1);
    if (rest.find('\\') == std::string_view::npos) {
      names.push_back(rest);
      return ERROR_SUCCESS;
    }
    path.assign(rest);
  } else {
    path = Utf8FromAnsi(subKey, GetACP());
  }
  if (path.front() == '\\') return kErrorBadPathname;
  if (!path.empty() && path.back() == '\\') path.pop_back();
  names = SplitRegistryPath(path);
  for (std::string_view part : names)
    if (part.empty()) return kErrorBadPathname;
  return ERROR_SUCCESS;
}

LONG OpenOrCreate(HKEY hKey, LPCSTR subKey, PHKEY result, bool create) {
  if (!result) return ERROR_INVALID_PARAMETER;
  OpenKey parent;
  if (!Lookup(hKey, parent)) return ERROR_INVALID_HANDLE;
  // Has to live as long as `names`, whose views may point into it.
  std::string path;
  std::vector<std::string_view> names;
  if (LONG error = SplitSubkeyPath(subKey, path, names); error != ERROR_SUCCESS) return error;
  // An empty path on a predefined key hands back the same handle, which needs no close. On an
  // ordinary handle it goes on to make a second handle for the same key, to be closed on its own.
  if (names.empty() && IsPredefined(hKey)) {
    *result = hKey;
    return ERROR_SUCCESS;
  }
  RegistryKeyNode* key = parent.key;
  for (std::string_view name : names) {
    // FindSubkey returns a link's target, so a path can run through a link and later names are
    // looked up, or created, below the target.
    RegistryKeyNode* child = parent.tree->FindSubkey(*key, name);
    if (!child) {
      if (!create) return ERROR_FILE_NOT_FOUND;
      // Creation fills in just the missing names: with "A" present, "A\B\C" adds B and then C.
      child = &parent.tree->AddSubkey(*key, name);
    }
    key = child;
  }
  *result = NewHandle(OpenKey{parent.machine, parent.tree, key});
  return ERROR_SUCCESS;
}

// The length of a name in the ANSI form, without converting a plain ASCII one.
DWORD AnsiLength(const std::string& utf8, UINT codePage) {
  bool ascii = true;
  for (unsigned char c : utf8) ascii = ascii && c < 0x80;
  return static_cast<DWORD>(ascii ? utf8.size() : AnsiFromUtf8(utf8, codePage).size());
}

// The data as the "A" functions hand it out.
std::vector<std::uint8_t> AnsiData(const RegistryValue& value) {
  // Types other than text go out byte for byte, without conversion or terminator.
  if (value.type != REG_SZ && value.type != REG_EXPAND_SZ && value.type != REG_MULTI_SZ) return value.data;
  std::string text = AnsiFromUtf16Bytes(value.data.data(), value.data.size(), GetACP());
  // Text stored without a terminator gets one here, so an empty string is delivered as a single
  // NUL.
  if (text.empty() || text.back() != '\0') text.push_back('\0');
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

// Text of ASCII characters only (as nearly every path and name is): its ANSI form is the low
// byte of each UTF-16 unit, whatever the code page.
bool IsAsciiText(const RegistryValue& value) {
  if (value.type != REG_SZ && value.type != REG_EXPAND_SZ && value.type != REG_MULTI_SZ) return false;
  const std::vector<std::uint8_t>& bytes = value.data;
  // An odd size cannot be whole UTF-16 units; such data takes the general conversion instead.
  if (bytes.size() % 2 != 0) return false;
  for (std::size_t i = 0; i < bytes.size(); i += 2)
    if (bytes[i] >= 0x80 || bytes[i + 1] != 0) return false;
  return true;
}

// `dataSize` holds the buffer's size on entry and the needed size on return, also when the buffer
// is too small. In that case the result is ERROR_MORE_DATA and `data` stays untouched, so the
// caller can retry with a larger buffer. A null `data` just asks for the size, and the type is set
// in all these cases.
LONG DeliverData(const RegistryValue& value, LPDWORD type, LPBYTE data, LPDWORD dataSize) {
  if (data && !dataSize) return ERROR_INVALID_PARAMETER;
  if (type) *type = value.type;
  if (!dataSize) return ERROR_SUCCESS;
  if (IsAsciiText(value)) {
    // The same bytes as AnsiData gives, without converting: every rendering queries two values.
    const std::size_t units = value.data.size() / 2;
    // The low byte is enough, as IsAsciiText found every high byte zero. "abc" stored as 6 bytes
    // is 3 units and needs 4 bytes; stored with its terminator it is 4 units and also needs 4.
    const bool terminated = units > 0 && value.data[2 * (units - 1)] == 0;
    const auto needed = static_cast<DWORD>(units + (terminated ? 0 : 1));
    if (data && *dataSize >= needed) {
      for (std::size_t i = 0; i < units; ++i) data[i] = value.data[2 * i];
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
  // An empty vector may have a null data pointer, which memcpy must not be given.
  if (!bytes.empty()) std::memcpy(data, bytes.data(), bytes.size());
  *dataSize = needed;
  return ERROR_SUCCESS;
}

}  // namespace

namespace {
// Not owned: the vector must outlive the recording, which a null pointer ends. Calls are appended
// without a lock.
std::vector<RegistryCall>* g_recorder = nullptr;
}

void SetRegistryCallRecorder(std::vector<RegistryCall>* calls) { g_recorder = calls; }

// The entry points call this before checking their arguments, so failing calls are recorded too. A
// null name is recorded as an empty one.
void Record(const char* function, HKEY key, LPCSTR name) {
  if (g_recorder) g_recorder->push_back(RegistryCall{function, key, name ? name : ""});
}

// Counts handles, not keys: one key opened twice counts as two, and predefined keys are left out.
std::size_t OpenRegistryKeyCount() {
  KeyHandles& handles = Handles();
  std::lock_guard lock(handles.mutex);
  return handles.open.size();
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
  // Values and the write time are read from the node directly, so a link must be resolved here;
  // the tree's own methods do that themselves.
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
    // Takes the larger of the stored and the ANSI size. "ab" with its terminator is 6 bytes stored
    // and 3 in ANSI, giving 6; an empty string stored as no bytes still needs 1 for the added NUL.
    maxValue = std::max({maxValue, static_cast<DWORD>(value.value.data.size()),
                         static_cast<DWORD>(AnsiData(value.value).size())});
  }
  if (lpcSubKeys) *lpcSubKeys = static_cast<DWORD>(subkeys);
  if (lpcbMaxSubKeyLen) *lpcbMaxSubKeyLen = maxName;
  if (lpcbMaxClassLen) *lpcbMaxClassLen = 0;
  if (lpcValues) *lpcValues = static_cast<DWORD>(key.Values().size());
  // Name lengths leave out the terminator, so a caller's buffer needs one byte more.
  if (lpcbMaxValueNameLen) *lpcbMaxValueNameLen = maxValueName;
  if (lpcbMaxValueLen) *lpcbMaxValueLen = maxValue;
  if (lpcbSecurityDescriptor) *lpcbSecurityDescriptor = 0;
  // The 64-bit time is split into the low and high halves of FILETIME.
  if (lpftLastWriteTime)
    *lpftLastWriteTime = FILETIME{static_cast<DWORD>(key.LastWriteTime() & 0xFFFFFFFFu),
                                  static_cast<DWORD>(key.LastWriteTime() >> 32)};
  return ERROR_SUCCESS;
}

LONG RegEnumKeyA(HKEY hKey, DWORD dwIndex, LPSTR lpName, DWORD cchName) {
  Record("RegEnumKeyA", hKey, std::to_string(dwIndex).c_str());
  OpenKey open;
  if (!Lookup(hKey, open)) return ERROR_INVALID_HANDLE;
  // Checked before the buffer, so an index past the end reports ERROR_NO_MORE_ITEMS even when
  // `lpName` is null.
  if (dwIndex >= open.tree->SubkeyCount(*open.key)) return ERROR_NO_MORE_ITEMS;
  if (!lpName) return ERROR_INVALID_PARAMETER;
  std::string name = AnsiFromUtf8(open.tree->SubkeyAt(*open.key, dwIndex)->Name(), GetACP());
  // `cchName` must cover the terminator: a name of 5 bytes needs 6.
  if (name.size() + 1 > cchName) return ERROR_MORE_DATA;
  std::memcpy(lpName, name.c_str(), name.size() + 1);
  return ERROR_SUCCESS;
}

LONG RegEnumValueA(HKEY hKey, DWORD dwIndex, LPSTR lpValueName, LPDWORD lpcchValueName, LPDWORD lpReserved,
                   LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
  Record("RegEnumValueA", hKey, std::to_string(dwIndex).c_str());
  if (lpReserved) return ERROR_INVALID_PARAMETER;
  OpenKey open;
  if (!Lookup(hKey, open)) return ERROR_INVALID_HANDLE;
  // A link's values are those of its target.
  const auto& values = RegistryTree::Resolve(open.key)->Values();
  if (dwIndex >= values.size()) return ERROR_NO_MORE_ITEMS;
  if (!lpValueName || !lpcchValueName) return ERROR_INVALID_PARAMETER;
  const RegistryNamedValue& value = values[dwIndex];
  std::string name = AnsiFromUtf8(value.name, GetACP());
  // The length counts the terminator on entry but not on return: a name of 4 bytes needs 5 and
  // reports 4.
  if (name.size() + 1 > *lpcchValueName) return ERROR_MORE_DATA;
  std::memcpy(lpValueName, name.c_str(), name.size() + 1);
  *lpcchValueName = static_cast<DWORD>(name.size());
  // The name is already written by now, so ERROR_MORE_DATA from here concerns the data.
  return DeliverData(value.value, lpType, lpData, lpcbData);
}

LONG RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                      LPDWORD lpcbData) {
  Record("RegQueryValueExA", hKey, lpValueName);
  if (lpReserved) return ERROR_INVALID_PARAMETER;
  OpenKey open;
  if (!Lookup(hKey, open)) return ERROR_INVALID_HANDLE;
  // An ASCII name (as value names nearly always are) reads the same in UTF-8.
  std::string_view name = lpValueName ? std::string_view(lpValueName) : std::string_view();
  // Declared outside the branch because `name` may view into it until the lookup is done.
  std::string converted;
  if (std::any_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
    converted = Utf8FromAnsi(name, GetACP());
    name = converted;
  }
  // A null name arrives here as an empty one, the same name under which RegSetValueExA stores a
  // value given without a name.
  const RegistryValue* value = open.tree->FindValue(*open.key, name);
  if (!value) return ERROR_FILE_NOT_FOUND;
  return DeliverData(*value, lpType, lpData, lpcbData);
}

LONG RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD Reserved, DWORD dwType, const BYTE* lpData, DWORD cbData) {
  Record("RegSetValueExA", hKey, lpValueName);
  // A null `lpData` is accepted for an empty value, with `cbData` 0.
  if (Reserved != 0 || (!lpData && cbData != 0)) return ERROR_INVALID_PARAMETER;
  OpenKey open;
  if (!Lookup(hKey, open)) return ERROR_INVALID_HANDLE;
  RegistryValue value;
  value.type = dwType;
  if (dwType == REG_SZ || dwType == REG_EXPAND_SZ || dwType == REG_MULTI_SZ) {
    std::u16string wide = Utf16FromAnsi(std::string_view(reinterpret_cast<const char*>(lpData), cbData), GetACP());
    for (char16_t c : wide) {
      // Low byte first, the order that IsAsciiText and DeliverData rely on: "A" is stored as 41
      // 00. No terminator is added here; the reading side supplies a missing one.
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

// Drops the table entry and leaves the key itself alone. A second close of the same handle finds
// no entry and gives ERROR_INVALID_HANDLE, while closing a predefined key succeeds and changes
// nothing.
LONG RegCloseKey(HKEY hKey) {
  Record("RegCloseKey", hKey, nullptr);
  if (IsPredefined(hKey)) return ERROR_SUCCESS;
  KeyHandles& handles = Handles();
  std::lock_guard lock(handles.mutex);
  return handles.open.erase(reinterpret_cast<std::uintptr_t>(hKey)) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}
