// Every shipped translation over records damaged at random: offsets, lengths and counts of the
// fixed part, bytes of the variable part, and records cut short. A translation may write fewer
// fields; it never reads outside the record (ASan checks in the sanitizer build).
#include <cstring>
#include <random>

#include "shipped_modules.h"
#include "test_record.h"

namespace {

using evtkit::test::TestRecord;

class DamagedRecords : public evtkit::test::ShippedModules {};

TEST_F(DamagedRecords, NeverMakeATranslationFault) {
  const std::vector<std::uint8_t> good = TestRecord()
                                             .Event(4624, EVENTLOG_AUDIT_SUCCESS)
                                             .Source("Microsoft-Windows-Security-Auditing")
                                             .Sid(evtkit::test::LocalSystemSid())
                                             .Strings({"S-1-5-18", "PC$", "WORKGROUP", "0x3e7", "S-1-5-18", "SYSTEM",
                                                       "NT AUTHORITY", "0x3e7", "5", "Advapi  ", "Negotiate", "-"})
                                             .Data({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17})
                                             .Build();
  // Byte offsets of the fixed part's offsets, lengths and string count. Length itself stays
  // the length of the copy, as every record the library holds has it (the readers and the
  // archive check it).
  const std::size_t fields[] = {26, 36, 40, 44, 48, 52};
  std::mt19937 random(20261222);
  const char* functions[] = {"", "TranslateHexDump", "TranslateStrings", "TranslateFull", "TranslateSecurityLogon"};
  for (int round = 0; round < 400; ++round) {
    std::vector<std::uint8_t> bytes = good;
    switch (round % 4) {
      case 0: {  // a fixed-part field set to something wild
        std::size_t at = fields[random() % std::size(fields)];
        std::uint32_t value = random() % 3 == 0 ? static_cast<std::uint32_t>(random())
                                                : static_cast<std::uint32_t>(bytes.size() + random() % 64 - 32);
        std::memcpy(bytes.data() + at, &value, at == 26 ? 2 : 4);
        break;
      }
      case 1:  // bytes of the variable part changed (terminators among them)
        for (int i = 0; i < 8; ++i) bytes[56 + random() % (bytes.size() - 56)] = static_cast<std::uint8_t>(random());
        break;
      case 2: {  // cut short, Length telling the cut length
        bytes.resize(56 + random() % (bytes.size() - 56));
        auto length = static_cast<std::uint32_t>(bytes.size());
        std::memcpy(bytes.data(), &length, 4);
        break;
      }
      default:  // no terminator anywhere after the fixed part
        std::fill(bytes.begin() + 56, bytes.end(), 'A');
        break;
    }
    for (const char* function : functions) {
      CEvtInfo info = Translate(bytes, function);
      EXPECT_GE(info.GetCount(), 0) << function;
    }
  }
}

}  // namespace
