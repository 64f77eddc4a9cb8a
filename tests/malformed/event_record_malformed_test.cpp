// Damaged record copies, as an archive may hold them: CEvtStruct::IsWellFormedRecord refuses
// every copy whose parts do not lie inside it, with a reason, so that no accessor of a record
// reads outside its copy; a sound copy passes.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "malformed_support.h"
#include "win32/advapi32/ansi_event_record.h"
#include "records/evt_struct.h"

namespace {

using malformed::Bytes;
using malformed::Put16;
using malformed::Put32;

Bytes SoundCopy() {
  evtkit::win32::DecodedLogRecord record;
  record.recordNumber = 21;
  record.eventId = 0x40001775;
  record.eventType = 4;
  record.sourceName = u"EventLog";
  record.computerName = u"PLANTWS01";
  record.sid = {1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0};
  record.strings = {u"5.01.", u"2600"};
  record.data = {1, 2, 3, 4, 5};
  return evtkit::win32::AnsiEventLogRecord(record, [](std::u16string_view text) {
    return std::string(text.begin(), text.end());
  });
}

bool WellFormed(const Bytes& copy, std::string* problem = nullptr) {
  CString why;
  const bool ok = CEvtStruct::IsWellFormedRecord(copy.data(), static_cast<std::uint32_t>(copy.size()), &why);
  if (problem) *problem = why.GetString();
  return ok;
}

TEST(MalformedRecordCopy, TheSoundCopyPassesAndServesItsNames) {
  const Bytes copy = SoundCopy();
  ASSERT_TRUE(WellFormed(copy));
  CEvtStruct record(reinterpret_cast<const EVENTLOGRECORD*>(copy.data()), static_cast<std::uint32_t>(copy.size()));
  EXPECT_STREQ(record.GetSourceName(), "EventLog");
  EXPECT_STREQ(record.GetComputerName(), "PLANTWS01");
}

TEST(MalformedRecordCopy, CopiesWithPartsOutsideThemAreRefusedWithAReason) {
  const std::size_t size = SoundCopy().size();
  const std::size_t computerName = 56 + 9;  // after "EventLog" and its NUL
  struct Case {
    const char* name;
    std::function<void(Bytes&)> damage;
  };
  const Case cases[] = {
      {"empty copy", [](Bytes& b) { b.clear(); }},
      {"shorter than the fixed part", [](Bytes& b) { b.resize(59); }},
      {"Length 0", [](Bytes& b) { Put32(b, 0, 0); }},
      {"Length 0xFFFFFFFF", [](Bytes& b) { Put32(b, 0, 0xFFFFFFFFu); }},
      {"Length bigger than the copy", [&](Bytes& b) { Put32(b, 0, std::uint32_t(size + 4)); }},
      {"truncated at the closing length", [&](Bytes& b) { b.resize(size - 4); }},
      {"source name without its terminator", [&](Bytes& b) {
         std::fill(b.begin() + 56, b.end() - 4, 'x');
       }},
      {"computer name running into a closing length without a zero byte", [&](Bytes& b) {
         // No SID, strings or data: only the computer name fills the rest.
         Put16(b, 26, 0);
         Put32(b, 40, 0);
         Put32(b, 48, 0);
         std::fill(b.begin() + computerName, b.end() - 4, 'y');
         Put32(b, size - 4, 0x41414141u);
       }},
      {"NULs after the source name up to a closing length without a zero byte", [&](Bytes& b) {
         std::fill(b.begin() + computerName, b.end() - 4, 0);
         Put32(b, size - 4, 0x41414141u);
       }},
      {"SID offset 0xFFFFFFFF", [](Bytes& b) { Put32(b, 44, 0xFFFFFFFFu); }},
      {"SID length 0xFFFFFFFF", [](Bytes& b) { Put32(b, 40, 0xFFFFFFFFu); }},
      {"data offset past the end", [&](Bytes& b) { Put32(b, 52, std::uint32_t(size)); }},
      {"data length 0xFFFFFFFF", [](Bytes& b) { Put32(b, 48, 0xFFFFFFFFu); }},
      {"string offset past the end", [&](Bytes& b) { Put32(b, 36, std::uint32_t(size)); }},
      {"more strings than the copy holds", [](Bytes& b) { Put16(b, 26, 0xFFFF); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes copy = SoundCopy();
    c.damage(copy);
    std::string problem;
    EXPECT_FALSE(WellFormed(copy, &problem));
    EXPECT_FALSE(problem.empty());
  }
}

TEST(MalformedRecordCopy, ASidWhoseHeaderClaimsMoreThanItsLengthIsNoAccount) {
  // The SID's header counts 15 sub-authorities (68 bytes); UserSidLength gives its 12 bytes.
  Bytes copy = SoundCopy();
  const std::uint32_t sidOffset = malformed::Get32(copy, 44);
  copy[sidOffset + 1] = 15;
  ASSERT_TRUE(WellFormed(copy));
  CEvtStruct record(reinterpret_cast<const EVENTLOGRECORD*>(copy.data()), static_cast<std::uint32_t>(copy.size()));
  EXPECT_STREQ(record.GetUserString(), "N/A");
}

}  // namespace
