#pragma once
// Records and files for the event-log tests, made with our own .evt writer.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/temp_folder.h"
#include "writers/evt_file_writer.h"
#include "formats/log_file.h"

namespace evt_test {

using evtkit::win32::DecodedLogRecord;

// A binary SID from its parts: S-1-<authority>-<subAuthorities...>.
inline std::vector<std::uint8_t> Sid(std::uint64_t authority, std::vector<std::uint32_t> subAuthorities) {
  std::vector<std::uint8_t> sid{1, std::uint8_t(subAuthorities.size())};
  for (int shift = 40; shift >= 0; shift -= 8) sid.push_back(std::uint8_t(authority >> shift));
  for (std::uint32_t part : subAuthorities)
    for (int shift = 0; shift < 32; shift += 8) sid.push_back(std::uint8_t(part >> shift));
  return sid;
}

// A record of an ordinary kind; `variant` changes its texts and sizes.
inline DecodedLogRecord SampleRecord(DWORD number, unsigned variant = 0) {
  DecodedLogRecord record;
  record.recordNumber = number;
  record.timeGenerated = 1100000000u + number * 7;
  record.timeWritten = 1100000000u + number * 7 + 1;
  record.eventId = 0xC0000000u | (7000 + variant % 40);
  record.eventType = std::uint16_t(1u << (variant % 5));
  record.eventCategory = std::uint16_t(variant % 3);
  static const char16_t* const kSources[] = {u"Service Control Manager", u"EventLog", u"Tcpip", u"W32Time"};
  record.sourceName = kSources[variant % 4];
  record.computerName = u"PLANT-HMI-0" + std::u16string(1, char16_t(u'1' + variant % 9));
  if (variant % 3 != 1) record.sid = Sid(5, variant % 2 ? std::vector<std::uint32_t>{18}
                                                       : std::vector<std::uint32_t>{21, 1004336348, 1177238915, 682003330, 1000 + variant});
  for (unsigned i = 0; i < variant % 4; ++i)
    record.strings.push_back(u"insertion " + std::u16string(1, char16_t(u'A' + i)) + u" of record " +
                             std::u16string(1, char16_t(u'0' + number % 10)) + (i == 1 ? u" \u00e9t\u00e9" : u""));
  for (unsigned i = 0; i < (variant * 5) % 13; ++i) record.data.push_back(std::uint8_t(0x10 * i + variant));
  return record;
}

inline std::vector<DecodedLogRecord> SampleRecords(DWORD firstNumber, unsigned count) {
  std::vector<DecodedLogRecord> records;
  for (unsigned i = 0; i < count; ++i) records.push_back(SampleRecord(firstNumber + i, i));
  return records;
}

// A fresh folder for one test's files, in the test's own temporary folder (called in
// SetUpTestSuite: in the suite's), which goes when the test (suite) has ended.
inline std::filesystem::path TestFolder(const std::string& name) {
  auto folder = evtkit::test::CurrentTestFolder() / name;
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  return folder;
}

// Every field of a decoded record, each mismatch naming the record.
inline void ExpectSameRecord(const evtkit::win32::DecodedLogRecord& actual, const evtkit::win32::DecodedLogRecord& expected) {
  EXPECT_EQ(actual.recordNumber, expected.recordNumber);
  EXPECT_EQ(actual.timeGenerated, expected.timeGenerated);
  EXPECT_EQ(actual.timeWritten, expected.timeWritten);
  EXPECT_EQ(actual.eventId, expected.eventId);
  EXPECT_EQ(actual.eventType, expected.eventType);
  EXPECT_EQ(actual.eventCategory, expected.eventCategory);
  EXPECT_TRUE(actual.sourceName == expected.sourceName) << "record " << expected.recordNumber;
  EXPECT_TRUE(actual.computerName == expected.computerName) << "record " << expected.recordNumber;
  EXPECT_EQ(actual.sid, expected.sid);
  EXPECT_TRUE(actual.strings == expected.strings) << "record " << expected.recordNumber;
  EXPECT_EQ(actual.data, expected.data);
}

}  // namespace evt_test
