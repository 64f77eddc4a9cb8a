#pragma once
// CRegistryKey: one open registry key with the path text it was opened with. Message
// rendering keeps one per event log in its log key table and uses a temporary one to
// enumerate the event logs. All access goes through the platform's ANSI registry functions.
#include "classlib/cstring.h"
#include "classlib/memory/allocation.h"
#include "support/export.h"
#include "win32/win32_types.h"

class EVTKIT_INTERNAL CRegistryKey {
 public:
  CRegistryKey();
  // Closes the key (the result is dropped).
  ~CRegistryKey();
  // Objects are never copied: two copies would release one key twice.
  CRegistryKey(const CRegistryKey&) = delete;
  CRegistryKey& operator=(const CRegistryKey&) = delete;
  // The log key table holds one per log: from the library's allocator, whose failure is a
  // CMemoryException.
  EVTKIT_OBJECT_ALLOCATION

  // A path that begins with "HKEY" names a root ("HKEY_LOCAL_MACHINE", ...) and a subkey path
  // after the first "\"; any other path is a subkey of the key already held, appended to
  // m_Path as it stands. The key is opened with RegCreateKeyA. 1 when the key is held.
  int Open(const CString& path);
  // Subkey number index into name, index advanced; 0 at the end (see the class's notes).
  int EnumSubkey(CString& name, DWORD& index);
  // The value of the key, or of its subkey when subkey is not empty, as text up to its first
  // NUL whatever its type; value is written only on success.
  int QueryValue(const CString& valueName, CString& value, const CString& subkey);
  // Releases the key when m_Path is not empty; 1 when nothing had to be released or the
  // release succeeded.
  int Close();

  HKEY GetKey() const { return m_Key; }
  const CString& GetPath() const { return m_Path; }

 private:
  HKEY m_Key;
  CString m_Path;
};
