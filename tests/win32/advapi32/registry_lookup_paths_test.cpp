// The service's quick paths, against what they stand in for: handles reuse their slots but a
// closed handle never names a key again; one ASCII name below a key is looked up as given,
// other paths as before; remembered lookups answer for their own key and name only; a value
// rewritten (its text, its type) or a key created is served as it now stands by the next
// query, also through the registry key class.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "messages/registry_key.h"
#include "machine/machine.h"
#include "win32/advapi32/registry.h"
#include "fixtures/registry/registry_fixtures.h"

using namespace evtkit::win32;
using namespace registry_test;

namespace {

const char* const kApplication = "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application";

// A small machine of its own: the tests write to its registry (in memory).
const char kSystemExport[] =
    "Windows Registry Editor Version 5.00\r\n\r\n"
    "[HKEY_LOCAL_MACHINE\\SYSTEM\\Select]\r\n\"Current\"=dword:00000001\r\n\r\n"
    "[HKEY_LOCAL_MACHINE\\SYSTEM\\ControlSet001\\Services\\EventLog\\Application\\Alpha]\r\n"
    "\"EventMessageFile\"=\"alpha.dll\"\r\n\r\n"
    "[HKEY_LOCAL_MACHINE\\SYSTEM\\ControlSet001\\Services\\EventLog\\Application\\Beta Source With A Long Name]\r\n"
    "\"EventMessageFile\"=\"beta.dll\"\r\n\r\n"
    "[HKEY_LOCAL_MACHINE\\SYSTEM\\ControlSet001\\Services\\EventLog\\Application\\Gr\xC3\xB6\xC3\x9F" "e]\r\n"
    "\"EventMessageFile\"=\"umlaut.dll\"\r\n\r\n";

// The ANSI text of a value, or the error code as text.
std::string Query(HKEY key, const char* value) {
  DWORD size = 0;
  LONG result = RegQueryValueExA(key, value, nullptr, nullptr, nullptr, &size);
  if (result != ERROR_SUCCESS) return "error " + std::to_string(result);
  std::string data(size, '\x7F');
  result = RegQueryValueExA(key, value, nullptr, nullptr, reinterpret_cast<BYTE*>(data.data()), &size);
  if (result != ERROR_SUCCESS) return "error " + std::to_string(result);
  return data;
}

class RegistryLookupPaths : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFile(scratch.Path() / "WINDOWS" / "system32" / "config" / "SYSTEM.reg", kSystemExport);
    SetLocalMachineFolder(scratch.Path());
    baseline = OpenRegistryKeyCount();
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kApplication, 0, KEY_ALL_ACCESS, &log), ERROR_SUCCESS);
  }
  void TearDown() override {
    RegCloseKey(log);
    EXPECT_EQ(OpenRegistryKeyCount(), baseline);
    SetLocalMachineFolder({});
  }
  ScratchDir scratch;
  HKEY log = nullptr;
  std::size_t baseline = 0;
};

