// Sources and records in the archive, against byte layouts worked out from the published
// persistent object format and the bodies that the two classes write.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "common/archive_test_support.h"
#include "classlib/carchive.h"
#include "records/evt_struct.h"
#include "sources/evt_src.h"
#include "sources/serialize_elements.h"
#include "common/record_builder.h"

using evtkit::test::Bytes;
using evtkit::test::Concat;
using evtkit::test::FailureOf;
using evtkit::test::LoadFromFile;
using evtkit::test::LoadFromMemory;
using evtkit::test::StoreToMemory;
using evtkit::test::Text;
using evtkit::testing::AsRecord;
using evtkit::testing::BuildRecord;
using evtkit::testing::RecordSpec;

// A class of another kind, to put where a record belongs.
class CForeignItem : public CObject {
  EVTKIT_DECLARE_SERIAL(CForeignItem)
 public:
  // The body is a single DWORD. That is what the Le32(0) behind each hand-written CForeignItem
  // class record below stands for.
  void Serialize(CArchive& ar) override {
    DWORD value = 0;
    if (ar.IsStoring())
      ar << value;
    else
      ar >> value;
  }
};
// Schema 1 is also what the hand-written class records for this class carry, so the schema agrees
// and what remains to be refused is the class itself.
EVTKIT_IMPLEMENT_SERIAL(CForeignItem, CObject, 1)

namespace {

// Low byte first, as the archive stores a DWORD: Le32(25) is 19 00 00 00.
Bytes Le32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
          static_cast<std::uint8_t>(v >> 24)};
}
// Serves for the custom-log flag, for list and array counts and for schema numbers: Le16(3) is 03
// 00.
Bytes Le16(std::uint16_t v) { return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)}; }
// A text as the archive stores it: one length byte, then the characters without a terminator. This
// form holds only below 255 characters, because a length byte of 0xFF announces a wider length
// field; the longest text passed here has 48.
Bytes Short(const std::string& text) { return Concat({{static_cast<std::uint8_t>(text.size())}, Text(text)}); }

// A class met for the first time: the tag FF FF, schema 1, name length 7, then the name without a
// terminator. The class takes the next index of the archive, and later uses refer to that index
// instead of repeating the name.
const Bytes kSourceClassRecord = Concat({{0xFF, 0xFF, 0x01, 0x00, 0x07, 0x00}, Text("CEvtSrc")});
// The same layout with schema 0 and a name of ten characters, 16 bytes in all.
const Bytes kRecordClassRecord = Concat({{0xFF, 0xFF, 0x00, 0x00, 0x0A, 0x00}, Text("CEvtStruct")});
// Index 1 is the source's class and 2 the source: the record class takes 3.
const Bytes kRecordClassReference = {0x03, 0x80};

// Builds the raw bytes of one event record. Without a message the record has no insertion strings,
// with one it has two, so records of both shapes can be mixed; the SID and the three data bytes
// are present either way.
Bytes SampleRecord(DWORD number, const std::string& message = "") {
  RecordSpec spec;
  spec.recordNumber = number;
  spec.source = "Service Control Manager";
  spec.computer = "WKS01";
  spec.sid = evtkit::testing::LocalSystemSid();
  if (!message.empty()) spec.strings = {message, "running"};
  spec.data = {1, 2, 3};
  return BuildRecord(spec);
}

// Log size 0, custom-log flag 1 and the three names, the first with its length byte 0x21 spelled
// out (2 + 15 + 1 + 15 = 33 characters). The body stops short of the record count, so each caller
// must append one: 00 00 for an empty list. It is 72 bytes long, which the offsets expected below
// build on.
Bytes DefaultSourceBody() {
  return Concat({Le32(0), Le16(1), Concat({{0x21}, Text("\\\\NoServerDefined\\NoSourceDefined")}),
                 Short("NoServerDefined"), Short("NoSourceDefined")});
}

// Stores through the object operator, which puts the class record before the body. Calling
// Serialize directly writes the body alone, and the indexes inside the archive then start lower.
Bytes ResaveObject(const CObject* object) {
  return StoreToMemory([&](CArchive& ar) { ar << object; });
}

