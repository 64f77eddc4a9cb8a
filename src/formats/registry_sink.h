#pragma once
// Where the readers of registry artefacts (hive files, formats/regf; .reg exports,
// formats/regtext) put the keys and values they read. The readers know nothing of the registry
// that is built from them: the machine's registry tree is one sink (machine/registry_artefacts.h).
#include <cstdint>
#include <string_view>
#include <vector>

#include "win32/win32_types.h"

namespace evtkit::win32 {

class RegistrySink {
 public:
  // A key as the sink names it. A reader hands back only keys that the sink gave it, and the
  // key that the reader's caller gave as the place to read into.
  using Key = void*;

  virtual ~RegistrySink() = default;

  // The subkey of that name (names compare without regard to case), made when absent.
  virtual Key AddSubkey(Key parent, std::string_view name) = 0;
  // The subkey of that name; null when there is none.
  virtual Key FindSubkey(Key parent, std::string_view name) = 0;
  // Removes the subkey with everything below it; nothing happens when there is none.
  virtual void RemoveSubkey(Key parent, std::string_view name) = 0;
  // Adds or replaces a value: its type (any 32-bit number) and its raw bytes (text as UTF-16LE).
  virtual void SetValue(Key key, std::string_view name, DWORD type, std::vector<std::uint8_t> data) = 0;
  virtual void RemoveValue(Key key, std::string_view name) = 0;
  // The time at which the key was last written, as a FILETIME.
  virtual void SetLastWriteTime(Key key, std::uint64_t fileTime) = 0;
};

}  // namespace evtkit::win32