TEST_F(RegistryLookupPaths, AClosedHandleNamesNoKeyWhenItsSlotServesAnother) {
  HKEY first = nullptr, second = nullptr;
  ASSERT_EQ(RegOpenKeyExA(log, "Alpha", 0, KEY_READ, &first), ERROR_SUCCESS);
  ASSERT_EQ(RegCloseKey(first), ERROR_SUCCESS);
  ASSERT_EQ(RegOpenKeyExA(log, "Beta Source With A Long Name", 0, KEY_READ, &second), ERROR_SUCCESS);
  EXPECT_NE(second, first);
  EXPECT_EQ(Query(second, "EventMessageFile"), std::string("beta.dll\0", 9));
  HKEY below = nullptr;
  EXPECT_EQ(Query(first, "EventMessageFile"), "error 6");
  EXPECT_EQ(RegOpenKeyExA(first, "", 0, KEY_READ, &below), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegCloseKey(first), ERROR_INVALID_HANDLE);
  EXPECT_EQ(Query(second, "EventMessageFile"), std::string("beta.dll\0", 9)) << "a failed close closes nothing";
  EXPECT_EQ(RegCloseKey(second), ERROR_SUCCESS);

  // Many open at once, half closed and reopened: every handle distinct, a multiple of 4, no
  // root, and naming its own key.
  struct Open {
    HKEY key;
    std::string expected;
  };
  std::vector<Open> open;
  auto openOne = [&](int i) {
    const bool alpha = i % 2 == 0;
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(log, alpha ? "ALPHA" : "beta source with a long name", 0, KEY_READ, &key), ERROR_SUCCESS);
    open.push_back({key, alpha ? std::string("alpha.dll\0", 10) : std::string("beta.dll\0", 9)});
  };
  for (int i = 0; i < 40; ++i) openOne(i);
  std::vector<HKEY> closed;
  for (std::size_t i = 0; i < open.size(); i += 3) {
    ASSERT_EQ(RegCloseKey(open[i].key), ERROR_SUCCESS);
    closed.push_back(open[i].key);
  }
  std::vector<Open> kept;
  for (std::size_t i = 0; i < open.size(); ++i)
    if (i % 3 != 0) kept.push_back(open[i]);
  open = kept;
  for (int i = 0; i < 20; ++i) openOne(i + 1);
  std::set<HKEY> distinct;
  for (const Open& o : open) {
    const auto value = reinterpret_cast<std::uintptr_t>(o.key);
    EXPECT_EQ(value % 4, 0u);
    EXPECT_FALSE(value >= 0x80000000u && value <= 0x80000005u);
    EXPECT_EQ(Query(o.key, "EventMessageFile"), o.expected);
    distinct.insert(o.key);
  }
  EXPECT_EQ(distinct.size(), open.size());
  for (HKEY key : closed) {
    EXPECT_EQ(distinct.count(key), 0u) << "a closed handle came back";
    EXPECT_EQ(Query(key, "EventMessageFile"), "error 6");
  }
  EXPECT_EQ(OpenRegistryKeyCount(), baseline + 1 + open.size());
  for (const Open& o : open) EXPECT_EQ(RegCloseKey(o.key), ERROR_SUCCESS);
}

TEST_F(RegistryLookupPaths, SubkeyPathsOpenAsTheyAlwaysDid) {
  struct Case {
    bool fromLog;  // below the log's key, else below HKEY_LOCAL_MACHINE
    const char* path;
    LONG result;
    const char* module;  // EventMessageFile of the key opened
  };
  const Case cases[] = {
      {true, "Alpha", ERROR_SUCCESS, "alpha.dll"},
      {true, "aLPHA", ERROR_SUCCESS, "alpha.dll"},
      {true, "Alpha\\", ERROR_SUCCESS, "alpha.dll"},
      {true, "Alpha\\\\", ERROR_SUCCESS, "alpha.dll"},  // a second trailing "\" of grace
      {true, "Alpha\\\\\\", 161, nullptr},
      {true, "\\Alpha", 161, nullptr},
      {true, "Alph", ERROR_FILE_NOT_FOUND, nullptr},
      {true, "AlphaX", ERROR_FILE_NOT_FOUND, nullptr},
      {true, "Beta Source With A Long Name", ERROR_SUCCESS, "beta.dll"},
      {true, "BETA SOURCE WITH A LONG NAMF", ERROR_FILE_NOT_FOUND, nullptr},
      {true, "Beta Source With A Long Name\\", ERROR_SUCCESS, "beta.dll"},
      {true, "gr\xF6\xDF" "e", ERROR_SUCCESS, "umlaut.dll"},  // the ANSI code page: 1252
      {true, "GR\xD6\xDF" "E\\", ERROR_SUCCESS, "umlaut.dll"},
      {true, "GR\xD6\xDF" "E\\\\", 161, nullptr},
      {true, "Alpha\\NoSuch", ERROR_FILE_NOT_FOUND, nullptr},
      {true, "Alpha\\\\NoSuch", 161, nullptr},
      {false, "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\alpha", ERROR_SUCCESS, "alpha.dll"},
      {false, "SYSTEM\\ControlSet001\\Services\\EventLog\\Application\\Gr\xF6\xDF" "e", ERROR_SUCCESS, "umlaut.dll"},
      {false, "Alpha", ERROR_FILE_NOT_FOUND, nullptr},
  };
  for (const Case& c : cases) {
    HKEY from = c.fromLog ? log : HKEY_LOCAL_MACHINE;
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(from, c.path, 0, KEY_READ, &key), c.result) << c.path;
    if (c.result != ERROR_SUCCESS) continue;
    EXPECT_EQ(Query(key, "EventMessageFile"), std::string(c.module) + '\0') << c.path;
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  }
  // No path below an open key is a new handle to the same key.
  HKEY same = nullptr;
  ASSERT_EQ(RegOpenKeyExA(log, "", 0, KEY_READ, &same), ERROR_SUCCESS);
  EXPECT_NE(same, log);
  HKEY alpha = nullptr;
  EXPECT_EQ(RegOpenKeyExA(same, "alpha", 0, KEY_READ, &alpha), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(alpha), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(same), ERROR_SUCCESS);
}