// An archive in memory, or in a file (whose name the archive's own failures carry).
using Loader = void (*)(const Bytes&, const std::function<void(CArchive&)>&);
// Pairs a loader with the label that SCOPED_TRACE prints, so that a failure tells which of the two
// ways of loading it came from.
struct NamedLoader {
  const char* what;
  Loader load;
};
const NamedLoader kLoaders[] = {{"from memory", LoadFromMemory}, {"from a file", LoadFromFile}};

// Reads one source object and takes ownership of it. The check for remaining bytes catches a
// reader that stops early, which the field values alone might not show. If reading throws, the
// exception passes through to the caller's FailureOf and no source is returned.
std::unique_ptr<CEvtSrc> LoadSource(const Bytes& bytes, Loader load = LoadFromMemory) {
  std::unique_ptr<CEvtSrc> source;
  load(bytes, [&](CArchive& ar) {
    source.reset(static_cast<CEvtSrc*>(ar.ReadObject(RUNTIME_CLASS(CEvtSrc))));
    EXPECT_EQ(ar.GetBytesRemaining(), 0u);
  });
  return source;
}

// Collects the records from the oldest on. The pointers still belong to the source and must not
// outlive it or a reload of it. A null entry would be collected as a null pointer, since GetEvent
// also succeeds for one.
std::vector<const CEvtStruct*> Records(const CEvtSrc& source) {
  std::vector<const CEvtStruct*> records;
  POSITION p;
  source.GetOldestEventPosition(p);
  CEvtStruct* record = nullptr;
  while (source.GetEvent(record, p)) records.push_back(record);
  return records;
}

// Compares the stored bytes with the hand-made layout first, then loads them and stores them
// again. The second store covers what the getters called here do not show, such as the custom-log
// flag.
TEST(SourceArchive, DefaultSourceAsAnObject) {
  CEvtSrc source;
  Bytes bytes = ResaveObject(&source);
  EXPECT_EQ(bytes, Concat({kSourceClassRecord, DefaultSourceBody(), {0x00, 0x00}}));
  auto back = LoadSource(bytes);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->GetEventSourceName(), "\\\\NoServerDefined\\NoSourceDefined");
  EXPECT_EQ(back->GetServerName(), "NoServerDefined");
  EXPECT_EQ(back->GetSourceName(), "NoSourceDefined");
  EXPECT_EQ(back->GetEventListSize(), 0u);
  EXPECT_EQ(ResaveObject(back.get()), bytes);  // custom-log flag 1 came back
}

// Calls Serialize directly, so the bytes begin with the log size and hold no class record.
TEST(SourceArchive, EmptySourceBodyKeepsSizeFlagAndNames) {
  CEvtSrc source("WKS01", "Security");  // a log of the system: custom-log flag 0
  Bytes bytes = StoreToMemory([&](CArchive& ar) { source.Serialize(ar); });
  EXPECT_EQ(bytes, Concat({Le32(0), Le16(0), Short("\\\\WKS01\\Security"), Short("WKS01"), Short("Security"),
                           {0x00, 0x00}}));
  // A stored size that is not 0 makes new events available after loading.
  Bytes sized = Concat({Le32(25), Le16(0), Short("\\\\WKS01\\Security"), Short("WKS01"), Short("Security"), {0, 0}});
  LoadFromMemory(sized, [](CArchive& ar) {
    CEvtSrc back;
    back.Serialize(ar);  // no class record: no schema pending
    EXPECT_EQ(back.GetEventLogSize(), 25u);
    EXPECT_EQ(back.GetEventListSize(), 0u);
    EXPECT_EQ(back.NewEventsAvailable(), 1);
    EXPECT_EQ(back.GetEventSourceName(), "\\\\WKS01\\Security");
    Bytes again = StoreToMemory([&](CArchive& out) { back.Serialize(out); });
    // The log size fills bytes 0 to 3, so byte 4 is the low byte of the flag.
    EXPECT_EQ(again[4], 0x00);  // custom-log flag 0 came back
  });
}

