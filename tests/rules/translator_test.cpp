#include "rules/trans.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "machine/machine.h"
#include "win32/user32/message_box.h"
#include "win32/kernel32/message_formatter.h"
#include "win32/kernel32/modules.h"
#include "program_directory.h"
#include "records/evt_struct.h"
#include "results/evt_info.h"
#include "test_record.h"

namespace {

// What a test module's function recorded about its call.
struct Call {
  std::string function;  // "<tag>:<function>"
  unsigned long long record = 0;
  unsigned long long table = 0;
  unsigned long long length = 0;
  unsigned long long reserved5 = 0;
  unsigned long long reserved6 = 0;
};

Call CallOf(const CEvtInfo& info) {
  Call call;
  POSITION p;
  info.GetFirstFieldPosition(p);
  for (CField* field = nullptr; info.GetField(field, p);) {
    std::string name = field->m_Name.str();
    if (name == "call") call.function = field->m_StringValue.str();
    if (name == "record") call.record = field->m_Value;
    if (name == "table") call.table = field->m_Value;
    if (name == "length") call.length = field->m_Value;
    if (name == "reserved5") call.reserved5 = field->m_Value;
    if (name == "reserved6") call.reserved6 = field->m_Value;
  }
  return call;
}

std::string Called(CTrans& translator, const char* name) {
  CEvtInfo info;
  EXPECT_EQ(translator.TestTranslate(info, name), 1);
  return CallOf(info).function;
}

// The text a failed lookup throws; empty when nothing is thrown.
std::string Thrown(CTrans& translator, const char* name) {
  CEvtInfo info;
  try {
    translator.TestTranslate(info, name);
  } catch (const CString& text) {
    return text.str();
  }
  return {};
}

std::map<std::string, void*> Table(const CTrans& translator) {
  std::map<std::string, void*> table;
  const CMapStringToPtr& map = translator.GetFunctionTable();
  for (POSITION p = map.GetStartPosition(); p;) {
    CString key;
    void* value = nullptr;
    map.GetNextAssoc(p, key, value);
    table[key.str()] = value;
  }
  return table;
}

// How often the module loaded from the program directory under `fileName` was enumerated.
int EnumerateCalls(const char* fileName) {
  HMODULE module = LoadLibraryA(fileName);
  if (!module) return -1;
  auto count = reinterpret_cast<int (*)()>(GetProcAddress(module, "EnumerateCallCount"));
  int calls = count ? count() : -1;
  FreeLibrary(module);
  return calls;
}

// Message boxes shown while a test runs.
struct ShownBox {
  std::string text, caption;
  UINT type;
};
std::vector<ShownBox> g_boxes;
int RecordBox(HWND, const char* text, const char* caption, UINT type) {
  g_boxes.push_back({text, caption, type});
  return IDOK;
}

class Translator : public ::testing::Test {
 protected:
  void SetUp() override {
    g_boxes.clear();
    previous_ = evtkit::win32::SetMessageBoxHandler(RecordBox);
  }
  void TearDown() override { evtkit::win32::SetMessageBoxHandler(previous_); }