TEST_F(RegistryLookupPaths, WhatIsWrittenIsWhatTheNextQueryServes) {
  HKEY alpha = nullptr;
  ASSERT_EQ(RegOpenKeyExA(log, "Alpha", 0, KEY_ALL_ACCESS, &alpha), ERROR_SUCCESS);
  CRegistryKey logKey;
  ASSERT_TRUE(logKey.Open(CString("HKEY_LOCAL_MACHINE\\") + kApplication));
  struct Step {
    const char* what;
    DWORD type;
    std::string data;      // as written (ANSI for the text types)
    std::string expected;  // as queried
  };
  const Step steps[] = {
      {"ASCII text", REG_SZ, std::string("first.dll\0", 10), std::string("first.dll\0", 10)},
      {"text not ASCII", REG_SZ, std::string("\xC4pfel.dll\0", 10), std::string("\xC4pfel.dll\0", 10)},
      {"ASCII again, longer", REG_EXPAND_SZ, std::string("%SystemRoot%\\second.dll\0", 24),
       std::string("%SystemRoot%\\second.dll\0", 24)},
      {"bytes that look like UTF-16 text", REG_BINARY, std::string("a\0b\0", 4), std::string("a\0b\0", 4)},
      {"text once more", REG_SZ, std::string("third.dll\0", 10), std::string("third.dll\0", 10)},
  };
  for (const Step& step : steps) {
    ASSERT_EQ(RegSetValueExA(alpha, "EventMessageFile", 0, step.type, reinterpret_cast<const BYTE*>(step.data.data()),
                             static_cast<DWORD>(step.data.size())),
              ERROR_SUCCESS)
        << step.what;
    EXPECT_EQ(Query(alpha, "eventmessagefile"), step.expected) << step.what;
    HKEY again = nullptr;
    ASSERT_EQ(RegOpenKeyExA(log, "ALPHA", 0, KEY_READ, &again), ERROR_SUCCESS);
    EXPECT_EQ(Query(again, "EventMessageFile"), step.expected) << step.what;
    RegCloseKey(again);
    CString value("unchanged");
    EXPECT_EQ(logKey.QueryValue("EventMessageFile", value, "alpha"), 1) << step.what;
    EXPECT_EQ(value.view(), std::string_view(step.expected.c_str())) << step.what;
  }
  // A source registered after the first lookups is found by the next one, asked in the same
  // words; one that is not there leaves the value as it was.
  CString value("unchanged");
  EXPECT_EQ(logKey.QueryValue("EventMessageFile", value, "Gamma"), 0);
  EXPECT_EQ(logKey.QueryValue("EventMessageFile", value, "Gamma"), 0);
  EXPECT_EQ(value.view(), "unchanged");
  HKEY gamma = nullptr;
  ASSERT_EQ(RegCreateKeyA(log, "Gamma", &gamma), ERROR_SUCCESS);
  EXPECT_EQ(logKey.QueryValue("EventMessageFile", value, "Gamma"), 0) << "no value yet";
  const char module[] = "gamma.dll";
  ASSERT_EQ(RegSetValueExA(gamma, "EventMessageFile", 0, REG_SZ, reinterpret_cast<const BYTE*>(module), sizeof module),
            ERROR_SUCCESS);
  EXPECT_EQ(logKey.QueryValue("EventMessageFile", value, "Gamma"), 1);
  EXPECT_EQ(value.view(), "gamma.dll");
  EXPECT_EQ(logKey.QueryValue("ParameterMessageFile", value, "Gamma"), 0);
  EXPECT_EQ(value.view(), "gamma.dll");
  // The same through one handle: a value looked for, then written, then looked for again.
  EXPECT_EQ(Query(gamma, "ParameterMessageFile"), "error 2");
  const char parameters[] = "gamma-parameters.dll";
  ASSERT_EQ(RegSetValueExA(gamma, "ParameterMessageFile", 0, REG_SZ, reinterpret_cast<const BYTE*>(parameters),
                           sizeof parameters),
            ERROR_SUCCESS);
  EXPECT_EQ(Query(gamma, "ParameterMessageFile"), std::string(parameters, sizeof parameters));
  EXPECT_EQ(logKey.QueryValue("ParameterMessageFile", value, "Gamma"), 1);
  EXPECT_EQ(value.view(), "gamma-parameters.dll");
  RegCloseKey(gamma);
  RegCloseKey(alpha);
}