// Covers the three states a translation can have: a text, none at all, and an empty text. The last
// two must stay distinct in the archive, as 0 alone and as 1 followed by a zero length byte.
TEST(SourceArchive, RecordsWithAndWithoutTranslation) {
  Bytes first = SampleRecord(1, "Telephony"), second = SampleRecord(2), third = SampleRecord(3, "Spooler");
  CEvtSrc source("WKS01", "System");
  // The record is handed to the source by AddNewEvent below, and the test never deletes it. The
  // local pointer is kept only to set the translation.
  auto* withText = new CEvtStruct(AsRecord(first));
  withText->SetTranslation("The Telephony service entered the running state.");
  auto* emptyText = new CEvtStruct(AsRecord(third));
  emptyText->SetTranslation("");
  source.AddNewEvent(withText);
  source.AddNewEvent(new CEvtStruct(AsRecord(second)));  // never rendered
  source.AddNewEvent(emptyText);
  Bytes bytes = ResaveObject(&source);
  // The leading Le32(3) is the log size, which has grown with the three added events, while the
  // later Le16(3) is the number of records that follow. The third record refers to class index 3
  // just as the second does, because the index belongs to the class and records take indexes of
  // their own.
  Bytes expected = Concat({kSourceClassRecord, Le32(3), Le16(0), Short("\\\\WKS01\\System"), Short("WKS01"),
                           Short("System"), Le16(3),
                           // first record: class record, translation present, its text, L, the bytes
                           kRecordClassRecord, Le32(1), Short("The Telephony service entered the running state."),
                           Le32(static_cast<std::uint32_t>(first.size())), first,
                           // second: a reference to the record class, no translation
                           kRecordClassReference, Le32(0), Le32(static_cast<std::uint32_t>(second.size())), second,
                           // third: translation present and empty
                           kRecordClassReference, Le32(1), {0x00}, Le32(static_cast<std::uint32_t>(third.size())),
                           third});
  EXPECT_EQ(bytes, expected);

  auto back = LoadSource(bytes);
  ASSERT_TRUE(back);
  auto records = Records(*back);
  ASSERT_EQ(records.size(), 3u);
  const Bytes* originals[] = {&first, &second, &third};
  for (std::size_t i = 0; i < 3; ++i) {
    // The length must be asserted before the bytes are compared, or memcmp could read past the end
    // of a shorter record.
    ASSERT_EQ(records[i]->GetEventLength(), originals[i]->size());
    EXPECT_EQ(std::memcmp(records[i]->GetEvent(), originals[i]->data(), originals[i]->size()), 0) << i;
  }
  // Records returns const pointers, and the cast is there for GetTranslation.
  EXPECT_STREQ(const_cast<CEvtStruct*>(records[0])->GetTranslation(),
               "The Telephony service entered the running state.");
  EXPECT_STREQ(const_cast<CEvtStruct*>(records[2])->GetTranslation(), "");
  EXPECT_EQ(back->GetEventLogSize(), 3u);
  EXPECT_EQ(ResaveObject(back.get()), bytes);  // the second record still has no text
}

// A default-constructed record has no event bytes. It must still keep its place in the list, with
// length 0, and come back with a null event pointer.
TEST(SourceArchive, RecordWithoutRecordCopyIsStoredWithLengthZero) {
  CEvtSrc source("", "Custom");
  source.AddNewEvent(new CEvtStruct);
  Bytes bytes = ResaveObject(&source);
  // Only the end of the archive is compared: count 1, class record, no translation, length 0,
  // which makes 2 + 16 + 4 + 4 = 26 bytes.
  Bytes tail = Concat({Le16(1), kRecordClassRecord, Le32(0), Le32(0)});
  ASSERT_GE(bytes.size(), tail.size());
  EXPECT_EQ(Bytes(bytes.end() - static_cast<long>(tail.size()), bytes.end()), tail);
  auto back = LoadSource(bytes);
  auto records = Records(*back);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]->GetEventLength(), 0u);
  EXPECT_EQ(records[0]->GetEvent(), nullptr);
}

