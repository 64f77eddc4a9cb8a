#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "fixtures/registry/registry_fixtures.h"
#include "machine/machine.h"
#include "machine/time_zone.h"

using namespace evtkit::win32;
using namespace registry_test;
using ::testing::HasSubstr;

namespace {

// Seconds since 1970 of a UTC time.
std::int64_t Utc(int year, unsigned month, unsigned day, unsigned hour = 0, unsigned minute = 0, unsigned second = 0) {
  std::int64_t y = year - (month <= 2 ? 1 : 0);
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const std::int64_t days = era * 146097 + yoe * 365 + yoe / 4 - yoe / 100 + doy - 719468;
  return days * 86400 + hour * 3600 + minute * 60 + second;
}

// A recurring transition: the `occurrence`th (5: last) `weekday` of the month, at hour:00.
TimeZoneTransition Recurring(std::uint16_t month, std::uint16_t weekday, std::uint16_t occurrence, std::uint16_t hour) {
  TimeZoneTransition t;
  t.month = month;
  t.dayOfWeek = weekday;
  t.day = occurrence;
  t.hour = hour;
  return t;
}

TimeZoneRule Rule(std::int32_t bias, std::int32_t daylightBias, TimeZoneTransition standard, TimeZoneTransition daylight) {
  TimeZoneRule rule;
  rule.bias = bias;
  rule.daylightBias = daylightBias;
  rule.standardDate = standard;
  rule.daylightDate = daylight;
  return rule;
}

// The rules of some zones as Windows keeps them.
const TimeZoneRule kCentralEurope = Rule(-60, -60, Recurring(10, 0, 5, 3), Recurring(3, 0, 5, 2));
const TimeZoneRule kSydney = Rule(-600, -60, Recurring(4, 0, 1, 3), Recurring(10, 0, 1, 2));
const TimeZoneRule kUsEastern2007 = Rule(300, -60, Recurring(11, 0, 1, 2), Recurring(3, 0, 2, 2));
const TimeZoneRule kUsEastern2006 = Rule(300, -60, Recurring(10, 0, 5, 2), Recurring(4, 0, 1, 2));
const TimeZoneRule kIndia = Rule(-330, 0, {}, {});

struct OffsetCase {
  const char* zone;
  const TimeZoneRule* rule;
  std::int64_t utc;
  std::int32_t offset;
};

TEST(MachineTimeZoneRules, DaylightTimeBeginsAndEndsOnTheSecondInBothHemispheres) {
  const OffsetCase cases[] = {
      // Central Europe: last Sunday of March 02:00 local, last Sunday of October 03:00 local.
      {"Berlin winter", &kCentralEurope, Utc(2006, 1, 15, 12), 60},
      {"Berlin before spring", &kCentralEurope, Utc(2006, 3, 26, 0, 59, 59), 60},
      {"Berlin spring", &kCentralEurope, Utc(2006, 3, 26, 1), 120},
      {"Berlin before autumn", &kCentralEurope, Utc(2006, 10, 29, 0, 59, 59), 120},
      {"Berlin autumn", &kCentralEurope, Utc(2006, 10, 29, 1), 60},
      // Sydney: daylight time spans the turn of the year.
      {"Sydney January", &kSydney, Utc(2010, 1, 10), 660},
      {"Sydney before April", &kSydney, Utc(2010, 4, 3, 15, 59, 59), 660},
      {"Sydney April", &kSydney, Utc(2010, 4, 3, 16), 600},
      {"Sydney July", &kSydney, Utc(2010, 7, 1), 600},
      {"Sydney before October", &kSydney, Utc(2010, 10, 2, 15, 59, 59), 600},
      {"Sydney October", &kSydney, Utc(2010, 10, 2, 16), 660},
      {"Sydney New Year's Eve", &kSydney, Utc(2010, 12, 31, 23, 59, 59), 660},
      // US Eastern from 2007: second Sunday of March, first Sunday of November, 02:00 local.
      {"New York before March", &kUsEastern2007, Utc(2007, 3, 11, 6, 59, 59), -300},
      {"New York March", &kUsEastern2007, Utc(2007, 3, 11, 7), -240},
      {"New York before November", &kUsEastern2007, Utc(2007, 11, 4, 5, 59, 59), -240},
      {"New York November", &kUsEastern2007, Utc(2007, 11, 4, 6), -300},
      // No daylight time at all, half an hour off the hour.
      {"India", &kIndia, Utc(2006, 7, 1), 330},
  };
  for (const auto& c : cases) EXPECT_EQ(MachineTimeZone(*c.rule).OffsetMinutes(c.utc), c.offset) << c.zone;
}

TEST(MachineTimeZoneRules, TheFifthOccurrenceIsTheLastOfTheMonth) {
  struct Case {
    int year;
    std::uint16_t month;
    std::uint16_t occurrence;
    unsigned day;  // the Sunday chosen
  };
  const Case cases[] = {
      {2006, 3, 5, 26},  // Sundays 5, 12, 19, 26: four of them
      {2009, 3, 5, 29},  // Sundays 1, 8, 15, 22, 29: five
      {2006, 3, 4, 26},
      {2009, 3, 4, 22},
      {2009, 3, 1, 1},   // the month begins on a Sunday
      {2004, 2, 5, 29},  // a leap year's February with five Sundays
      {2005, 2, 5, 27},
  };
  for (const auto& c : cases) {
    auto at = TransitionUtcSeconds(Recurring(c.month, 0, c.occurrence, 2), c.year, 0);
    ASSERT_TRUE(at) << c.year;
    EXPECT_EQ(*at, Utc(c.year, c.month, c.day, 2)) << c.year << "-" << c.month << " occurrence " << c.occurrence;
  }
}

TEST(MachineTimeZoneRules, AnAbsoluteDateHoldsForItsYearAlone) {
  TimeZoneTransition once;
  once.year = 2011;
  once.month = 3;
  once.day = 27;
  once.hour = 2;
  EXPECT_EQ(TransitionUtcSeconds(once, 2011, -180), Utc(2011, 3, 26, 23));
  EXPECT_FALSE(TransitionUtcSeconds(once, 2012, -180));
  once.day = 32;
  EXPECT_FALSE(TransitionUtcSeconds(once, 2011, -180));
  EXPECT_FALSE(TransitionUtcSeconds(Recurring(13, 0, 1, 2), 2011, 0));
  EXPECT_FALSE(TransitionUtcSeconds(Recurring(3, 7, 1, 2), 2011, 0));
  EXPECT_FALSE(TransitionUtcSeconds(Recurring(3, 0, 6, 2), 2011, 0));
}

TEST(MachineTimeZoneRules, YearRulesSwitchOnTheFirstOfJanuary) {
  MachineTimeZone zone(kUsEastern2007);
  zone.SetYearRules({{2006, kUsEastern2006}, {2007, kUsEastern2007}});
  const OffsetCase cases[] = {
      {"2006 rule, late March", nullptr, Utc(2006, 3, 20, 12), -300},
      {"2006 rule, early April", nullptr, Utc(2006, 4, 2, 7), -240},
      {"2006 rule, early November", nullptr, Utc(2006, 11, 1, 12), -300},
      {"2007 rule, late March", nullptr, Utc(2007, 3, 20, 12), -240},
      {"2007 rule, early November", nullptr, Utc(2007, 11, 1, 12), -240},
      {"before the first year: its rule", nullptr, Utc(2001, 3, 20, 12), -300},
      {"after the last year: its rule", nullptr, Utc(2020, 3, 20, 12), -240},
  };
  for (const auto& c : cases) EXPECT_EQ(zone.OffsetMinutes(c.utc), c.offset) << c.zone;
}

// ---- Reading the registry ------------------------------------------------------------------

std::string HexBytes(const std::vector<std::uint8_t>& bytes) {
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    char byte[4];
    std::snprintf(byte, sizeof byte, "%02x", bytes[i]);
    text += (i ? "," : "") + std::string(byte);
  }
  return text;
}

