// RULGENERIC.DLL, as the translator loads it from the program's directory.
#include "shipped_modules.h"
#include "test_record.h"

namespace {

using evtkit::test::TestRecord;

class GenericModule : public evtkit::test::ShippedModules {};

TEST_F(GenericModule, ListsItsFunctionsWithTheDefaultAndTheFallback) {
  for (const char* name : {"TranslateHeader", "TranslateHexDump", "TranslateStrings", "TranslateFull"}) {
    void* address = nullptr;
    EXPECT_TRUE(translator_->GetFunctionTable().Lookup(name, address)) << name;
    EXPECT_NE(address, nullptr) << name;
  }
  void* header = nullptr;
  translator_->GetFunctionTable().Lookup("TranslateHeader", header);
  EXPECT_EQ(reinterpret_cast<void*>(translator_->GetDefaultFunction()), header);
}

TEST_F(GenericModule, TranslateHeaderWritesTheFixedPartAndTheStrings) {
  std::vector<std::uint8_t> bytes = TestRecord()
                                        .Number(4711)
                                        .Times(1000000000, 1000000060)
                                        .Event(0xC0000005u, EVENTLOG_ERROR_TYPE, 3)
                                        .Source("Application Error")
                                        .Computer("WKS7")
                                        .Strings({"app.exe", "1.0", ""})
                                        .Data({0xDE, 0xAD})
                                        .Build();
  CEvtInfo info = Translate(bytes, "");
  struct Expected {
    const char* name;
    const char* value;
  };
  const Expected expected[] = {
      {"RecordNumber", "4711"},
      {"TimeGenerated", "Sun Sep  9 01:46:40 2001"},
      {"TimeWritten", "Sun Sep  9 01:47:40 2001"},
      {"EventType", "1"},
      {"EventId", "0xC0000005"},
      {"EventCode", "5"},
      {"Severity", "Error"},
      {"Facility", "0"},
      {"Category", "3"},
      {"Source", "Application Error"},
      {"Computer", "WKS7"},
      {"User", "N/A"},
      {"StringCount", "3"},
      {"String1", "app.exe"},
      {"String2", "1.0"},
      {"String3", ""},
      {"DataLength", "2"},
  };
  std::vector<const CField*> fields = FieldsOf(info);
  ASSERT_EQ(fields.size(), std::size(expected));
  for (std::size_t i = 0; i < fields.size(); ++i) {
    EXPECT_EQ(fields[i]->m_Name, expected[i].name) << i;
    EXPECT_EQ(ValueOf(info, expected[i].name), expected[i].value) << expected[i].name;
  }
  EXPECT_EQ(Find(info, "EventId")->m_Value, 0xC0000005u);
  EXPECT_EQ(Find(info, "EventId")->m_OutFormat, CField::OUTFORMAT_HEX);
  EXPECT_EQ(Find(info, "EventType")->m_Trans2, "Error");
  EXPECT_EQ(Find(info, "TimeGenerated")->m_TimeValue.GetTime(), 1000000000);
  EXPECT_EQ(Find(info, "String1")->m_Id, 100u);
  EXPECT_EQ(info.GetDecorClass(), "ERROR");
  EXPECT_EQ(info.GetAnalysisCount(), 0);
}

TEST_F(GenericModule, DecorClassFollowsTheEventType) {
  const std::pair<WORD, const char*> types[] = {
      {EVENTLOG_SUCCESS, "SUCCESS"},         {EVENTLOG_ERROR_TYPE, "ERROR"},
      {EVENTLOG_WARNING_TYPE, "WARNING"},    {EVENTLOG_INFORMATION_TYPE, "INFORMATION"},
      {EVENTLOG_AUDIT_SUCCESS, "AUDIT_SUCCESS"}, {EVENTLOG_AUDIT_FAILURE, "AUDIT_FAILURE"},
      {0x0003, "UNKNOWN"},
  };
  for (const auto& [type, decor] : types)
    EXPECT_EQ(Translate(TestRecord().Event(7, type).Build(), "TranslateHeader").GetDecorClass(), decor) << type;
}

TEST_F(GenericModule, HexDumpWritesOneFieldPerSixteenBytes) {
  std::vector<std::uint8_t> data;
  for (int i = 0; i < 20; ++i) data.push_back(static_cast<std::uint8_t>(0x41 + i));
  data[1] = 0x00;
  CEvtInfo info = Translate(TestRecord().Data(data).Build(), "TranslateHexDump");
  std::vector<const CField*> fields = FieldsOf(info);
  ASSERT_EQ(fields.size(), 3u);
  EXPECT_EQ(ValueOf(info, "DataLength"), "20");
  EXPECT_EQ(fields[1]->m_StringValue, "0000  41 00 43 44 45 46 47 48  49 4a 4b 4c 4d 4e 4f 50  A.CDEFGHIJKLMNOP");
  EXPECT_EQ(fields[1]->m_Trans, fields[1]->m_StringValue);
  EXPECT_EQ(fields[1]->m_Trans2, "A.CDEFGHIJKLMNOP");
  EXPECT_EQ(fields[1]->m_OutFormat, CField::OUTFORMAT_HEXDUMP);
  EXPECT_EQ(fields[2]->m_StringValue, "0010  51 52 53 54                                       QRST");
  EXPECT_EQ(fields[2]->m_Id, 10001u);
}

TEST_F(GenericModule, UnknownNamesFallBackToTheHexDump) {
  CEvtInfo info = Translate(TestRecord().Data({1}).Build(), "NoSuchFunction");
  EXPECT_EQ(ValueOf(info, "DataLength"), "1");
  EXPECT_EQ(info.GetCount(), 2);
}

TEST_F(GenericModule, FullTranslationAddsTheMessageAndTheDump) {
  CEvtInfo info = Translate(TestRecord().Strings({"x"}).Data({1, 2}).Build(), "TranslateFull");
  EXPECT_NE(Find(info, "Message"), nullptr);
  EXPECT_NE(Find(info, "Data"), nullptr);
  int lengths = 0;
  for (const CField* field : FieldsOf(info)) lengths += field->m_Name == "DataLength";
  EXPECT_EQ(lengths, 1);
}

TEST_F(GenericModule, WithoutARecordNothingIsWritten) {
  for (const char* name : {"", "TranslateHexDump", "TranslateStrings", "TranslateFull", "TranslateSecurityLogon"}) {
    CEvtInfo info;
    EXPECT_EQ(translator_->TestTranslate(info, name), 1);
    EXPECT_EQ(info.GetCount(), 0) << name;
    EXPECT_EQ(info.GetDecorClass(), "UNKNOWN") << name;
  }
}

TEST_F(GenericModule, DamagedOffsetsGiveFewerFieldsNotAFault) {
  std::vector<std::uint8_t> bytes = TestRecord().Sid(evtkit::test::DomainUserSid()).Strings({"a"}).Data({1, 2, 3}).Build();
  auto& fixed = *reinterpret_cast<EVENTLOGRECORD*>(bytes.data());
  fixed.StringOffset = 0xFFFFFF00u;
  fixed.DataOffset = 0xFFFFFF00u;
  fixed.UserSidOffset = 0xFFFFFF00u;
  for (const char* name : {"", "TranslateHexDump", "TranslateStrings"}) {
    CEvtInfo info = Translate(bytes, name);
    EXPECT_EQ(Find(info, "String1"), nullptr) << name;
    EXPECT_EQ(Find(info, "Data"), nullptr) << name;
    EXPECT_EQ(ValueOf(info, "User"), name[0] ? "<absent>" : "N/A") << name;
  }
}

}  // namespace