// A default source as an object with an empty list, whose class record carries the given schema.
// Everything else stays valid, so a refusal can only come from the schema.
Bytes SourceWithSchema(std::uint16_t schema) {
  return Concat({{0xFF, 0xFF}, Le16(schema), {0x07, 0x00}, Text("CEvtSrc"), DefaultSourceBody(), {0x00, 0x00}});
}

// The bodies' own checks raise badSchema without an archive name, from a file as from memory
// (the host names the file it loaded); the archive's own failures name the file.
TEST(SourceArchive, SchemaAboveOneIsRefused) {
  for (const auto& loader : kLoaders) {
    SCOPED_TRACE(loader.what);
    // Both the current schema and the older number 0 must load, with the same body layout.
    for (std::uint16_t schema : {0, 1}) {
      auto back = LoadSource(SourceWithSchema(schema), loader.load);
      ASSERT_TRUE(back) << schema;
      EXPECT_EQ(back->GetSourceName(), "NoSourceDefined");
    }
    auto failure = FailureOf([&] { LoadSource(SourceWithSchema(2), loader.load); });
    EXPECT_EQ(failure.cause, CArchiveException::badSchema);
    EXPECT_EQ(failure.fileName, "");  // raised without an archive name
    // The class record takes 6 + 7 = 13 bytes, so offset 13 is where the body starts: the schema
    // is refused before any field is read.
    EXPECT_NE(failure.detail.find("offset 13"), std::string::npos) << failure.detail;
  }
  // An archive that ends early from a file: that failure names the file.
  Bytes cut = SourceWithSchema(1);
  // Removes the two bytes of the record count and the last character of the source name, so the
  // data runs out inside that name.
  cut.resize(cut.size() - 3);
  auto failure = FailureOf([&] { LoadSource(cut, LoadFromFile); });
  EXPECT_EQ(failure.cause, CArchiveException::endOfFile);
  EXPECT_NE(failure.fileName.find("evtkit-archive-"), std::string::npos) << failure.fileName;
}

TEST(SourceArchive, RecordSchemaAboveZeroIsRefused) {
  Bytes record = SampleRecord(1);
  for (const auto& loader : kLoaders) {
    SCOPED_TRACE(loader.what);
    // Schema 0 is the control case: the same bytes load when only the schema number differs, so
    // the refusal of 1 is not caused by some other part of the layout.
    for (std::uint16_t schema : {0, 1}) {
      Bytes bytes = Concat({kSourceClassRecord, DefaultSourceBody(), Le16(1), {0xFF, 0xFF}, Le16(schema),
                            {0x0A, 0x00}, Text("CEvtStruct"), Le32(0), Le32(static_cast<std::uint32_t>(record.size())),
                            record});
      auto failure = FailureOf([&] { LoadSource(bytes, loader.load); });
      // FailureOf reports -1 as the cause when nothing was thrown.
      EXPECT_EQ(failure.cause, schema == 0 ? -1 : CArchiveException::badSchema) << schema;
      EXPECT_EQ(failure.fileName, "") << schema;
    }
  }
}

TEST(SourceArchive, CustomLogValueOtherThanZeroOrOneIsRefused) {
  // Size 7, then the flag value 2, which is neither 0 nor 1. The names and the count after it are
  // valid, so the flag is the only reason to fail.
  Bytes body = Concat({Le32(7), Le16(2), Short("\\\\A\\B"), Short("A"), Short("B"), {0, 0}});
  for (const auto& loader : kLoaders) {
    SCOPED_TRACE(loader.what);
    // Starts with names and a record of its own, so that the checks after the failure can tell old
    // values from loaded ones.
    CEvtSrc source("Old", "Application");
    source.AddNewEvent(new CEvtStruct(AsRecord(SampleRecord(1))));
    auto failure = FailureOf([&] { loader.load(body, [&](CArchive& ar) { source.Serialize(ar); }); });
    EXPECT_EQ(failure.cause, CArchiveException::badSchema);
    EXPECT_EQ(failure.fileName, "");
    // The flag stands right after the four bytes of the log size, hence offset 4.
    EXPECT_NE(failure.detail.find("offset 4"), std::string::npos) << failure.detail;
    // Nothing is undone: the new size beside the old names and records.
    EXPECT_EQ(source.GetEventLogSize(), 7u);
    EXPECT_EQ(source.GetSourceName(), "Application");
    EXPECT_EQ(source.GetEventListSize(), 1u);
  }
}

