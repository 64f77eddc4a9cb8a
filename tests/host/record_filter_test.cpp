// The record filter on its own: how it reads the options' values, and which records it passes.
#include "host/record_filter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "win32/kernel32/ansi_text.h"

using evtkit::host::FilterOptions;
using evtkit::host::RecordFilter;
using evtkit::host::RecordRange;

namespace {

// 2008-03-17T12:00:00Z
constexpr std::int64_t kNoon = 1205755200;

TEST(IsoTime, ReadsDatesTimesAndOffsets) {
  struct Case {
    const char* text;
    bool endOfDay;
    std::int64_t seconds;
  };
  const Case cases[] = {
      {"1970-01-01", false, 0},
      {"2008-03-17", false, kNoon - 12 * 3600},
      {"2008-03-17", true, kNoon + 12 * 3600 - 1},  // a date alone ends with its last second
      {"2008-03-17T12:00", false, kNoon},
      {"2008-03-17T12:00:00Z", false, kNoon},
      {"2008-03-17t12:00:00z", false, kNoon},
      {"2008-03-17 12:00:00", false, kNoon},  // no offset: UTC
      {"2008-03-17T12:00:00.999Z", false, kNoon},  // the fraction is dropped
      {"2008-03-17T12:00:00,5Z", false, kNoon},
      {"2008-03-17T14:00:00+02:00", false, kNoon},
      {"2008-03-17T14:00:00+0200", false, kNoon},
      {"2008-03-17T14:00:00+02", false, kNoon},
      {"2008-03-17T06:30:00-05:30", false, kNoon},
      {"2008-03-17T12:00:00+00:00", true, kNoon},  // endOfDay counts for a date alone only
      {"2008-02-29", false, 1204243200},  // a leap day
      {"2000-02-29", false, 951782400},
      {"1969-12-31T23:59:59Z", false, -1},
      {"2106-02-07T06:28:15Z", false, 0xFFFFFFFFll},
      {"2008-03-17T11:59:60Z", false, kNoon - 1},  // a leap second is the minute's last
      {"  2008-03-17T12:00:00Z ", false, kNoon},
  };
  for (const Case& c : cases) {
    std::int64_t seconds = 12345;
    std::string why;
    EXPECT_TRUE(evtkit::host::ParseIsoTime(c.text, c.endOfDay, seconds, why)) << c.text << ": " << why;
    EXPECT_EQ(seconds, c.seconds) << c.text;
  }
}

TEST(IsoTime, RefusesWhatIsNoTimeSayingWhy) {
  struct Case {
    const char* text;
    const char* why;
  };
  const Case cases[] = {
      {"", "not a time"},
      {"yesterday", "not a time"},
      {"2h", "not a time"},
      {"08-03-17", "not a time"},
      {"2008-3-17", "not a time"},
      {"2008-03-17T12", "not a time"},
      {"2008-03-17T12:00:0", "not a time"},
      {"2008-03-17X12:00", "not a time"},
      {"2008-03-17T12:00:00Zjunk", "not a time"},
      {"2008-03-17Z", "not a time"},
      {"2008-13-01", "month"},
      {"2008-00-01", "month"},
      {"2007-02-29", "day"},
      {"2008-04-31", "day"},
      {"2008-03-00", "day"},
      {"2008-03-17T24:00:00Z", "time of day"},
      {"2008-03-17T12:60:00Z", "time of day"},
      {"2008-03-17T12:00:00.Z", "fraction"},
      {"2008-03-17T12:00:00+2", "offset"},
      {"2008-03-17T12:00:00+02:0", "offset"},
      {"2008-03-17T12:00:00+24:00", "offset"},
  };
  for (const Case& c : cases) {
    std::int64_t seconds = 0;
    std::string why;
    EXPECT_FALSE(evtkit::host::ParseIsoTime(c.text, false, seconds, why)) << c.text;
    EXPECT_NE(why.find(c.why), std::string::npos) << c.text << ": " << why;
  }
}

TEST(RelativeSpan, ReadsCountsOfUnits) {
  struct Case {
    const char* text;
    bool read;
    std::int64_t seconds;
  };
  const Case cases[] = {
      {"90s", true, 90},         {"30m", true, 1800},    {"2h", true, 7200},      {"7d", true, 604800},
      {"1w", true, 604800},      {"0m", true, 0},        {"999999999w", true, 604800ll * 999999999},
      {"1000000000w", false, 0}, {"2H", false, 0},       {"h", false, 0},         {"2", false, 0},
      {"2hh", false, 0},         {"-2h", false, 0},      {"2 h", false, 0},       {"2y", false, 0},
  };
  for (const Case& c : cases) {
    std::int64_t seconds = 0;
    EXPECT_EQ(evtkit::host::ParseRelativeSpan(c.text, seconds), c.read) << c.text;
    if (c.read) {
      EXPECT_EQ(seconds, c.seconds) << c.text;
    }
  }
}

TEST(EventCodes, ReadsNumbersListsAndRanges) {
  struct Case {
    const char* text;
    std::vector<int> in;
    std::vector<int> out;
  };
  const Case cases[] = {
      {"4624", {4624}, {4623, 4625, 0}},
      {"4624,4625", {4624, 4625}, {4626}},
      {"4624-4634", {4624, 4630, 4634}, {4623, 4635}},
      {" 1 , 3-4 ,7", {1, 3, 4, 7}, {2, 5, 6}},
      {"0-65535", {0, 65535}, {}},
      {"65535", {65535}, {0}},
  };
  for (const Case& c : cases) {
    std::vector<bool> codes;
    std::string why;
    ASSERT_TRUE(evtkit::host::ParseEventCodes(c.text, codes, why)) << c.text << ": " << why;
    ASSERT_EQ(codes.size(), 0x10000u);
    for (int code : c.in) EXPECT_TRUE(codes[code]) << c.text << " " << code;
    for (int code : c.out) EXPECT_FALSE(codes[code]) << c.text << " " << code;
  }
  const Case refused[] = {{"", {}, {}},     {"x", {}, {}},         {"4624,", {}, {}},     {"4624-", {}, {}},
                          {"-4624", {}, {}}, {"4634-4624", {}, {}}, {"65536", {}, {}},     {"4624 4625", {}, {}},
                          {"0x10", {}, {}},  {"99999999999", {}, {}}};
  for (const Case& c : refused) {
    std::vector<bool> codes;
    std::string why;
    EXPECT_FALSE(evtkit::host::ParseEventCodes(c.text, codes, why)) << c.text;
    EXPECT_FALSE(why.empty()) << c.text;
  }
}

TEST(RecordRanges, ReadsBothEndsEitherEndOrOneNumber) {
  struct Case {
    const char* text;
    bool read;
    DWORD first;
    DWORD last;
  };
  const Case cases[] = {
      {"10-20", true, 10, 20},
      {"10-", true, 10, 0xFFFFFFFF},
      {"-20", true, 0, 20},
      {"15", true, 15, 15},
      {"7-7", true, 7, 7},
      {"0-4294967295", true, 0, 0xFFFFFFFF},
      {"20-10", false, 0, 0},
      {"-", false, 0, 0},
      {"", false, 0, 0},
      {"10--20", false, 0, 0},
      {"a-b", false, 0, 0},
      {"10-20x", false, 0, 0},
      {"4294967296", false, 0, 0},
      {"-4294967296", false, 0, 0},
      {"1,2", false, 0, 0},
  };
  for (const Case& c : cases) {
    RecordRange range;
    std::string why;
    EXPECT_EQ(evtkit::host::ParseRecordRange(c.text, range, why), c.read) << c.text << ": " << why;
    if (!c.read) {
      EXPECT_FALSE(why.empty()) << c.text;
      continue;
    }
    EXPECT_EQ(range.first, c.first) << c.text;
    EXPECT_EQ(range.last, c.last) << c.text;
  }
}

TEST(EventTypes, MapLevelsToTheTypesOfTheRecordForm) {
  struct Case {
    const char* text;
    std::vector<WORD> types;
  };
  const Case cases[] = {
      {"critical", {EVENTLOG_ERROR_TYPE}},
      {"Error", {EVENTLOG_ERROR_TYPE}},
      {"WARNING", {EVENTLOG_WARNING_TYPE}},
      {"information", {EVENTLOG_INFORMATION_TYPE, EVENTLOG_SUCCESS}},
      {"info", {EVENTLOG_INFORMATION_TYPE, EVENTLOG_SUCCESS}},
      {"verbose", {EVENTLOG_INFORMATION_TYPE, EVENTLOG_SUCCESS}},
      {"success", {EVENTLOG_SUCCESS}},
      {"audit success", {EVENTLOG_AUDIT_SUCCESS}},
      {"audit-failure", {EVENTLOG_AUDIT_FAILURE}},
      {"Audit_Failure", {EVENTLOG_AUDIT_FAILURE}},
      {"AuditSuccess", {EVENTLOG_AUDIT_SUCCESS}},
  };
  for (const Case& c : cases) {
    std::vector<WORD> types;
    std::string why;
    ASSERT_TRUE(evtkit::host::ParseEventTypes(c.text, types, why)) << c.text;
    EXPECT_EQ(types, c.types) << c.text;
  }
  for (const char* text : {"", "fatal", "audit", "errors", "1"}) {
    std::vector<WORD> types;
    std::string why;
    EXPECT_FALSE(evtkit::host::ParseEventTypes(text, types, why)) << text;
    EXPECT_NE(why.find("audit failure"), std::string::npos) << why;
  }
}

// A record copy as the service serves it: the fixed part, the source and computer names, the
// strings, and the closing length.
struct RecordCopy {
  RecordCopy(DWORD number, DWORD time, DWORD eventId, WORD type, const std::string& sourceUtf8,
             const std::vector<std::string>& stringsUtf8 = {}) {
    EVENTLOGRECORD fixed{};
    fixed.Reserved = EVENTLOG_RECORD_SIGNATURE;
    fixed.RecordNumber = number;
    fixed.TimeGenerated = time;
    fixed.TimeWritten = time;
    fixed.EventID = eventId;
    fixed.EventType = type;
    bytes.resize(sizeof fixed);
    auto append = [&](const std::string& utf8) {
      const std::string ansi = evtkit::win32::AnsiFromUtf8(utf8);
      bytes.insert(bytes.end(), ansi.begin(), ansi.end());
      bytes.push_back(0);
    };
    append(sourceUtf8);
    append("PC01");
    fixed.StringOffset = static_cast<DWORD>(bytes.size());
    fixed.NumStrings = static_cast<WORD>(stringsUtf8.size());
    for (const auto& text : stringsUtf8) append(text);
    while (bytes.size() % 4) bytes.push_back(0);
    fixed.Length = static_cast<DWORD>(bytes.size() + 4);
    bytes.resize(fixed.Length);
    std::memcpy(bytes.data(), &fixed, sizeof fixed);
    std::memcpy(bytes.data() + fixed.Length - 4, &fixed.Length, 4);
  }
  const EVENTLOGRECORD& Fixed() const { return *reinterpret_cast<const EVENTLOGRECORD*>(bytes.data()); }
  std::vector<unsigned char> bytes;
};

RecordFilter Configured(const FilterOptions& options) {
  RecordFilter filter;
  std::string problem;
  EXPECT_TRUE(filter.Configure(options, problem)) << problem;
  return filter;
}

TEST(RecordFilter, PassesEverythingWithoutOptions) {
  const RecordFilter filter = Configured({});
  EXPECT_FALSE(filter.NeedsNewestTime());
  EXPECT_FALSE(filter.NeedsRendering());
  EXPECT_FALSE(filter.WantedRecords());
  EXPECT_TRUE(filter.AcceptsFixed(RecordCopy(1, 0, 0xC0000001, 0x77, "").Fixed()));
}

TEST(RecordFilter, ChoosesByTheFixedPartWithEveryOptionAtOnce) {
  FilterOptions options;
  options.eventIds = {"529", "680-681"};
  options.sources = {"security", "Kestrel Backup"};
  options.levels = {"audit failure"};
  options.types = {"error"};
  options.since = "2008-03-17T11:00:00+00:00";
  options.until = "2008-03-17T13:00:00Z";
  options.records = "100-200";
  const RecordFilter filter = Configured(options);
  EXPECT_FALSE(filter.NeedsNewestTime());
  ASSERT_TRUE(filter.WantedRecords());
  EXPECT_EQ(filter.WantedRecords()->first, 100u);
  EXPECT_EQ(filter.WantedRecords()->last, 200u);

  const DWORD noon = kNoon;
  struct Case {
    const char* what;
    RecordCopy record;
    bool passes;
  };
  const Case cases[] = {
      {"all match", {150, noon, 529, EVENTLOG_AUDIT_FAILURE, "Security"}, true},
      {"the code is the low 16 bits", {150, noon, 0xC0010000 | 680, EVENTLOG_AUDIT_FAILURE, "Security"}, true},
      {"source in any case", {150, noon, 681, EVENTLOG_ERROR_TYPE, "KESTREL BACKUP"}, true},
      {"--type adds to --level", {150, noon, 681, EVENTLOG_ERROR_TYPE, "security"}, true},
      {"first record", {100, noon, 529, EVENTLOG_AUDIT_FAILURE, "Security"}, true},
      {"last record", {200, noon, 529, EVENTLOG_AUDIT_FAILURE, "Security"}, true},
      {"--since is included", {150, noon - 3600, 529, EVENTLOG_AUDIT_FAILURE, "Security"}, true},
      {"--until is included", {150, noon + 3600, 529, EVENTLOG_AUDIT_FAILURE, "Security"}, true},
      {"another code", {150, noon, 528, EVENTLOG_AUDIT_FAILURE, "Security"}, false},
      {"a code in the high bits only", {150, noon, 529 << 16, EVENTLOG_AUDIT_FAILURE, "Security"}, false},
      {"another source", {150, noon, 529, EVENTLOG_AUDIT_FAILURE, "SecurityX"}, false},
      {"a source's prefix", {150, noon, 529, EVENTLOG_AUDIT_FAILURE, "Secur"}, false},
      {"another type", {150, noon, 529, EVENTLOG_AUDIT_SUCCESS, "Security"}, false},
      {"before --since", {150, noon - 3601, 529, EVENTLOG_AUDIT_FAILURE, "Security"}, false},
      {"after --until", {150, noon + 3601, 529, EVENTLOG_AUDIT_FAILURE, "Security"}, false},
      {"before the range", {99, noon, 529, EVENTLOG_AUDIT_FAILURE, "Security"}, false},
      {"after the range", {201, noon, 529, EVENTLOG_AUDIT_FAILURE, "Security"}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(filter.AcceptsFixed(c.record.Fixed()), c.passes) << c.what;
}

TEST(RecordFilter, ComparesSourcesBeyondAsciiWithoutRegardToCase) {
  FilterOptions options;
  options.sources = {"MÜLLERDIENST"};
  const RecordFilter filter = Configured(options);
  EXPECT_TRUE(filter.AcceptsFixed(RecordCopy(1, 0, 1, EVENTLOG_ERROR_TYPE, "Müllerdienst").Fixed()));
  EXPECT_FALSE(filter.AcceptsFixed(RecordCopy(1, 0, 1, EVENTLOG_ERROR_TYPE, "Mullerdienst").Fixed()));
}

TEST(RecordFilter, ReadsTheSourceNameInsideTheRecordOnly) {
  FilterOptions options;
  options.sources = {"ABCDEFGH"};
  const RecordFilter filter = Configured(options);
  RecordCopy record(1, 0, 1, 0, "ABCDEFGH");
  auto withLength = [&](DWORD length) {
    std::memcpy(record.bytes.data(), &length, 4);
    return filter.AcceptsFixed(record.Fixed());
  };
  // A name runs at most to the closing length: eight bytes before it are the whole name,
  // seven its cut-off start, none no name.
  EXPECT_TRUE(withLength(sizeof(EVENTLOGRECORD) + 8 + 4));
  EXPECT_FALSE(withLength(sizeof(EVENTLOGRECORD) + 7 + 4));
  EXPECT_FALSE(withLength(sizeof(EVENTLOGRECORD)));
  EXPECT_FALSE(withLength(0));
}

TEST(RecordFilter, CountsRelativeTimesBackFromTheNewestRecordOrNow) {
  const DWORD noon = kNoon;
  FilterOptions options;
  options.since = "2h";
  options.until = "30m";
  RecordFilter filter = Configured(options);
  EXPECT_TRUE(filter.NeedsNewestTime());
  // Before the newest time is known nothing passes.
  EXPECT_FALSE(filter.AcceptsFixed(RecordCopy(1, noon, 1, 0, "S").Fixed()));
  // The newest of several logs' newest records counts.
  filter.SetNewestTime(noon);
  filter.SetNewestTime(noon - 86400);
  struct Case {
    std::int64_t time;
    bool passes;
  };
  for (const Case& c : {Case{noon - 7200, true}, Case{noon - 7201, false}, Case{noon - 1800, true},
                        Case{noon - 1799, false}, Case{noon, false}})
    EXPECT_EQ(filter.AcceptsFixed(RecordCopy(1, static_cast<DWORD>(c.time), 1, 0, "S").Fixed()), c.passes)
        << c.time - noon;

  options.now = "2008-03-17T13:00:00+01:00";  // noon UTC, whatever the logs hold
  RecordFilter fromNow = Configured(options);
  EXPECT_FALSE(fromNow.NeedsNewestTime());
  fromNow.SetNewestTime(noon + 86400);
  EXPECT_TRUE(fromNow.AcceptsFixed(RecordCopy(1, noon - 3600, 1, 0, "S").Fixed()));
  EXPECT_FALSE(fromNow.AcceptsFixed(RecordCopy(1, noon + 3600, 1, 0, "S").Fixed()));
}

TEST(RecordFilter, FindsAllTextsInTheMessageOrTheStringsWithoutRegardToCase) {
  FilterOptions options;
  options.contains = {"logon FAILED", "mÜller"};
  const RecordFilter filter = Configured(options);
  EXPECT_TRUE(filter.NeedsRendering());
  struct Case {
    const char* what;
    const char* message;
    std::vector<std::string> strings;
    bool passes;
  };
  const Case cases[] = {
      {"both in the message", "A LOGON FAILED for Müller", {}, true},
      {"one in each", "A logon failed:", {"x", "MÜLLER"}, true},
      {"one missing", "A logon failed:", {"Mueller"}, false},
      {"none", "A logon succeeded", {}, false},
      {"not across the message and a string", "A logon", {"failed", "Müller"}, false},
      {"not across two strings", "", {"logon", "failed müller"}, false},
  };
  for (const Case& c : cases) {
    RecordCopy copy(1, 0, 529, EVENTLOG_AUDIT_FAILURE, "Security", c.strings);
    CEvtStruct record(&copy.Fixed(), copy.Fixed().Length);
    record.SetTranslation(evtkit::win32::AnsiFromUtf8(c.message).c_str());
    EXPECT_EQ(filter.AcceptsRendered(record), c.passes) << c.what;
  }
}

TEST(RecordFilter, RefusesBadValuesNamingTheOptionAndTheValue) {
  struct Case {
    void (*set)(FilterOptions&);
    const char* problem;
  };
  const Case cases[] = {
      {[](FilterOptions& o) { o.eventIds = {"4624", "46x"}; }, "--event-id \"46x\": not an event code"},
      {[](FilterOptions& o) { o.eventIds = {"70000"}; }, "--event-id \"70000\": an event code is 0 to 65535"},
      {[](FilterOptions& o) { o.sources = {" "}; }, "--source \" \": the source name is empty"},
      {[](FilterOptions& o) { o.levels = {"error,fatal"}; }, "--level \"error,fatal\": not a level"},
      {[](FilterOptions& o) { o.types = {"bad"}; }, "--type \"bad\": not a level"},
      {[](FilterOptions& o) { o.since = "x"; }, "--since \"x\": not a time: give an ISO 8601"},
      {[](FilterOptions& o) { o.since = "x"; }, "or a time back from the newest record (30m, 2h, 7d)"},
      {[](FilterOptions& o) { o.until = "2008-02-30"; }, "--until \"2008-02-30\": the day is out of range"},
      {[](FilterOptions& o) { o.now = "2h"; }, "--now \"2h\": not a time"},
      {[](FilterOptions& o) {
         o.since = "2008-03-18";
         o.until = "2008-03-17";
       },
       "--since \"2008-03-18\": is later than --until \"2008-03-17\""},
      {[](FilterOptions& o) {
         o.since = "1h";
         o.until = "2h";
       },
       "--since \"1h\": is later than --until \"2h\""},
      {[](FilterOptions& o) { o.records = "9-1"; }, "--record \"9-1\": the range ends before it starts"},
      {[](FilterOptions& o) { o.records = "x"; }, "--record \"x\": not a record range"},
      {[](FilterOptions& o) { o.contains = {""}; }, "--contains \"\": the text is empty"},
  };
  for (const Case& c : cases) {
    FilterOptions options;
    c.set(options);
    RecordFilter filter;
    std::string problem;
    EXPECT_FALSE(filter.Configure(options, problem)) << c.problem;
    EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
  }
  // A date alone as --until is its whole day, so one day may be both ends.
  FilterOptions oneDay;
  oneDay.since = oneDay.until = "2008-03-17";
  Configured(oneDay);
}

}  // namespace