  TemporaryProgramDirectory directory_;
  evtkit::win32::MessageBoxHandler previous_ = nullptr;
};

const char kHexDumpFallbackMissing[] = "GetAddressFromMap: Could not locate function Unknown or TranslateHexDump!";

TEST_F(Translator, EmptyNamedAndUnknownNamesChooseTheirFunctions) {
  directory_.AddTestModule("generic", "RULGENERIC.DLL");
  CTrans translator;
  EXPECT_EQ(Called(translator, ""), "generic:TranslateHeader");
  EXPECT_EQ(Called(translator, "TranslateHeader"), "generic:TranslateHeader");
  EXPECT_EQ(Called(translator, "Shared"), "generic:Shared");
  // Names are case-sensitive: these fall back to the hex dump.
  EXPECT_EQ(Called(translator, "translateheader"), "generic:TranslateHexDump");
  EXPECT_EQ(Called(translator, "Unknown"), "generic:TranslateHexDump");
  EXPECT_EQ(Table(translator).size(), 5u);
}

TEST_F(Translator, TestTranslatePassesANullRecordAndAllBitsOfLength) {
  directory_.AddTestModule("generic", "RULGENERIC.DLL");
  CTrans translator;
  for (const char* name : {"", "Shared", "Unknown"}) {
    CEvtInfo info;
    EXPECT_EQ(translator.TestTranslate(info, name), 1);
    Call call = CallOf(info);
    EXPECT_EQ(call.record, 0u) << name;
    EXPECT_EQ(call.length, 0xFFFFFFFFu) << name;
    EXPECT_EQ(call.table, reinterpret_cast<std::uintptr_t>(&translator.GetFunctionTable())) << name;
    EXPECT_EQ(call.reserved5, 0u);
    EXPECT_EQ(call.reserved6, 0u);
  }
}

TEST_F(Translator, TranslatePassesTheRecordAndItsLength) {
  directory_.AddTestModule("generic", "RULGENERIC.DLL");
  CTrans translator;
  std::vector<std::uint8_t> bytes = evtkit::test::TestRecord().Strings({"one", "two"}).Build();
  CEvtStruct record(reinterpret_cast<const EVENTLOGRECORD*>(bytes.data()));
  for (const char* name : {"", "Extra"}) {  // the default function and the fallback
    CEvtInfo info;
    EXPECT_EQ(translator.Translate(&record, info, name), 1);
    Call call = CallOf(info);
    EXPECT_EQ(call.record, reinterpret_cast<std::uintptr_t>(&record));
    EXPECT_EQ(call.length, bytes.size());
    EXPECT_EQ(call.reserved5 + call.reserved6, 0u);
  }
}

TEST_F(Translator, FallbackMissingThrowsTheLookupTextAndStaysUsable) {
  directory_.AddTestModule("generic_without_fallback", "RULGENERIC.DLL");
  CTrans translator;
  EXPECT_EQ(Thrown(translator, "Unknown"), kHexDumpFallbackMissing);
  CEvtInfo info;
  std::vector<std::uint8_t> bytes = evtkit::test::TestRecord().Build();
  CEvtStruct record(reinterpret_cast<const EVENTLOGRECORD*>(bytes.data()));
  EXPECT_THROW(translator.Translate(&record, info, "Unknown"), CString);
  EXPECT_EQ(info.GetCount(), 0);
  EXPECT_EQ(Called(translator, ""), "generic:TranslateHeader");
}

TEST_F(Translator, ExceptionsOfAFunctionReachTheCaller) {
  directory_.AddTestModule("generic", "RULGENERIC.DLL");
  CTrans translator;
  EXPECT_EQ(Thrown(translator, "Throws"), "thrown by generic");
}

TEST_F(Translator, WithoutTheGenericModuleNoRuleModuleIsLoaded) {
  directory_.AddTestModule("module_a", "RULA.DLL");
  directory_.AddTestModule("module_c", "RULC.DLL");
  CTrans translator;
  EXPECT_TRUE(Table(translator).empty());
  EXPECT_EQ(translator.GetDefaultFunction(), nullptr);
  EXPECT_EQ(Thrown(translator, "Unknown"), kHexDumpFallbackMissing);
  EXPECT_EQ(Thrown(translator, "Shared"), "GetAddressFromMap: Could not locate function Shared or TranslateHexDump!");
  // An empty name without a default function is never called through a null address.
  EXPECT_EQ(Thrown(translator, ""), "Translate: Could not locate the default function TranslateHeader of RULGENERIC.DLL!");
  EXPECT_EQ(EnumerateCalls("RULA.DLL"), 0);
  EXPECT_EQ(EnumerateCalls("RULC.DLL"), 0);
}

TEST_F(Translator, AGenericModuleWithoutTheDefaultFunctionLeavesNone) {
  directory_.AddTestModule("generic_without_default", "RULGENERIC.DLL");
  CTrans translator;
  EXPECT_EQ(translator.GetDefaultFunction(), nullptr);
  EXPECT_EQ(Thrown(translator, ""), "Translate: Could not locate the default function TranslateHeader of RULGENERIC.DLL!");
  EXPECT_EQ(Called(translator, "Shared"), "generic:Shared");
}

TEST_F(Translator, LaterModulesReplaceSameNamedFunctionsButNotTheDefault) {
  directory_.AddTestModule("generic", "RULGENERIC.DLL");
  directory_.AddTestModule("module_a", "RULA.DLL");  // Shared, Extra, TranslateHeader
  directory_.AddTestModule("module_c", "RULC.DLL");  // Shared, Extra
  CTrans translator;
  EXPECT_EQ(Called(translator, "Shared"), "c:Shared");
  EXPECT_EQ(Called(translator, "Extra"), "c:Extra");
  EXPECT_EQ(Called(translator, "TranslateHeader"), "a:TranslateHeader");
  EXPECT_EQ(Called(translator, ""), "generic:TranslateHeader");
  EXPECT_EQ(Called(translator, "TranslateHexDump"), "generic:TranslateHexDump");
  // The generic module matches "RUL*.DLL" too, but is not taken a second time: it would
  // otherwise replace the later modules' Shared.
  EXPECT_EQ(EnumerateCalls("RULGENERIC.DLL"), 1);
  EXPECT_EQ(EnumerateCalls("RULA.DLL"), 1);
}

TEST_F(Translator, MatchesAreTakenInCaseInsensitiveNameOrder) {
  directory_.AddTestModule("generic", "RULGENERIC.DLL");
  directory_.AddTestModule("module_c", "rulz.dll");
  directory_.AddTestModule("module_b", "RulM.Dll");
  directory_.AddTestModule("module_a", "RULA.DLL");
  CTrans translator;
  // a, then b (RulM), then c (rulz): c's Shared wins, whatever order the folder lists them in.
  EXPECT_EQ(Called(translator, "Shared"), "c:Shared");
  EXPECT_EQ(Called(translator, "TranslateHeader"), "a:TranslateHeader");
}

TEST_F(Translator, NamesThatDifferOnlyInCaseAreOrderedExactly) {
  directory_.AddTestModule("generic", "RULGENERIC.DLL");
  directory_.AddTestModule("module_b", "rulx.dll");
  directory_.AddTestModule("module_d", "RULX.DLL");
  CTrans translator;
  // "RULX.DLL" sorts before "rulx.dll": b's function, from the later file, wins.
  EXPECT_EQ(Called(translator, "Shared"), "b:Shared");
}

TEST_F(Translator, AFirstMatchThatCannotLoadEndsTheSearch) {
  directory_.AddTestModule("generic", "RULGENERIC.DLL");
  directory_.AddNonLibrary("RULA.DLL");
  directory_.AddTestModule("module_c", "RULC.DLL");
  CTrans translator;
  EXPECT_EQ(Table(translator).count("Extra"), 0u);
  EXPECT_EQ(Called(translator, "Shared"), "generic:Shared");
  EXPECT_EQ(EnumerateCalls("RULC.DLL"), 0);
  EXPECT_TRUE(g_boxes.empty());
}

TEST_F(Translator, ALaterMatchThatCannotLoadIsSkipped) {
  directory_.AddTestModule("generic", "RULGENERIC.DLL");
  directory_.AddTestModule("module_b", "RULA.DLL");
  directory_.AddNonLibrary("RULB.DLL");
  std::filesystem::create_directory(directory_.Path() / "RULBB.DLL");  // a folder is no module
  directory_.AddTestModule("module_c", "RULC.DLL");
  CTrans translator;
  EXPECT_EQ(Called(translator, "Extra"), "c:Extra");
  EXPECT_EQ(Called(translator, "Shared"), "c:Shared");
  EXPECT_TRUE(g_boxes.empty());
}

TEST_F(Translator, AModuleWithoutEnumerateFunctionsIsSkipped) {
  directory_.AddTestModule("generic", "RULGENERIC.DLL");
  directory_.AddTestModule("module_without_enumerate", "RULA.DLL");
  directory_.AddTestModule("module_b", "RULB.DLL");
  CTrans translator;
  EXPECT_EQ(Called(translator, "Shared"), "b:Shared");
  EXPECT_TRUE(g_boxes.empty());
}

TEST_F(Translator, ALaterMatchListingANameItDoesNotExportShowsABox) {
  directory_.AddTestModule("generic", "RULGENERIC.DLL");
  directory_.AddTestModule("module_a", "RULA.DLL");
  directory_.AddTestModule("module_with_missing", "RULB.DLL");  // Shared, Missing, Extra
  CTrans translator;
  ASSERT_EQ(g_boxes.size(), 1u);
  EXPECT_EQ(g_boxes[0].caption, "GetLastError");
  EXPECT_EQ(g_boxes[0].type, MB_OK | MB_ICONINFORMATION);
  // The system's text for the error of the failed export lookup comes first.
  char systemText[512];
  DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ERROR_PROC_NOT_FOUND, LANG_USER_DEFAULT, systemText,
                                sizeof systemText, nullptr);
  ASSERT_GT(length, 0u);
  EXPECT_EQ(g_boxes[0].text.rfind(std::string(systemText, length), 0), 0u) << g_boxes[0].text;
  EXPECT_NE(g_boxes[0].text.find("RULB.DLL lists the function Missing"), std::string::npos) << g_boxes[0].text;
  // Nothing stored for the name; the names after it are taken.
  EXPECT_EQ(Table(translator).count("Missing"), 0u);
  EXPECT_EQ(Called(translator, "Missing"), "generic:TranslateHexDump");
  EXPECT_EQ(Called(translator, "Extra"), "m:Extra");
}