void PutWord(std::vector<std::uint8_t>& bytes, std::uint32_t value, int width) {
  for (int i = 0; i < width; ++i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

std::vector<std::uint8_t> SystemTimeBytes(const TimeZoneTransition& t) {
  std::vector<std::uint8_t> bytes;
  for (std::uint16_t word : {t.year, t.month, t.dayOfWeek, t.day, t.hour, t.minute, t.second, t.milliseconds})
    PutWord(bytes, word, 2);
  return bytes;
}

std::vector<std::uint8_t> TziBytes(const TimeZoneRule& rule) {
  std::vector<std::uint8_t> bytes;
  PutWord(bytes, static_cast<std::uint32_t>(rule.bias), 4);
  PutWord(bytes, static_cast<std::uint32_t>(rule.standardBias), 4);
  PutWord(bytes, static_cast<std::uint32_t>(rule.daylightBias), 4);
  for (auto b : SystemTimeBytes(rule.standardDate)) bytes.push_back(b);
  for (auto b : SystemTimeBytes(rule.daylightDate)) bytes.push_back(b);
  return bytes;
}

std::string Dword(std::int32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "dword:%08x", static_cast<std::uint32_t>(value));
  return text;
}

// The TimeZoneInformation key of a machine that keeps `rule`.
std::string TimeZoneInformation(const TimeZoneRule& rule, const std::string& extra = "") {
  return "[HKEY_LOCAL_MACHINE\\SYSTEM\\ControlSet001\\Control\\TimeZoneInformation]\n"
         "\"Bias\"=" + Dword(rule.bias) + "\n\"StandardBias\"=" + Dword(rule.standardBias) +
         "\n\"DaylightBias\"=" + Dword(rule.daylightBias) +
         "\n\"StandardStart\"=hex:" + HexBytes(SystemTimeBytes(rule.standardDate)) +
         "\n\"DaylightStart\"=hex:" + HexBytes(SystemTimeBytes(rule.daylightDate)) +
         "\n\"StandardName\"=\"Eastern Standard Time\"\n\"DaylightName\"=\"Eastern Daylight Time\"\n" + extra + "\n";
}

// A machine of .reg exports: SYSTEM with its control set, SOFTWARE when given.
struct RegMachine {
  ScratchDir scratch;
  RegMachine(const std::string& system, const std::string& software = "") {
    auto config = scratch.Path() / "Windows" / "System32" / "config";
    WriteFile(config / "SYSTEM.reg", "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\SYSTEM\\Select]\n"
                                     "\"Current\"=dword:00000001\n\n" + system);
    if (!software.empty()) WriteFile(config / "SOFTWARE.reg", "Windows Registry Editor Version 5.00\n\n" + software);
  }
};

const std::string kDynamicKey =
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Time Zones\\Eastern Standard Time";

TEST(MachineTimeZoneRegistry, TheFixedRulesOfAMachineBeforeVista) {
  RegMachine reg(TimeZoneInformation(kUsEastern2006));
  Machine machine(reg.scratch.Path());
  std::vector<std::string> warnings;
  MachineTimeZone zone = MachineTimeZone::Read(machine, &warnings);
  EXPECT_TRUE(warnings.empty()) << warnings.front();
  EXPECT_EQ(zone.StandardName(), "Eastern Standard Time");
  EXPECT_EQ(zone.DaylightName(), "Eastern Daylight Time");
  EXPECT_EQ(zone.KeyName(), "");
  EXPECT_FALSE(zone.HasYearRules());
  EXPECT_EQ(zone.OffsetMinutes(Utc(2007, 3, 20, 12)), -300);  // the old rule, every year
  EXPECT_EQ(zone.OffsetMinutes(Utc(2007, 7, 1)), -240);
}

TEST(MachineTimeZoneRegistry, TheDynamicRulesSwitchWithTheYear) {
  const std::string software = kDynamicKey + "]\n\"TZI\"=hex:" + HexBytes(TziBytes(kUsEastern2007)) + "\n\n" +
                               kDynamicKey + "\\Dynamic DST]\n\"FirstEntry\"=dword:000007d6\n"
                               "\"LastEntry\"=dword:000007d7\n\"2006\"=hex:" + HexBytes(TziBytes(kUsEastern2006)) +
                               "\n\"2007\"=hex:" + HexBytes(TziBytes(kUsEastern2007)) + "\n";
  const std::string keyName = "\"TimeZoneKeyName\"=\"Eastern Standard Time\"\n";
  {
    RegMachine reg(TimeZoneInformation(kUsEastern2007, keyName + "\"DynamicDaylightTimeDisabled\"=dword:00000000\n"),
                   software);
    Machine machine(reg.scratch.Path());
    MachineTimeZone zone = MachineTimeZone::Read(machine);
    EXPECT_EQ(zone.KeyName(), "Eastern Standard Time");
    EXPECT_TRUE(zone.HasYearRules());
    EXPECT_EQ(zone.OffsetMinutes(Utc(2006, 3, 20, 12)), -300);
    EXPECT_EQ(zone.OffsetMinutes(Utc(2006, 11, 1, 12)), -300);
    EXPECT_EQ(zone.OffsetMinutes(Utc(2007, 3, 20, 12)), -240);
    EXPECT_EQ(zone.OffsetMinutes(Utc(2007, 11, 1, 12)), -240);
  }
  {
    // Dynamic rules switched off: the machine's fixed rule for every year.
    RegMachine reg(TimeZoneInformation(kUsEastern2007, keyName + "\"DynamicDaylightTimeDisabled\"=dword:00000001\n"),
                   software);
    Machine machine(reg.scratch.Path());
    MachineTimeZone zone = MachineTimeZone::Read(machine);
    EXPECT_FALSE(zone.HasYearRules());
    EXPECT_EQ(zone.OffsetMinutes(Utc(2006, 3, 20, 12)), -240);
  }
}

TEST(MachineTimeZoneRegistry, TheZonesOwnRuleStandsInForAMissingBias) {
  RegMachine reg("[HKEY_LOCAL_MACHINE\\SYSTEM\\ControlSet001\\Control\\TimeZoneInformation]\n"
                 "\"TimeZoneKeyName\"=\"Eastern Standard Time\"\n",
                 kDynamicKey + "]\n\"TZI\"=hex:" + HexBytes(TziBytes(kUsEastern2007)) + "\n");
  Machine machine(reg.scratch.Path());
  MachineTimeZone zone = MachineTimeZone::Read(machine);
  EXPECT_EQ(zone.OffsetMinutes(Utc(2007, 1, 15)), -300);
  EXPECT_EQ(zone.OffsetMinutes(Utc(2007, 3, 20)), -240);
}

TEST(MachineTimeZoneRegistry, DamagedValuesArePassedOverWithAWarning) {
  struct Case {
    const char* what;
    std::string system;
    std::string software;
    const char* warning;
    std::int32_t julyOffset;
  };
  const std::string key = "[HKEY_LOCAL_MACHINE\\SYSTEM\\ControlSet001\\Control\\TimeZoneInformation]\n";
  const std::string keyName = "\"TimeZoneKeyName\"=\"Eastern Standard Time\"\n";
  const Case cases[] = {
      {"a bias of two bytes", key + "\"Bias\"=hex:2c,01\n", "", "value \"Bias\": not a DWORD", 0},
      {"a SYSTEMTIME of three bytes",
       TimeZoneInformation(kUsEastern2007) + key + "\"DaylightStart\"=hex:00,03,00\n", "",
       "value \"DaylightStart\": 3 bytes, not the 16 of a SYSTEMTIME", -300},
      {"a year rule of four bytes", TimeZoneInformation(kUsEastern2007, keyName),
       kDynamicKey + "\\Dynamic DST]\n\"FirstEntry\"=dword:000007d7\n\"LastEntry\"=dword:000007d7\n"
                     "\"2007\"=hex:01,02,03,04\n",
       "value \"2007\": 4 bytes, not the 44 of a time-zone rule", -240},
      {"a range without its end", TimeZoneInformation(kUsEastern2007, keyName),
       kDynamicKey + "\\Dynamic DST]\n\"FirstEntry\"=dword:000007d7\n", "value \"LastEntry\": absent", -240},
      {"a bias beyond a day", key + "\"Bias\"=dword:80000000\n", "", nullptr, 24 * 60},
  };
  for (const auto& c : cases) {
    RegMachine reg(c.system, c.software);
    Machine machine(reg.scratch.Path());
    std::vector<std::string> warnings;
    MachineTimeZone zone = MachineTimeZone::Read(machine, &warnings);
    if (c.warning) {
      ASSERT_EQ(warnings.size(), 1u) << c.what;
      EXPECT_THAT(warnings[0], HasSubstr(c.warning)) << c.what;
      EXPECT_THAT(warnings[0], HasSubstr(c.software.empty() ? "Control\\TimeZoneInformation: "
                                                            : "Eastern Standard Time\\Dynamic DST: "))
          << c.what;
    } else {
      EXPECT_TRUE(warnings.empty()) << c.what;
    }
    EXPECT_EQ(zone.OffsetMinutes(Utc(2007, 7, 1)), c.julyOffset) << c.what;
  }
}

TEST(MachineTimeZoneRegistry, AMachineWithoutTheKeyIsUtc) {
  RegMachine reg("");
  Machine machine(reg.scratch.Path());
  std::vector<std::string> warnings;
  EXPECT_EQ(MachineTimeZone::Read(machine, &warnings).OffsetMinutes(Utc(2007, 7, 1)), 0);
  EXPECT_TRUE(warnings.empty());
}

// The sample machines keep their zones in hives made from their exports.
TEST(MachineTimeZoneRegistry, TheSampleMachinesZones) {
  struct Case {
    const char* machine;
    const char* keyName;
    std::int64_t utc;
    std::int32_t offset;
  };
  const Case cases[] = {
      {"machine", "", Utc(2008, 1, 15), 60},
      {"machine", "", Utc(2008, 7, 15), 120},
      {"servers/HISTSRV01", "W. Europe Standard Time", Utc(2011, 1, 15), 60},
      {"servers/HISTSRV01", "W. Europe Standard Time", Utc(2011, 3, 27, 0, 59, 59), 60},
      {"servers/HISTSRV01", "W. Europe Standard Time", Utc(2011, 3, 27, 1), 120},
  };
  for (const auto& c : cases) {
    const auto folder = std::filesystem::path(EVTKIT_BINARY_DIR) / "samples" / c.machine;
    if (!std::filesystem::exists(folder)) GTEST_SKIP() << folder << " is absent";
    Machine machine(folder);
    std::vector<std::string> warnings;
    MachineTimeZone zone = MachineTimeZone::Read(machine, &warnings);
    EXPECT_TRUE(warnings.empty()) << c.machine << ": " << warnings.front();
    EXPECT_EQ(zone.KeyName(), c.keyName) << c.machine;
    EXPECT_EQ(zone.OffsetMinutes(c.utc), c.offset) << c.machine << " " << c.utc;
  }
}

}  // namespace