TEST(SourceArchive, ReadingReplacesTheRecordsHeld) {
  CEvtSrc stored("WKS01", "System");
  stored.AddNewEvent(new CEvtStruct(AsRecord(SampleRecord(10))));
  Bytes bytes = StoreToMemory([&](CArchive& ar) { stored.Serialize(ar); });
  CEvtSrc target("Other", "Application");
  // Three records with numbers other than the stored 10. If reading appended instead of replacing,
  // the list would end with four records and the first would be number 1.
  for (DWORD n : {1u, 2u, 3u}) target.AddNewEvent(new CEvtStruct(AsRecord(SampleRecord(n))));
  LoadFromMemory(bytes, [&](CArchive& ar) { target.Serialize(ar); });
  auto records = Records(target);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]->GetRecordNumber(), 10u);
  EXPECT_EQ(target.GetSourceName(), "System");
}

// A source with two records, written as an object or as its body alone.
Bytes TwoRecordSource(bool asObject = true) {
  CEvtSrc source("WKS01", "System");
  // One record with a translation and one without, so that the cuts made by the tests below fall
  // into both forms.
  auto* record = new CEvtStruct(AsRecord(SampleRecord(1, "Telephony")));
  record->SetTranslation("text");
  source.AddNewEvent(record);
  source.AddNewEvent(new CEvtStruct(AsRecord(SampleRecord(2))));
  if (asObject) return ResaveObject(&source);
  return StoreToMemory([&](CArchive& ar) { source.Serialize(ar); });
}

// Tries each proper prefix, from the empty one to all but the last byte. None may pass for a
// complete archive or fail with another cause, wherever the cut falls: in a class record, a name,
// a count or a record's bytes. The full size is left out because it loads.
TEST(SourceArchive, TruncationAtEveryOffsetFailsCleanly) {
  Bytes bytes = TwoRecordSource();
  for (std::size_t size = 0; size < bytes.size(); ++size) {
    Bytes cut(bytes.begin(), bytes.begin() + static_cast<long>(size));
    auto failure = FailureOf([&] { LoadSource(cut); });
    EXPECT_EQ(failure.cause, CArchiveException::endOfFile) << "cut at " << size;
  }
}

TEST(SourceArchive, RecordsReadBeforeAFailureStayInTheList) {
  Bytes bytes = TwoRecordSource(false);
  Bytes body(bytes.begin(), bytes.end() - 10);  // inside the second record's bytes
  // Declared outside the lambda so that it survives the exception and its list can be examined
  // afterwards.
  CEvtSrc target;
  auto failure = FailureOf([&] { LoadFromMemory(body, [&](CArchive& ar) { target.Serialize(ar); }); });
  EXPECT_EQ(failure.cause, CArchiveException::endOfFile);
  auto records = Records(target);
  ASSERT_EQ(records.size(), 1u);  // no half-read second record
  EXPECT_EQ(records[0]->GetRecordNumber(), 1u);
}