TEST_F(RegistryLookupPaths, AHandleOfAnotherKeyInTheSameSlotLooksForItself) {
  // Lookups are remembered by the key they were made below: a handle of another key, in the
  // slot the former handle had, must not answer with what the former key had.
  for (int round = 0; round < 3; ++round) {
    HKEY application = nullptr, eventLog = nullptr, alpha = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kApplication, 0, KEY_READ, &application), ERROR_SUCCESS);
    ASSERT_EQ(RegOpenKeyExA(application, "Alpha", 0, KEY_READ, &alpha), ERROR_SUCCESS);
    EXPECT_EQ(Query(alpha, "EventMessageFile"), std::string("alpha.dll\0", 10));
    RegCloseKey(alpha);
    RegCloseKey(application);
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\EventLog", 0, KEY_READ,
                            &eventLog),
              ERROR_SUCCESS);
    EXPECT_EQ(RegOpenKeyExA(eventLog, "Alpha", 0, KEY_READ, &alpha), ERROR_FILE_NOT_FOUND) << round;
    EXPECT_EQ(Query(eventLog, "EventMessageFile"), "error 2") << round;
    RegCloseKey(eventLog);
  }
}

TEST_F(RegistryLookupPaths, ManySourcesInTwoLogsEachAnswerForThemselves) {
  // More sources than lookups are remembered, some of the same name in both logs with other
  // modules, some in one log only: asked in turns, each answer is its own key's.
  HKEY system = nullptr;
  ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\EventLog\\System", &system),
            ERROR_SUCCESS);
  const int kSources = 600;
  auto name = [](int i) { return "Source System " + std::to_string(i); };
  auto module = [](const char* log, int i) { return std::string(log) + "-" + std::to_string(i) + ".dll"; };
  for (int i = 0; i < kSources; ++i) {
    for (HKEY parent : {log, system}) {
      const bool inSystem = parent == system;
      if (inSystem && i % 3 == 0) continue;  // in Application only
      HKEY source = nullptr;
      ASSERT_EQ(RegCreateKeyA(parent, name(i).c_str(), &source), ERROR_SUCCESS);
      const std::string text = module(inSystem ? "system" : "application", i);
      ASSERT_EQ(RegSetValueExA(source, "EventMessageFile", 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                               static_cast<DWORD>(text.size() + 1)),
                ERROR_SUCCESS);
      RegCloseKey(source);
    }
  }
  CRegistryKey application, systemKey;
  ASSERT_TRUE(application.Open(CString("HKEY_LOCAL_MACHINE\\") + kApplication));
  ASSERT_TRUE(systemKey.Open("HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\EventLog\\System"));
  for (int pass = 0; pass < 2; ++pass) {
    for (int step = 0; step < kSources; ++step) {
      const int i = (step * 7 + pass) % kSources;
      CString value("none");
      EXPECT_EQ(systemKey.QueryValue("EventMessageFile", value, name(i).c_str()), i % 3 == 0 ? 0 : 1) << i;
      EXPECT_EQ(value.view(), i % 3 == 0 ? std::string("none") : module("system", i)) << i;
      EXPECT_EQ(application.QueryValue("EventMessageFile", value, name(i).c_str()), 1) << i;
      EXPECT_EQ(value.view(), module("application", i)) << i;
      EXPECT_EQ(application.QueryValue("ParameterMessageFile", value, name(i).c_str()), 0) << i;
    }
  }
  RegCloseKey(system);
}

