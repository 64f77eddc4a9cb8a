#pragma once
// Machines for the event-log and account tests: a system drive folder whose registry comes
// from regedit exports in System32\config and whose logs are .evt files made by our writer.
#include <filesystem>
#include <fstream>
#include <string>

#include "common/evt_test_support.h"

namespace evt_test {

// A REG_EXPAND_SZ value in the export's hex(2) form.
inline std::string ExpandSz(const std::string& text) {
  std::string out = "hex(2):";
  char byte[4];
  for (char c : text + '\0') {
    std::snprintf(byte, sizeof byte, "%02x,", static_cast<unsigned char>(c));
    out += byte;
    out += "00,";
  }
  out.pop_back();
  return out;
}

inline void WriteText(const std::filesystem::path& file, const std::string& text) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

// System32\config of a machine folder whose system root is WINDOWS.
inline std::filesystem::path ConfigFolder(const std::filesystem::path& machine) {
  return machine / "WINDOWS" / "system32" / "config";
}

inline std::string RegExport(const std::string& body) { return "Windows Registry Editor Version 5.00\r\n\r\n" + body; }

// SYSTEM with a computer name, a control set and the EventLog keys given (already in export form).
inline std::string SystemExport(const std::string& computerName, const std::string& eventLogKeys) {
  return RegExport("[HKEY_LOCAL_MACHINE\\SYSTEM\\Select]\r\n\"Current\"=dword:00000001\r\n\r\n"
                   "[HKEY_LOCAL_MACHINE\\SYSTEM\\ControlSet001\\Control\\ComputerName\\ComputerName]\r\n"
                   "\"ComputerName\"=\"" + computerName + "\"\r\n\r\n" + eventLogKeys);
}

inline std::string EventLogKey(const std::string& log, const std::string& fileValue) {
  std::string key = "[HKEY_LOCAL_MACHINE\\SYSTEM\\ControlSet001\\Services\\EventLog\\" + log + "]\r\n";
  if (!fileValue.empty()) key += "\"File\"=" + ExpandSz(fileValue) + "\r\n";
  return key + "\r\n";
}

}  // namespace evt_test