TEST(SourceArchive, ForeignClassInTheListIsRefused) {
  Bytes record = SampleRecord(1);
  // The count promises two elements. The first is a valid record; the second is a known class of
  // the wrong kind, with name length 0x0C for its twelve characters.
  Bytes body = Concat({DefaultSourceBody(), Le16(2), kRecordClassRecord, Le32(0),
                       Le32(static_cast<std::uint32_t>(record.size())), record, {0xFF, 0xFF, 0x01, 0x00, 0x0C, 0x00},
                       Text("CForeignItem"), Le32(0)});
  CEvtSrc target;
  auto failure = FailureOf([&] { LoadFromMemory(body, [&](CArchive& ar) { target.Serialize(ar); }); });
  EXPECT_EQ(failure.cause, CArchiveException::badClass);
  EXPECT_NE(failure.detail.find("\"CForeignItem\" where \"CEvtStruct\""), std::string::npos) << failure.detail;
  // The record read before the foreign element stays in the list.
  EXPECT_EQ(target.GetEventListSize(), 1u);
  // A null element is the null entry that the writer stores for one (read back as a null
  // entry, below); a second reference to a record read before is refused.
  Bytes withNull = Concat({DefaultSourceBody(), Le16(1), {0x00, 0x00}});
  CEvtSrc nullEntry;
  LoadFromMemory(withNull, [&](CArchive& ar) { nullEntry.Serialize(ar); });
  ASSERT_EQ(nullEntry.GetEventListSize(), 1u);
  POSITION p;
  nullEntry.GetOldestEventPosition(p);
  // Starts from a value that is not null, so the check below proves that GetEvent wrote the null
  // itself.
  CEvtStruct* entry = reinterpret_cast<CEvtStruct*>(0x1);
  // The return value tells whether there was an entry, not whether the entry holds a record.
  ASSERT_TRUE(nullEntry.GetEvent(entry, p));
  EXPECT_EQ(entry, nullptr);
  // Body read directly: the record class takes index 1, the record 2; then "02 00" refers to it.
  Bytes twice = Concat({DefaultSourceBody(), Le16(2), kRecordClassRecord, Le32(0),
                        Le32(static_cast<std::uint32_t>(record.size())), record, {0x02, 0x00}});
  // The class of the repeated record is the right one, so the refusal is expected as generic and
  // not as badClass.
  EXPECT_EQ(FailureOf([&] {
              CEvtSrc s;
              LoadFromMemory(twice, [&](CArchive& ar) { s.Serialize(ar); });
              EXPECT_EQ(s.GetEventListSize(), 1u);
            }).cause,
            CArchiveException::generic);
}

TEST(SourceArchive, MalformedStoredRecordsAreRefused) {
  // Has strings, a SID and data, so each field damaged below describes something the record really
  // contains.
  Bytes good = SampleRecord(1, "Telephony");
  struct Case {
    const char* what;
    Bytes record;
  };
  // 40 bytes are fewer than the 56 of the fixed part of EVENTLOGRECORD. The Length field is set to
  // 40 as well, so it agrees with the stored length and only the size itself is wrong.
  Bytes tooShort(40, 0);
  std::memcpy(tooShort.data(), Le32(40).data(), 4);
  Bytes lengthDiffers = good;
  // Length is the first field of the record. Flipping one bit changes it by 4, so it no longer
  // matches the length stored in front of the bytes.
  lengthDiffers[0] ^= 0x04;
  Bytes dataOutside = good;
  // 0x10000 bytes of data are far more than the whole record holds.
  std::memcpy(dataOutside.data() + offsetof(EVENTLOGRECORD, DataLength), Le32(0x10000).data(), 4);
  Bytes sidOutside = good;
  std::memcpy(sidOutside.data() + offsetof(EVENTLOGRECORD, UserSidOffset), Le32(0xFFFFFFF0u).data(), 4);
  Bytes stringsOutside = good;
  std::memcpy(stringsOutside.data() + offsetof(EVENTLOGRECORD, StringOffset), Le32(0x7FFFFFFF).data(), 4);
  for (const Case& c : {Case{"too short", tooShort}, Case{"Length differs", lengthDiffers},
                        Case{"data outside", dataOutside}, Case{"SID outside", sidOutside},
                        Case{"strings outside", stringsOutside}}) {
    // A good record comes first, then the damaged one. The body is read without a class record of
    // its own, so the record class has index 1 and its reference is 01 80, not 03 80 as inside a
    // source object.
    Bytes body = Concat({DefaultSourceBody(), Le16(2), kRecordClassRecord, Le32(0),
                         Le32(static_cast<std::uint32_t>(good.size())), good, {0x01, 0x80},
                         Le32(0), Le32(static_cast<std::uint32_t>(c.record.size())), c.record});
    CEvtSrc target;
    auto failure = FailureOf([&] { LoadFromMemory(body, [&](CArchive& ar) { target.Serialize(ar); }); });
    EXPECT_EQ(failure.cause, CArchiveException::generic) << c.what;
    // The failure must point at the length field of the second record. Before it lie the source
    // body, the count (2), the class record, the first record's translation flag and length (8)
    // with its bytes, then the second record's class reference (2) and translation flag (4).
    std::size_t lengthOffset = DefaultSourceBody().size() + 2 + kRecordClassRecord.size() + 8 + good.size() + 2 + 4;
    EXPECT_NE(failure.detail.find("offset " + std::to_string(lengthOffset)), std::string::npos)
        << c.what << ": " << failure.detail;
    EXPECT_EQ(target.GetEventListSize(), 1u) << c.what;
  }
}