TEST_F(RegistryLookupPaths, ARememberedNameAnswersForItsOwnSpellingOnly) {
  // Each name is asked twice (the second time from memory) right after a name of the same
  // length and the same last eight bytes that differs before them: in its first word, in a
  // middle word, in one byte of a short name.
  HKEY created = nullptr;
  for (const char* name : {"Gamma Source", "A Source Named At Length 1234"}) {
    ASSERT_EQ(RegCreateKeyA(log, name, &created), ERROR_SUCCESS) << name;
    RegCloseKey(created);
  }
  struct Case {
    const char* subkey;
    LONG result;
  };
  const Case subkeys[] = {
      {"Alpha", ERROR_SUCCESS},         {"Blpha", ERROR_FILE_NOT_FOUND},
      {"Alphb", ERROR_FILE_NOT_FOUND},  {"alpha", ERROR_SUCCESS},
      {"Gamma Source", ERROR_SUCCESS},  {"Gamma_Source", ERROR_FILE_NOT_FOUND},
      {"Hamma Source", ERROR_FILE_NOT_FOUND},
      {"A Source Named At Length 1234", ERROR_SUCCESS},
      {"A Source Nam\x65\x64 At Length 1234", ERROR_SUCCESS},
      {"A Sourcf Named At Length 1234", ERROR_FILE_NOT_FOUND},
      {"A Source Namfd At Length 1234", ERROR_FILE_NOT_FOUND},
      {"B Source Named At Length 1234", ERROR_FILE_NOT_FOUND},
      {"Beta Source With A Long Name", ERROR_SUCCESS},
      {"Beta Source With A Lonh Name", ERROR_FILE_NOT_FOUND},
      {"Beta Sourcf With A Long Name", ERROR_FILE_NOT_FOUND},
  };
  for (int pass = 0; pass < 2; ++pass) {
    for (const Case& c : subkeys) {
      for (int ask = 0; ask < 2; ++ask) {
        HKEY key = nullptr;
        EXPECT_EQ(RegOpenKeyExA(log, c.subkey, 0, KEY_READ, &key), c.result) << c.subkey << " ask " << ask;
        if (key) RegCloseKey(key);
      }
    }
  }
  HKEY alpha = nullptr;
  ASSERT_EQ(RegOpenKeyExA(log, "Alpha", 0, KEY_ALL_ACCESS, &alpha), ERROR_SUCCESS);
  const char module[] = "parameters.dll";
  ASSERT_EQ(RegSetValueExA(alpha, "ParameterMessageFile", 0, REG_SZ, reinterpret_cast<const BYTE*>(module),
                           sizeof module),
            ERROR_SUCCESS);
  const std::string alphaModule("alpha.dll\0", 10), parameterModule(module, sizeof module);
  struct Value {
    const char* name;
    std::string expected;
  };
  const Value values[] = {
      {"EventMessageFile", alphaModule},        {"XventMessageFile", "error 2"},
      {"EventMessageFilf", "error 2"},          {"ParameterMessageFile", parameterModule},
      {"ParameterMassageFile", "error 2"},      {"QarameterMessageFile", "error 2"},
      {"parametermessagefile", parameterModule}, {"EVENTMESSAGEFILE", alphaModule},
  };
  for (int pass = 0; pass < 2; ++pass)
    for (const Value& v : values)
      for (int ask = 0; ask < 2; ++ask) EXPECT_EQ(Query(alpha, v.name), v.expected) << v.name << " ask " << ask;
  RegCloseKey(alpha);
}

