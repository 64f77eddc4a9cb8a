#pragma once
// A machine folder whose System log's strings, source and computer names hold markup, quotes
// and control characters: the page must show them as text and run none of them.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "writers/evt_file_writer.h"

namespace evtkit::testing {

// The strings of the crafted record; the page test checks that none of them ran.
inline const std::vector<std::u16string>& CraftedStrings() {
  static const std::vector<std::u16string> strings = {
      u"<script>window.evtkitInjected = 1;</script>",
      u"<img src=x onerror=\"window.evtkitInjected = 2\">",
      u"\"double\" and 'single' quotes & ampersand",
      u"bell\x07 escape\x1b[31m red \x01 nul-less",
  };
  return strings;
}

inline void WriteCraftedMachine(const std::filesystem::path& folder) {
  const auto config = folder / "WINDOWS" / "system32" / "config";
  std::filesystem::create_directories(config);
  // The registry names the System log and its file, as a machine's SYSTEM hive does.
  std::ofstream(config / "SYSTEM.reg", std::ios::binary)
      << "Windows Registry Editor Version 5.00\r\n\r\n"
         "[HKEY_LOCAL_MACHINE\\SYSTEM\\Select]\r\n\"Current\"=dword:00000001\r\n\r\n"
         "[HKEY_LOCAL_MACHINE\\SYSTEM\\ControlSet001\\Services\\EventLog\\System]\r\n"
         "\"File\"=\"C:\\\\WINDOWS\\\\system32\\\\config\\\\SysEvent.Evt\"\r\n";
  std::vector<evtkit::win32::DecodedLogRecord> records;
  for (DWORD n = 1; n <= 6; ++n) {
    evtkit::win32::DecodedLogRecord record;
    record.recordNumber = n;
    record.timeGenerated = record.timeWritten = 1136171045 + n * 3600;  // 2006-01-02, an hour apart
    record.eventId = n == 1 ? 0xC0000001 : 7000 + n;
    record.eventType = n == 1 ? EVENTLOG_ERROR_TYPE : EVENTLOG_INFORMATION_TYPE;
    record.sourceName = n == 1 ? u"<script>window.evtkitInjected = 3;</script>" : u"Disk";
    record.computerName = u"<b>WKS01</b>";
    if (n == 1) {
      record.strings = CraftedStrings();
      record.data = {0x3C, 0x73, 0x63, 0x72, 0x00, 0xFF};
    } else {
      record.strings = {u"plain " + std::u16string(1, static_cast<char16_t>(u'0' + n))};
    }
    records.push_back(record);
  }
  evtkit::win32::WriteEvtFile(config / "SysEvent.Evt", evtkit::win32::BuildEvtFile(records));
}

}  // namespace evtkit::testing