TEST_F(Translator, AListedNameWithoutExportInTheGenericModuleIsNeverCalled) {
  directory_.AddTestModule("generic_with_missing", "RULGENERIC.DLL");
  CTrans translator;
  EXPECT_TRUE(g_boxes.empty());
  ASSERT_EQ(Table(translator).count("Missing"), 1u);
  EXPECT_EQ(Table(translator).at("Missing"), nullptr);
  EXPECT_EQ(Thrown(translator, "Missing"), "Translate: Function Missing is listed by a rule module that does not export it!");
  EXPECT_EQ(Called(translator, "Shared"), "generic:Shared");
}

TEST_F(Translator, AFirstMatchListingANameWithoutExportStoresItUncallable) {
  directory_.AddTestModule("generic", "RULGENERIC.DLL");
  directory_.AddTestModule("module_with_missing", "RULA.DLL");
  CTrans translator;
  EXPECT_TRUE(g_boxes.empty());
  EXPECT_EQ(Table(translator).at("Missing"), nullptr);
  EXPECT_EQ(Thrown(translator, "Missing"), "Translate: Function Missing is listed by a rule module that does not export it!");
  EXPECT_EQ(Called(translator, "Extra"), "m:Extra");
}

TEST_F(Translator, ACopyHasNoFunctionsAndAssignmentChangesNothing) {
  directory_.AddTestModule("generic", "RULGENERIC.DLL");
  CTrans original;
  CTrans copy(original);
  EXPECT_TRUE(Table(copy).empty());
  EXPECT_EQ(copy.GetDefaultFunction(), nullptr);
  for (const char* name : {"Shared", "TranslateHeader", "Unknown"})
    EXPECT_EQ(Thrown(copy, name), std::string("GetAddressFromMap: Could not locate function ") + name + " or TranslateHexDump!");
  EXPECT_FALSE(Thrown(copy, "").empty());

  copy = original;
  EXPECT_TRUE(Table(copy).empty());
  original = copy;
  EXPECT_EQ(Table(original).size(), 5u);
  EXPECT_EQ(Called(original, ""), "generic:TranslateHeader");

  EXPECT_EQ(original == original, 0);
  EXPECT_EQ(original != original, 1);
  EXPECT_EQ(original == copy, 0);
  EXPECT_EQ(original != copy, 1);
}

