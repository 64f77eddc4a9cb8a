#pragma once
// Records for the translator and rule-module tests, laid out by the event-log service's own
// single-byte record form (AnsiEventLogRecord).
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "win32/advapi32/ansi_event_record.h"

namespace evtkit::test {

class TestRecord {
 public:
  TestRecord() {
    record_.recordNumber = 1;
    record_.timeGenerated = 1000000000;
    record_.timeWritten = 1000000001;
    record_.eventId = 1;
    record_.eventType = EVENTLOG_INFORMATION_TYPE;
    record_.sourceName = u"TestSource";
    record_.computerName = u"TESTPC";
  }
  TestRecord& Number(DWORD number) { return record_.recordNumber = number, *this; }
  TestRecord& Times(DWORD generated, DWORD written) {
    record_.timeGenerated = generated;
    record_.timeWritten = written;
    return *this;
  }
  TestRecord& Event(DWORD id, WORD type, WORD category = 0) {
    record_.eventId = id;
    record_.eventType = type;
    record_.eventCategory = category;
    return *this;
  }
  TestRecord& Source(const std::string& source) { return record_.sourceName = Utf16(source), *this; }
  TestRecord& Computer(const std::string& computer) { return record_.computerName = Utf16(computer), *this; }
  TestRecord& Sid(std::vector<std::uint8_t> sid) { return record_.sid = std::move(sid), *this; }
  TestRecord& Strings(std::initializer_list<std::string> strings) {
    record_.strings.clear();
    for (const auto& text : strings) record_.strings.push_back(Utf16(text));
    return *this;
  }
  TestRecord& Data(std::vector<std::uint8_t> data) { return record_.data = std::move(data), *this; }

  std::vector<std::uint8_t> Build() const {
    return evtkit::win32::AnsiEventLogRecord(record_, [](std::u16string_view text) {
      std::string out;
      for (char16_t c : text) out.push_back(c < 0x100 ? static_cast<char>(c) : '?');
      return out;
    });
  }

 private:
  static std::u16string Utf16(const std::string& text) {
    std::u16string wide;
    for (char c : text) wide.push_back(static_cast<unsigned char>(c));
    return wide;
  }
  evtkit::win32::DecodedLogRecord record_;
};

// S-1-5-21-1-2-3-1000 and S-1-5-18 in binary form.
inline std::vector<std::uint8_t> DomainUserSid() {
  return {1, 5, 0, 0, 0, 0, 0, 5, 21, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 0xE8, 3, 0, 0};
}
inline std::vector<std::uint8_t> LocalSystemSid() { return {1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0}; }

}  // namespace evtkit::test