TEST(SourceArchive, HugeCountsAndLengthsFailWithoutAllocating) {
  // A count of FF FF announces a four-byte count, here 0x7FFFFFFF, but the data ends after one
  // class record.
  Bytes hugeCount = Concat({DefaultSourceBody(), {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}, kRecordClassRecord});
  // The length claims nearly 4 GiB while three bytes follow.
  Bytes hugeLength = Concat({DefaultSourceBody(), Le16(1), kRecordClassRecord, Le32(0), Le32(0xFFFFFFF0u), {1, 2, 3}});
  // The text length widens twice: FF leads to a two-byte length, FF FF there to a four-byte one,
  // here 0x7FFFFFFF.
  Bytes hugeText = Concat({DefaultSourceBody(), Le16(1), kRecordClassRecord, Le32(1),
                           {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}, {1, 2, 3}});
  for (const Bytes* bytes : {&hugeCount, &hugeLength, &hugeText}) {
    CEvtSrc target;
    auto failure = FailureOf([&] { LoadFromMemory(*bytes, [&](CArchive& ar) { target.Serialize(ar); }); });
    EXPECT_EQ(failure.cause, CArchiveException::endOfFile);
    EXPECT_EQ(target.GetEventListSize(), 0u);
  }
}

TEST(SourceArrays, SerializeElementsWritesClassReferenceAndBodyPerElement) {
  CArray<CEvtSrc, CEvtSrc&> sources;
  // Element 0 keeps its default values, so the array holds one default and one named source.
  sources.SetSize(2);
  sources[1] = CEvtSrc("WKS02", "Application");
  Bytes bytes = StoreToMemory([&](CArchive& ar) { sources.Serialize(ar); });
  // The array writes a class record or reference before each element. The source class is the
  // first class in this archive and so has index 1, which gives the second element the reference
  // 01 80.
  EXPECT_EQ(bytes, Concat({Le16(2), kSourceClassRecord, DefaultSourceBody(), {0x00, 0x00}, {0x01, 0x80}, Le32(0),
                           Le16(0), Short("\\\\WKS02\\Application"), Short("WKS02"), Short("Application"),
                           {0x00, 0x00}}));
  LoadFromMemory(bytes, [](CArchive& ar) {
    CArray<CEvtSrc, CEvtSrc&> back;
    back.Serialize(ar);
    ASSERT_EQ(back.GetSize(), 2);
    EXPECT_EQ(back[0].GetSourceName(), "NoSourceDefined");
    EXPECT_EQ(back[1].GetEventSourceName(), "\\\\WKS02\\Application");
  });
  // The stored class must be CEvtSrc; its schema is checked as for an object.
  Bytes foreign = Concat({Le16(1), {0xFF, 0xFF, 0x01, 0x00, 0x0C, 0x00}, Text("CForeignItem"), Le32(0)});
  Bytes newer = Concat({Le16(1), {0xFF, 0xFF, 0x02, 0x00, 0x07, 0x00}, Text("CEvtSrc"), DefaultSourceBody(), {0, 0}});
  for (const auto& [bytes2, cause] : {std::pair{foreign, int{CArchiveException::badClass}},
                                      std::pair{newer, int{CArchiveException::badSchema}}}) {
    auto failure = FailureOf([&] {
      LoadFromMemory(bytes2, [](CArchive& ar) {
        CArray<CEvtSrc, CEvtSrc&> back;
        back.Serialize(ar);
      });
    });
    EXPECT_EQ(failure.cause, cause);
  }
}

}  // namespace