TEST_F(RegistryLookupPaths, AHandleValueNearAnOpenOneNamesNoKey) {
  HKEY alpha = nullptr;
  ASSERT_EQ(RegOpenKeyExA(log, "Alpha", 0, KEY_READ, &alpha), ERROR_SUCCESS);
  EXPECT_EQ(Query(alpha, "EventMessageFile"), std::string("alpha.dll\0", 10));
  const auto value = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(alpha));
  const std::uint64_t near[] = {
      value + 1, value + 2, value + 3, value ^ (std::uint64_t{1} << 32), value ^ (std::uint64_t{1} << 40),
      value & 0xFFFFFFFFu ? (value & ~std::uint64_t{0xFFFFFFFF}) | 0x0FFC : 1,  // below the first handle
      (value & ~std::uint64_t{0xFFFFFFFF}) | 0x7FFFFFFC,                      // past every slot
  };
  for (std::uint64_t bad : near) {
    HKEY key = reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(bad));
    HKEY below = nullptr;
    EXPECT_EQ(Query(key, "EventMessageFile"), "error 6") << std::hex << bad;
    EXPECT_EQ(RegOpenKeyExA(key, "", 0, KEY_READ, &below), ERROR_INVALID_HANDLE) << std::hex << bad;
    // "Alpha" freshly remembered below the log's key: a bad handle still finds nothing.
    ASSERT_EQ(RegOpenKeyExA(log, "Alpha", 0, KEY_READ, &below), ERROR_SUCCESS);
    RegCloseKey(below);
    EXPECT_EQ(RegOpenKeyExA(key, "Alpha", 0, KEY_READ, &below), ERROR_INVALID_HANDLE) << std::hex << bad;
    EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE) << std::hex << bad;
  }
  EXPECT_EQ(Query(alpha, "EventMessageFile"), std::string("alpha.dll\0", 10)) << "the open handle still works";
  EXPECT_EQ(RegCloseKey(alpha), ERROR_SUCCESS);
}

TEST_F(RegistryLookupPaths, TextsOfEveryLengthComeBackWhole) {
  // ASCII texts are copied by words: every length up to a few words, with and without their
  // terminator as written, through the service and through the registry key class.
  HKEY alpha = nullptr;
  ASSERT_EQ(RegOpenKeyExA(log, "Alpha", 0, KEY_ALL_ACCESS, &alpha), ERROR_SUCCESS);
  CRegistryKey logKey;
  ASSERT_TRUE(logKey.Open(CString("HKEY_LOCAL_MACHINE\\") + kApplication));
  const std::string alphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_";
  for (std::size_t length = 0; length <= alphabet.size(); ++length) {
    for (bool terminated : {true, false}) {
      const std::string text = alphabet.substr(0, length);
      ASSERT_EQ(RegSetValueExA(alpha, "EventMessageFile", 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                               static_cast<DWORD>(length + (terminated ? 1 : 0))),
                ERROR_SUCCESS);
      EXPECT_EQ(Query(alpha, "EventMessageFile"), text + '\0') << length << " " << terminated;
      CString value("unchanged");
      EXPECT_EQ(logKey.QueryValue("EventMessageFile", value, "Alpha"), 1) << length;
      EXPECT_EQ(value.view(), text) << length << " " << terminated;
    }
  }
  // A text with a NUL inside ends there for the key class; the service hands out all of it.
  const char multi[] = "one\0two\0";
  ASSERT_EQ(RegSetValueExA(alpha, "EventMessageFile", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(multi),
                           sizeof multi),
            ERROR_SUCCESS);
  EXPECT_EQ(Query(alpha, "EventMessageFile"), std::string(multi, sizeof multi));
  CString value;
  EXPECT_EQ(logKey.QueryValue("EventMessageFile", value, "Alpha"), 1);
  EXPECT_EQ(value.view(), "one");
  RegCloseKey(alpha);
}

}  // namespace
