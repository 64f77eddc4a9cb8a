#include "messages/registry_key.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string_view>
#include <vector>

#include "win32/advapi32/registry.h"

namespace {

struct RootName {
  const char* name;
  HKEY key;
};

bool IsPredefinedKey(HKEY key) {
  auto value = reinterpret_cast<std::uintptr_t>(key);
  return value >= 0x80000000u && value <= 0x80000005u;
}

}  // namespace

CRegistryKey::CRegistryKey() : m_Key(nullptr) {}

CRegistryKey::~CRegistryKey() { Close(); }

int CRegistryKey::Open(const CString& path) {
  const HKEY previous = m_Key;
  const bool previousWasOpened = previous && !IsPredefinedKey(previous) && !m_Path.IsEmpty();
  CString subkey;
  if (path.view().starts_with("HKEY")) {
    int slash = path.Find('\\');
    CString root = slash < 0 ? path : path.Left(slash);
    if (slash >= 0) subkey = path.Mid(slash + 1);
    const RootName roots[] = {{"HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},
                              {"HKEY_CURRENT_USER", HKEY_CURRENT_USER},
                              {"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE},
                              {"HKEY_USERS", HKEY_USERS}};
    // An unknown root leaves the key held unchanged; this system opens none.
    for (const RootName& candidate : roots)
      if (root == candidate.name) m_Key = candidate.key;
    m_Path = path;
  } else {
    subkey = path;
    m_Path += path;
  }
  int result = 1;
  if (!subkey.IsEmpty()) {
    HKEY opened = nullptr;
    if (RegCreateKeyA(m_Key, subkey, &opened) == ERROR_SUCCESS)
      m_Key = opened;
    else
      result = 0;
  }
  // A key opened before and now replaced is released, so reopening an object leaks nothing.
  if (previousWasOpened && m_Key != previous) RegCloseKey(previous);
  return result;
}

int CRegistryKey::EnumSubkey(CString& name, DWORD& index) {
  DWORD count = 0;
  DWORD longest = 0;
  if (RegQueryInfoKeyA(m_Key, nullptr, nullptr, nullptr, &count, &longest, nullptr, nullptr, nullptr, nullptr, nullptr,
                       nullptr) != ERROR_SUCCESS)
    return 0;
  if (index > count) {
    index = 0;
    name.Empty();
    return 0;
  }
  std::vector<char> buffer(static_cast<std::size_t>(longest) + 1, '\0');
  LONG read = RegEnumKeyA(m_Key, index, buffer.data(), longest + 1);
  ++index;
  if (read != ERROR_SUCCESS) return 0;
  name = buffer.data();
  return 1;
}

int CRegistryKey::QueryValue(const CString& valueName, CString& value, const CString& subkey) {
  HKEY key = m_Key;
  HKEY opened = nullptr;
  if (!subkey.IsEmpty()) {
    if (RegOpenKeyExA(m_Key, subkey, 0, KEY_ALL_ACCESS, &opened) != ERROR_SUCCESS) return 0;
    key = opened;
  }
  int result = 0;
  DWORD size = 0;
  if (RegQueryValueExA(key, valueName, nullptr, nullptr, nullptr, &size) == ERROR_SUCCESS &&
      size <= static_cast<DWORD>(std::numeric_limits<int>::max())) {
    // Read straight into the value's text (each rendering reads two values per log it tries).
    char* text = value.GetBufferSetLength(static_cast<int>(size));
    DWORD filled = size;
    // Its outcome only tells how much was written: the text is what the read wrote up to its
    // first NUL, empty when it failed (the service writes no data then); 1 either way.
    const bool read =
        RegQueryValueExA(key, valueName, nullptr, nullptr, reinterpret_cast<BYTE*>(text), &filled) == ERROR_SUCCESS;
    const std::size_t written = read ? std::min<std::size_t>(filled, size) : 0;
    value.ReleaseBuffer(static_cast<int>(strnlen(text, written)));
    result = 1;
  }
  if (opened) RegCloseKey(opened);
  return result;
}

int CRegistryKey::Close() {
  if (m_Path.IsEmpty()) return 1;
  return RegCloseKey(m_Key) == ERROR_SUCCESS ? 1 : 0;
}
