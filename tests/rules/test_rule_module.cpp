// A rule module for the translator tests, built several times with different function lists
// (MODULE_TAG, LISTED_FUNCTIONS: names separated by commas; NO_ENUMERATE leaves out
// EnumerateFunctions). Every translation function it exports writes one field "call" with
// "<tag>:<function>", then the arguments it received.
#include <cstring>
#include <string>

#include "rules/rule_module.h"

namespace {
int g_enumerateCalls = 0;

void Record(const char* function, CEvtStruct* record, CMapStringToPtr* table, std::uint32_t length, CEvtInfo* info,
            std::uint32_t reserved5, std::uint32_t reserved6) {
  info->AddField(new CField(1, CString((std::string(MODULE_TAG) + ":" + function).c_str()), "", "call"));
  info->AddField(new CField(2, static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(record)), "", "record"));
  info->AddField(new CField(3, static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(table)), "", "table"));
  info->AddField(new CField(4, length, "", "length"));
  info->AddField(new CField(5, reserved5, "", "reserved5"));
  info->AddField(new CField(6, reserved6, "", "reserved6"));
}
}  // namespace

#define TEST_TRANSLATION_FUNCTION(NAME)                                                                       \
  EVTKIT_RULE_EXPORT void NAME(CEvtStruct* record, CMapStringToPtr* table, std::uint32_t length, CEvtInfo* info, \
                               std::uint32_t reserved5, std::uint32_t reserved6) {                            \
    Record(#NAME, record, table, length, info, reserved5, reserved6);                                          \
  }

TEST_TRANSLATION_FUNCTION(TranslateHeader)
TEST_TRANSLATION_FUNCTION(TranslateHexDump)
TEST_TRANSLATION_FUNCTION(Shared)
TEST_TRANSLATION_FUNCTION(Extra)

EVTKIT_RULE_EXPORT void Throws(CEvtStruct*, CMapStringToPtr*, std::uint32_t, CEvtInfo*, std::uint32_t, std::uint32_t) {
  throw CString("thrown by " MODULE_TAG);
}

// One field of every kind, for the host's output of each.
EVTKIT_RULE_EXPORT void AllKinds(CEvtStruct*, CMapStringToPtr*, std::uint32_t, CEvtInfo* info, std::uint32_t,
                                 std::uint32_t) {
  info->AddField(new CField(1, 0xFFFFFFFFFFFFFFFFull, "", "u64"));
  info->AddField(new CField(2, -1, "", "signed"));
  info->AddField(new CField(3, 4294967295u, "", "unsigned"));
  info->AddField(new CField(4, std::uint16_t{65535}, "", "u16"));
  info->AddField(new CField(5, CString("caf\xE9"), "second text", "text"));
  info->AddField(new CField(6, CTime(-1), "", "time"));
  auto* notSet = new CField;
  notSet->SetId(7, "notset");
  notSet->AddOutput(0x80000001u);
  info->AddField(notSet);
  info->AddAnalysisField(new CField(8, CTime(1000000000), "", "analysis"));
  info->AddMatchKey("key");
  info->SetDecorClass("KINDS");
}

#ifndef NO_ENUMERATE
EVTKIT_RULE_EXPORT void EnumerateFunctions(CStringList* names) {
  ++g_enumerateCalls;
  std::string listed = LISTED_FUNCTIONS;
  for (std::size_t start = 0; start < listed.size();) {
    std::size_t comma = listed.find(',', start);
    if (comma == std::string::npos) comma = listed.size();
    if (comma > start) names->AddTail(CString(listed.substr(start, comma - start).c_str()));
    start = comma + 1;
  }
}
#endif

// How often EnumerateFunctions was called in this loaded instance.
EVTKIT_RULE_EXPORT int EnumerateCallCount() { return g_enumerateCalls; }
