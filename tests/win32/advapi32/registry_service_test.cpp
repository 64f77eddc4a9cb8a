/*
 * Checks registry calls against fixture machines: enumeration order, reported sizes, conversion to
 * the ANSI code page, error codes, and writes that leave the fixture files unchanged. The
 * parameterised tests run once per fixture machine; before each one the local machine folder is
 * pointed at that machine and a test key is opened. Afterwards the number of open keys must be
 * back at its starting value, so a test has to close what it opens. The last two tests choose the
 * folder themselves and reset it at the end. Value data is compared byte for byte, terminators
 * included.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "win32/kernel32/ansi_text.h"
#include "machine/machine.h"
#include "win32/advapi32/registry.h"
#include "fixtures/registry/registry_fixtures.h"

using namespace evtkit::win32;
using namespace registry_test;
using ::testing::ElementsAre;

namespace {

const char* const kTestKey = "SYSTEM\\CurrentControlSet\\Services\\evtkit-test";

// Collects the subkey names in index order. Any result other than success ends the loop, so a name
// that does not fit in 256 bytes with its terminator would cut the list short just as the real end
// does.
std::vector<std::string> EnumerateAll(HKEY key) {
  std::vector<std::string> names;
  char name[256];
  for (DWORD i = 0; RegEnumKeyA(key, i, name, sizeof name) == ERROR_SUCCESS; ++i) names.push_back(name);
  return names;
}

// The ANSI data of a value, or the error code as text.
std::string Query(HKEY key, const char* value, DWORD* type = nullptr) {
  // The first call passes no buffer and learns only the type and the size; the second fetches the
  // data into a string of exactly that size.
  DWORD size = 0;
  LONG result = RegQueryValueExA(key, value, nullptr, type, nullptr, &size);
  if (result != ERROR_SUCCESS) return "error " + std::to_string(result);
  // The filler byte makes anything the second call leaves unwritten show up as a mismatch in the
  // caller's comparison.
  std::string data(size, '\x7F');
  // Kept apart from size so that the sizes reported by the two calls can be compared below.
  DWORD filled = size;
  result = RegQueryValueExA(key, value, nullptr, nullptr, reinterpret_cast<BYTE*>(data.data()), &filled);
  if (result != ERROR_SUCCESS) return "error " + std::to_string(result);
  EXPECT_EQ(filled, size);
  return data;
}

}  // namespace

// The parameter is the name of a fixture machine, which MachineDir turns into its folder.
class RegistryService : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    SetLocalMachineFolder(MachineDir(GetParam()));
    // Taken before the test key is opened, so the count in TearDown matches only once that key is
    // closed too.
    baseline = OpenRegistryKeyCount();
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kTestKey, 0, KEY_ALL_ACCESS, &test), ERROR_SUCCESS);
  }
  void TearDown() override {
    // Must come before the count. A handle that a test forgot to close then makes the next line
    // fail.
    RegCloseKey(test);
    EXPECT_EQ(OpenRegistryKeyCount(), baseline);
  }
  HKEY test = nullptr;
  std::size_t baseline = 0;
};

TEST_P(RegistryService, EnumeratesInWindowsOrder) {
  HKEY eventLog = nullptr;
  ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\EventLog", &eventLog), ERROR_SUCCESS);
  // ElementsAre checks order as well as content.
  EXPECT_THAT(EnumerateAll(eventLog), ElementsAre("Application", "Security", "System"));
  HKEY application = nullptr;
  // The lower-case path opens the key that was just listed as "Application".
  ASSERT_EQ(RegOpenKeyExA(eventLog, "application", 0, KEY_READ, &application), ERROR_SUCCESS);
  // The order ignores case: a plain byte comparison would put "Gamma" before "beta", because
  // capitals have lower codes.
  EXPECT_THAT(EnumerateAll(application), ElementsAre("Alpha", "beta", "Gamma", "zeta"));
  // The System log's sources, one of them with a name outside ASCII, in the ANSI code page.
  HKEY system = nullptr;
  ASSERT_EQ(RegOpenKeyExA(eventLog, "System", 0, KEY_READ, &system), ERROR_SUCCESS);
  EXPECT_THAT(EnumerateAll(system), ElementsAre("eventlog", "Service Control Manager", "\xDCmlaut-Quelle"));
  HKEY umlaut = nullptr;
  // 0xFC is the small form of the 0xDC in the listed name, so this open succeeds only if case is
  // ignored outside ASCII too.
  EXPECT_EQ(RegOpenKeyExA(system, "\xFCMLAUT-quelle", 0, KEY_READ, &umlaut), ERROR_SUCCESS);
  RegCloseKey(umlaut);
  EXPECT_THAT(EnumerateAll(HKEY_LOCAL_MACHINE), ElementsAre("SOFTWARE", "SYSTEM"));
  HKEY root = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM", 0, KEY_READ, &root), ERROR_SUCCESS);
  // CurrentControlSet comes last, after Select, and not in its alphabetical place.
  EXPECT_THAT(EnumerateAll(root), ElementsAre("ControlSet001", "ControlSet002", "Select", "CurrentControlSet"));
  for (HKEY key : {eventLog, application, system, root}) EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
}

TEST_P(RegistryService, EnumerationReportsTheEndAndShortBuffers) {
  HKEY three = nullptr;
  ASSERT_EQ(RegOpenKeyExA(test, "Three", 0, KEY_READ, &three), ERROR_SUCCESS);
  DWORD count = 0, longest = 0;
  ASSERT_EQ(RegQueryInfoKeyA(three, nullptr, nullptr, nullptr, &count, &longest, nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(longest, 1u);
  // Room for the longest name reported above, one character, plus its terminator.
  char name[2];
  EXPECT_EQ(RegEnumKeyA(three, 0, name, 2), ERROR_SUCCESS);
  EXPECT_STREQ(name, "A");
  // Index 3 is one past the last of three subkeys (0 to 2).
  EXPECT_EQ(RegEnumKeyA(three, 3, name, 2), ERROR_NO_MORE_ITEMS);
  // One byte holds only the terminator, so even a one-letter name does not fit.
  EXPECT_EQ(RegEnumKeyA(three, 1, name, 1), ERROR_MORE_DATA);
  RegCloseKey(three);

  DWORD values = 0, longestName = 0, longestData = 0;
  // Lengths of names exclude the terminator and count ANSI bytes: "Größe" is 5 here, though it
  // would take 7 bytes in UTF-8.
  ASSERT_EQ(RegQueryInfoKeyA(test, nullptr, nullptr, nullptr, &count, &longest, nullptr, &values, &longestName,
                             &longestData, nullptr, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(count, 2u);               // Größe, three
  EXPECT_EQ(longest, 5u);             // "Größe" in code page 1252
  EXPECT_EQ(values, 20u);
  EXPECT_EQ(longestName, 14u);        // "FullDescriptor"
  EXPECT_EQ(longestData, 200u);       // LongBinary
}

TEST_P(RegistryService, QueriesValuesInTheAnsiCodePageWithWindowsSizes) {
  // The expected strings carry explicit lengths because they hold NUL bytes: "\xC4pfel\0" is five
  // characters and a terminator, 6 bytes. Characters that the code page lacks come back as "?",
  // REG_EXPAND_SZ text keeps its %names% unexpanded, and REG_MULTI_SZ ends with two NULs. The
  // REG_DWORD 0xDEADBEEF is stored low byte first, as EF BE AD DE.
  struct Case {
    const char* name;
    DWORD type;
    std::string data;
  } cases[] = {
      {"Umlaut", REG_SZ, std::string("\xC4pfel\0", 6)},
      {"UMLAUT", REG_SZ, std::string("\xC4pfel\0", 6)},
      {"Outside", REG_SZ, std::string("?mega ??\0", 9)},
      {"Euro", REG_SZ, std::string("5 \x80\0", 4)},
      {"Empty", REG_SZ, std::string("\0", 1)},
      {"\xDCmlaut-Name", REG_SZ, std::string("named\0", 6)},
      {"", REG_SZ, std::string("default text\0", 13)},
      {"Number", REG_DWORD, "\xEF\xBE\xAD\xDE"},
      {"Binary", REG_BINARY, std::string("\x00\x01\x02\xFF", 4)},
      {"Multi", REG_MULTI_SZ, std::string("one\0zwei \xC4\0\0", 12)},
      {"Expand", REG_EXPAND_SZ, std::string("%SystemRoot%\\x;%NOSUCH%\0", 24)},
      {"NoTerminator", REG_SZ, std::string("AB\0", 3)},
      {"None", REG_NONE, ""},
      {"BigEndian", REG_DWORD_BIG_ENDIAN, "\x12\x34\x56\x78"},
  };
  for (const auto& c : cases) {
    // 99 is the type of none of the cases, so a call that leaves the type unwritten fails the
    // check.
    DWORD type = 99;
    EXPECT_EQ(Query(test, c.name, &type), c.data) << c.name;
    EXPECT_EQ(type, c.type) << c.name;
  }
  // A null name reads the same default value as the empty name in the table.
  EXPECT_EQ(Query(test, nullptr), std::string("default text\0", 13));
}

TEST_P(RegistryService, ValueQueryErrors) {
  // 2 is ERROR_FILE_NOT_FOUND.
  EXPECT_EQ(Query(test, "NoSuchValue"), "error 2");
  // One byte short of the 6 that "Umlaut" needs.
  char buffer[5];
  DWORD size = sizeof buffer;
  EXPECT_EQ(RegQueryValueExA(test, "Umlaut", nullptr, nullptr, reinterpret_cast<BYTE*>(buffer), &size), ERROR_MORE_DATA);
  // Even on failure the size is updated to what the value needs, so a caller can enlarge its
  // buffer and try again.
  EXPECT_EQ(size, 6u);
  // A buffer without a size is refused, since its capacity is unknown. With neither, as below, the
  // call is a valid question about the type alone.
  EXPECT_EQ(RegQueryValueExA(test, "Umlaut", nullptr, nullptr, reinterpret_cast<BYTE*>(buffer), nullptr),
            ERROR_INVALID_PARAMETER);
  DWORD type = 0;
  EXPECT_EQ(RegQueryValueExA(test, "Umlaut", nullptr, &type, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_SZ);
}

TEST_P(RegistryService, OpeningKeysAndItsErrors) {
  HKEY key = nullptr;
  // The literal is split after \xDF because the following "e" is a hex digit and would otherwise
  // be read as part of the escape.
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "system\\CURRENTCONTROLSET\\Services\\EVTKIT-TEST\\gr\xD6\xDF" "e", 0,
                          KEY_ALL_ACCESS, &key),
            ERROR_SUCCESS);
  EXPECT_EQ(Query(key, "Value"), std::string("big\0", 4));
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  // The variable still holds the old handle value; once closed, it is refused by both closing and
  // querying (6 is ERROR_INVALID_HANDLE).
  EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
  EXPECT_EQ(Query(key, "Value"), "error 6");
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\NoSuchKey", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
  // 161 is ERROR_BAD_PATHNAME: a leading backslash or an empty part in the middle makes the path
  // malformed, which is different from a key that does not exist.
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "\\SYSTEM", 0, KEY_READ, &key), 161);
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\\\Select", 0, KEY_READ, &key), 161);
  EXPECT_EQ(RegOpenKeyExA(reinterpret_cast<HKEY>(0x4242), "SYSTEM", 0, KEY_READ, &key), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegOpenKeyExA(nullptr, "SYSTEM", 0, KEY_READ, &key), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM", 0, KEY_READ, nullptr), ERROR_INVALID_PARAMETER);
  // The root with no subkey is the root itself; closing a root succeeds.
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "", 0, KEY_READ, &key), ERROR_SUCCESS);
  EXPECT_EQ(key, HKEY_LOCAL_MACHINE);
  EXPECT_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(nullptr), ERROR_INVALID_HANDLE);
  // A trailing "\" is accepted.
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\Select\\", 0, KEY_READ, &key), ERROR_SUCCESS);
  RegCloseKey(key);
}

TEST_P(RegistryService, TheOtherRootsAreThereAndEmpty) {
  for (HKEY root : {HKEY_CLASSES_ROOT, HKEY_CURRENT_USER, HKEY_USERS, HKEY_CURRENT_CONFIG}) {
    // Starts at a value other than zero, so the check below proves that the call wrote the count.
    DWORD count = 99;
    EXPECT_EQ(RegQueryInfoKeyA(root, nullptr, nullptr, nullptr, &count, nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(count, 0u);
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExA(root, "Software", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegCloseKey(root), ERROR_SUCCESS);
  }
}

TEST_P(RegistryService, CreatedKeysAndWrittenValuesLiveInMemoryOnly) {
  // Joins the contents of the machine's files, to be compared with the same walk after the writes.
  std::string before;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(MachineDir(GetParam())))
    if (entry.is_regular_file()) before += ReadFile(entry.path());
  HKEY created = nullptr;
  ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\evtkit\\Created\\Deeper", &created), ERROR_SUCCESS);
  const char text[] = "stored \xC4";
  // sizeof includes the terminator, so 9 bytes are stored and the queries below expect all 9 back.
  ASSERT_EQ(RegSetValueExA(created, "Note", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof text), ERROR_SUCCESS);
  EXPECT_EQ(Query(created, "note"), std::string(text, sizeof text));
  HKEY again = nullptr;
  ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, "software\\EVTKIT\\created\\deeper", &again), ERROR_SUCCESS);
  // Opening the same key twice gives two handles, each of which needs its own close, but both see
  // the value written through the first.
  EXPECT_NE(again, created);
  EXPECT_EQ(Query(again, "Note"), std::string(text, sizeof text));
  HKEY parent = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\evtkit", 0, KEY_READ, &parent), ERROR_SUCCESS);
  // A single create call made the missing "Created" as well as "Deeper"; enumeration lists direct
  // children only.
  EXPECT_THAT(EnumerateAll(parent), ElementsAre("Created"));
  // Existing keys are opened, not replaced.
  HKEY existing = nullptr;
  ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, kTestKey, &existing), ERROR_SUCCESS);
  EXPECT_EQ(Query(existing, "Umlaut"), std::string("\xC4pfel\0", 6));
  for (HKEY key : {created, again, parent, existing}) RegCloseKey(key);
  std::string after;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(MachineDir(GetParam())))
    if (entry.is_regular_file()) after += ReadFile(entry.path());
  EXPECT_EQ(after, before);
}

INSTANTIATE_TEST_SUITE_P(Machines, RegistryService, ::testing::ValuesIn(FixtureMachines()));

TEST(RegistryCodePage, TextsReachTheAFunctionsInTheMachinesCodePage) {
  // A Cyrillic machine (code page 1251), once as a 5.00 export and once as REGEDIT4 written in
  // its own code page.
  const std::string cyrillic = "\xD0\x96\xD1\x83\xD0\xBA";  // "Жук" in UTF-8
  // Select names control set 1 as current, so the Services key opened below through
  // CurrentControlSet is the one written here under ControlSet001.
  const std::string body =
      "[HKEY_LOCAL_MACHINE\\SYSTEM\\Select]\r\n\"Current\"=dword:00000001\r\n\r\n"
      "[HKEY_LOCAL_MACHINE\\SYSTEM\\ControlSet001\\Control\\Nls\\CodePage]\r\n\"ACP\"=\"1251\"\r\n\r\n"
      "[HKEY_LOCAL_MACHINE\\SYSTEM\\ControlSet001\\Services\\" + cyrillic + "]\r\n\"Name\"=\"" + cyrillic + "\"\r\n";
  for (bool regedit4 : {false, true}) {
    ScratchDir scratch;
    // Only the REGEDIT4 text is converted to code page 1251; the 5.00 text stays in UTF-8.
    std::string file = regedit4 ? "REGEDIT4\r\n\r\n" + AnsiFromUtf8(body, 1251)
                                : "Windows Registry Editor Version 5.00\r\n\r\n" + body;
    WriteFile(scratch.Path() / "Windows" / "System32" / "config" / "SYSTEM.reg", file);
    SetLocalMachineFolder(scratch.Path());
    // The code page comes from the ACP value in the machine's own registry.
    EXPECT_EQ(GetACP(), 1251u);
    HKEY services = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services", 0, KEY_READ, &services),
              ERROR_SUCCESS);
    // The three letters take one byte each in code page 1251, against six bytes in the UTF-8
    // source. Both export formats must give the same result.
    EXPECT_THAT(EnumerateAll(services), ElementsAre("\xC6\xF3\xEA")) << regedit4;
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(services, "\xE6\xF3\xEA", 0, KEY_READ, &key), ERROR_SUCCESS);  // lower case
    EXPECT_EQ(Query(key, "Name"), std::string("\xC6\xF3\xEA\0", 4)) << regedit4;
    RegCloseKey(key);
    RegCloseKey(services);
  }
  // Replaces the scratch path so that it does not stay set for later tests.
  SetLocalMachineFolder({});
}

TEST(RegistryServiceTimes, KeysKeepTheTimeTheirHiveRecords) {
  SetLocalMachineFolder(MachineDir("hive"));
  HKEY system = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM", 0, KEY_READ, &system), ERROR_SUCCESS);
  // A non-zero start, so that a time left unwritten cannot pass for a result.
  FILETIME written{1, 1};
  ASSERT_EQ(RegQueryInfoKeyA(system, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr, &written),
            ERROR_SUCCESS);
  // The root key of the fixture hive was written on 2001-08-24.
  EXPECT_EQ((static_cast<std::uint64_t>(written.dwHighDateTime) << 32) | written.dwLowDateTime, 126430848000000000ull);
  RegCloseKey(system);
  SetLocalMachineFolder({});
}
