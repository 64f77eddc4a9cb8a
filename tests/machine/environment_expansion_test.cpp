#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "fixtures/registry/registry_fixtures.h"
#include "machine/environment_expansion.h"
#include "machine/machine.h"

using namespace evtkit::win32;
using namespace registry_test;
using ::testing::HasSubstr;

namespace {

// An expandable text in the .reg 5.00 form: hex(2) bytes of UTF-16LE, terminated.
std::string ExpandableReg(std::string_view ascii) {
  std::string out = "hex(2):";
  char byte[8];
  for (char ch : ascii) {
    std::snprintf(byte, sizeof byte, "%02x,00,", static_cast<unsigned char>(ch));
    out += byte;
  }
  return out + "00,00";
}

}  // namespace

TEST(EnvironmentExpansion, ExpansionsAreBoundedInUtf16Units) {
  const std::map<std::string, std::string> variables = {
      {"full", std::string(kEnvironmentValueLimit, 'a')},
      {"half", std::string(kEnvironmentValueLimit / 2, 'b')},  // 16383
      {"wide", std::string(kEnvironmentValueLimit / 2 - 1, 'c') + "\xF0\x9F\x98\x80"},  // 16382 + a pair
      {"accent", std::string(kEnvironmentValueLimit - 1, 'd') + "\xC3\xA9"},  // one unit, two bytes
  };
  EnvironmentLookup lookup = [&](std::string_view name) -> const std::string* {
    auto found = variables.find(std::string(name));
    return found == variables.end() ? nullptr : &found->second;
  };
  const struct {
    std::string text;
    std::optional<std::size_t> units;  // the expansion's length, or none when it is too long
  } cases[] = {
      {"%full%", kEnvironmentValueLimit},
      {"%full%x", std::nullopt},
      {"x%full%", std::nullopt},
      {"%half%%half%", kEnvironmentValueLimit - 1},
      {"%half%%half%x", kEnvironmentValueLimit},
      {"%half%%half%xy", std::nullopt},
      {"%wide%%half%", kEnvironmentValueLimit},
      {"%wide%%half%x", std::nullopt},
      {"%accent%", kEnvironmentValueLimit},
      {"%nosuch%", 8},
      {std::string(kEnvironmentValueLimit + 1, '%'), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    auto expanded = ExpandEnvironmentReferences(c.text, lookup);
    ASSERT_EQ(expanded.has_value(), c.units.has_value());
    if (expanded) {
      EXPECT_EQ(Utf16Length(*expanded), *c.units);
    }
  }
}

TEST(EnvironmentExpansion, ValuesThatDoubleEachOtherStopAtTheBoundAndAreReported) {
  // V0 is 1,000 characters; each Vn refers twice to the one before, so V5 is 32,000 and V6
  // would be 64,000: it keeps its text as written, and those after it expand against that.
  ScratchDir scratch;
  std::string reg =
      "Windows Registry Editor Version 5.00\r\n\r\n"
      "[HKEY_LOCAL_MACHINE\\SYSTEM\\Select]\r\n\"Current\"=dword:00000001\r\n\r\n"
      "[HKEY_LOCAL_MACHINE\\SYSTEM\\ControlSet001\\Control\\Session Manager\\Environment]\r\n";
  reg += "\"V0\"=\"" + std::string(1000, 'x') + "\"\r\n";
  for (int i = 1; i <= 8; ++i) {
    std::string before = "%V" + std::to_string(i - 1) + "%";
    reg += "\"V" + std::to_string(i) + "\"=" + ExpandableReg(before + before) + "\r\n";
  }
  WriteFile(scratch.Path() / "Windows" / "System32" / "config" / "SYSTEM.reg", reg);
  Machine machine(scratch.Path());
  EXPECT_EQ(machine.EnvironmentVariable("V5")->size(), 32000u);
  // Compared, not printed: the unbounded values are far too long to show.
  const std::string v6 = machine.EnvironmentVariable("V6").value_or(""), v7 = machine.EnvironmentVariable("V7").value_or("");
  EXPECT_TRUE(v6 == "%V5%%V5%") << v6.size() << " characters";
  EXPECT_TRUE(v7 == "%V5%%V5%%V5%%V5%") << v7.size() << " characters";
  for (const auto& [name, value] : machine.Environment()) EXPECT_LE(Utf16Length(value), kEnvironmentValueLimit) << name;
  ASSERT_FALSE(machine.Warnings().empty());
  EXPECT_THAT(machine.Warnings()[0], HasSubstr("Session Manager\\Environment, value V6: its expansion is longer than 32767"));
  // An expansion asked of the machine is bounded as well: one too long stays as written.
  EXPECT_TRUE(machine.ExpandEnvironment("%V5%%V5%") == "%V5%%V5%");
  EXPECT_EQ(machine.ExpandEnvironment("%V4%%V4%").size(), 32000u);
}