TEST_F(Translator, EachTranslatorEnumeratesTheModulesAgain) {
  directory_.AddTestModule("generic", "RULGENERIC.DLL");
  directory_.AddTestModule("module_a", "RULA.DLL");
  CTrans first;
  CTrans second;
  EXPECT_EQ(EnumerateCalls("RULGENERIC.DLL"), 2);
  EXPECT_EQ(EnumerateCalls("RULA.DLL"), 2);
  EXPECT_EQ(Table(first), Table(second));
  EXPECT_EQ(first.GetDefaultFunction(), second.GetDefaultFunction());
}

// A translator's view of its own program directory.
class ProgramDirectoryProbe : public CTrans {
 public:
  using CTrans::GetProgramDirectory;
};

TEST_F(Translator, TheProgramDirectoryIsTheProgramPathCutBeforeItsLastBackslash) {
  ProgramDirectoryProbe probe;
  CString directory = probe.GetProgramDirectory();
  ASSERT_FALSE(directory.IsEmpty());
  EXPECT_NE(directory.Right(1), "\\");
  auto resolved = evtkit::win32::ResolveHostPath(directory.view());
  ASSERT_TRUE(resolved.has_value()) << directory.str();
  EXPECT_TRUE(std::filesystem::equivalent(*resolved, directory_.Path())) << directory.str();
}

}  // namespace
