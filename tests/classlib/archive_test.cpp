// The archive against byte vectors worked out by hand from the published persistent object
// format.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "common/archive_test_support.h"
#include "common/temp_folder.h"
#include "classlib/afx.h"
#include "classlib/carchive.h"

using evtkit::test::Bytes;
using evtkit::test::Concat;
using evtkit::test::FailureOf;
using evtkit::test::LoadFromMemory;
using evtkit::test::StoreToMemory;
using evtkit::test::Text;

// A class with a fixed schema and a 32-bit body.
class CTestItem : public CObject {
  EVTKIT_DECLARE_SERIAL(CTestItem)
 public:
  CTestItem() = default;
  explicit CTestItem(DWORD value) : m_value(value) {}
  void Serialize(CArchive& ar) override {
    if (ar.IsStoring())
      ar << m_value;
    else
      ar >> m_value;
  }
  DWORD m_value = 0;
};
EVTKIT_IMPLEMENT_SERIAL(CTestItem, CObject, 1)

// A versionable class that remembers the schema its body was read with.
class CTestVersioned : public CObject {
  EVTKIT_DECLARE_SERIAL(CTestVersioned)
 public:
  void Serialize(CArchive& ar) override {
    if (ar.IsStoring()) {
      ar << m_value;
    } else {
      m_schema = ar.GetObjectSchema();
      m_schemaAgain = ar.GetObjectSchema();
      ar >> m_value;
    }
  }
  WORD m_value = 0;
  UINT m_schema = 0;
  UINT m_schemaAgain = 0;
};
EVTKIT_IMPLEMENT_SERIAL(CTestVersioned, CObject, VERSIONABLE_SCHEMA | 2)

// An owner of a list of objects, as a source owns its records.
class CTestOwner : public CObject {
  EVTKIT_DECLARE_SERIAL(CTestOwner)
 public:
  ~CTestOwner() override {
    while (!m_items.IsEmpty()) delete m_items.RemoveHead();
  }
  void Serialize(CArchive& ar) override { m_items.Serialize(ar); }
  CObList m_items;
};
EVTKIT_IMPLEMENT_SERIAL(CTestOwner, CObject, 0)

namespace {

const Bytes kItemClassRecord = Concat({{0xFF, 0xFF, 0x01, 0x00, 0x09, 0x00}, Text("CTestItem")});

TEST(ArchiveValues, AreLittleEndianInTheirWidths) {
  Bytes bytes = StoreToMemory([](CArchive& ar) {
    ar << static_cast<BYTE>(0xAB) << static_cast<WORD>(0x1234) << static_cast<DWORD>(0x89ABCDEF) << -2
       << static_cast<std::uint64_t>(0x0102030405060708ull) << static_cast<short>(-1);
  });
  EXPECT_EQ(bytes, (Bytes{0xAB, 0x34, 0x12, 0xEF, 0xCD, 0xAB, 0x89, 0xFE, 0xFF, 0xFF, 0xFF, 0x08, 0x07, 0x06, 0x05,
                          0x04, 0x03, 0x02, 0x01, 0xFF, 0xFF}));
  LoadFromMemory(bytes, [](CArchive& ar) {
    BYTE b;
    WORD w;
    DWORD d;
    int i;
    std::uint64_t q;
    short s;
    ar >> b >> w >> d >> i >> q >> s;
    EXPECT_EQ(b, 0xAB);
    EXPECT_EQ(w, 0x1234);
    EXPECT_EQ(d, 0x89ABCDEFu);
    EXPECT_EQ(i, -2);
    EXPECT_EQ(q, 0x0102030405060708ull);
    EXPECT_EQ(s, -1);
    EXPECT_EQ(ar.GetBytesRemaining(), 0u);
  });
}

TEST(ArchiveValues, RawBytesPassUnchanged) {
  Bytes bytes = StoreToMemory([](CArchive& ar) { ar.Write("\x01\x02\x03", 3); });
  EXPECT_EQ(bytes, (Bytes{1, 2, 3}));
  LoadFromMemory(bytes, [](CArchive& ar) {
    char buffer[8] = {};
    EXPECT_EQ(ar.Read(buffer, sizeof buffer), 3u);  // fewer at the end, no failure
    EXPECT_EQ(std::string(buffer, 3), "\x01\x02\x03");
  });
}

TEST(ArchiveValues, DirectionIsEnforced) {
  EXPECT_EQ(FailureOf([] { LoadFromMemory({1, 2}, [](CArchive& ar) { ar << static_cast<WORD>(1); }); }).cause,
            CArchiveException::readOnly);
  EXPECT_EQ(FailureOf([] {
              StoreToMemory([](CArchive& ar) {
                WORD w;
                ar >> w;
              });
            }).cause,
            CArchiveException::writeOnly);
}

struct StringCase {
  int length;
  Bytes prefix;
};

class ArchivedStrings : public testing::TestWithParam<StringCase> {};

TEST_P(ArchivedStrings, TakeTheLengthFormOfTheirSize) {
  const StringCase& c = GetParam();
  std::string text(static_cast<std::size_t>(c.length), 'x');
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 26);
  Bytes bytes = StoreToMemory([&](CArchive& ar) { ar << CString(std::string_view(text)); });
  EXPECT_EQ(bytes, Concat({c.prefix, Text(text)}));
  LoadFromMemory(bytes, [&](CArchive& ar) {
    CString back;
    ar >> back;
    EXPECT_EQ(back.str(), text);
    EXPECT_EQ(ar.GetBytesRemaining(), 0u);
  });
}

INSTANTIATE_TEST_SUITE_P(AllLengthForms, ArchivedStrings,
                         testing::Values(StringCase{0, {0x00}}, StringCase{254, {0xFE}},
                                         StringCase{255, {0xFF, 0xFF, 0x00}},
                                         StringCase{65534, {0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0x00, 0x00}},
                                         StringCase{65535, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00}},
                                         StringCase{70000, {0xFF, 0xFF, 0xFF, 0x70, 0x11, 0x01, 0x00}}),
                         [](const testing::TestParamInfo<StringCase>& info) {
                           return "Length" + std::to_string(info.param.length);
                         });

TEST(ArchivedStrings, UnicodeMarkedTextIsConvertedToAnsi) {
  // 0xFF 0xFFFE: UTF-16 follows, with its length prefix again, counted in units.
  Bytes bytes = {0xFF, 0xFE, 0xFF, 0x04, 'a', 0x00, 'b', 0x00, 0xE9, 0x00, 0x3A, 0x26};
  LoadFromMemory(bytes, [](CArchive& ar) {
    CString text;
    ar >> text;
    EXPECT_EQ(text.str(), "ab\xE9?");  // U+263A has no single-byte form
    EXPECT_EQ(ar.GetBytesRemaining(), 0u);
  });
  // An empty Unicode-marked string.
  LoadFromMemory({0xFF, 0xFE, 0xFF, 0x00}, [](CArchive& ar) {
    CString text("old");
    ar >> text;
    EXPECT_TRUE(text.IsEmpty());
  });
  // The long form of the length after the mark.
  Bytes longForm = {0xFF, 0xFE, 0xFF, 0xFF, 0x00, 0x01};
  for (int i = 0; i < 256; ++i) longForm.insert(longForm.end(), {'z', 0x00});
  LoadFromMemory(longForm, [](CArchive& ar) {
    CString text;
    ar >> text;
    EXPECT_EQ(text.str(), std::string(256, 'z'));
  });
}

TEST(ArchivedStrings, LengthBeyondTheArchiveFailsWithoutAllocating) {
  for (const Bytes& bytes : {Bytes{0x05, 'a', 'b'}, Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 'a'},
                             Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F},
                             Bytes{0xFF, 0xFE, 0xFF, 0x02, 'a', 0x00, 'b'}}) {
    auto failure = FailureOf([&] {
      LoadFromMemory(bytes, [](CArchive& ar) {
        CString text;
        ar >> text;
      });
    });
    EXPECT_EQ(failure.cause, CArchiveException::endOfFile);
    EXPECT_NE(failure.detail.find("offset 0"), std::string::npos) << failure.detail;
  }
}

TEST(ArchivedCounts, TakeSixteenOrThirtyTwoBits) {
  struct {
    std::uint64_t count;
    Bytes bytes;
  } cases[] = {{0, {0x00, 0x00}},
               {0xFFFE, {0xFE, 0xFF}},
               {0xFFFF, {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00}},
               {0x12345678, {0xFF, 0xFF, 0x78, 0x56, 0x34, 0x12}}};
  for (const auto& c : cases) {
    EXPECT_EQ(StoreToMemory([&](CArchive& ar) { ar.WriteCount(c.count); }), c.bytes) << c.count;
    LoadFromMemory(c.bytes, [&](CArchive& ar) { EXPECT_EQ(ar.ReadCount(), c.count); });
  }
}

TEST(ArchivedObjects, FirstObjectOfAClassCarriesTheClassRecord) {
  CTestItem item(0x11223344);
  Bytes bytes = StoreToMemory([&](CArchive& ar) { ar << &item; });
  EXPECT_EQ(bytes, Concat({kItemClassRecord, {0x44, 0x33, 0x22, 0x11}}));
  LoadFromMemory(bytes, [](CArchive& ar) {
    CTestItem* back = nullptr;
    ar >> back;
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->m_value, 0x11223344u);
    delete back;
  });
}

TEST(ArchivedObjects, SecondObjectRefersToTheClassAndTheSameObjectIsWrittenOnce) {
  CTestItem first(1), second(2);
  Bytes bytes = StoreToMemory([&](CArchive& ar) { ar << &first << &second << &first << static_cast<CObject*>(nullptr); });
  // class 1, first 2, second 3: the second object names class 1, the repeat names object 2.
  EXPECT_EQ(bytes, Concat({kItemClassRecord, {0x01, 0, 0, 0}, {0x01, 0x80, 0x02, 0, 0, 0}, {0x02, 0x00}, {0x00, 0x00}}));
  LoadFromMemory(bytes, [](CArchive& ar) {
    CObject* a = ar.ReadObject(RUNTIME_CLASS(CTestItem));
    CObject* b = ar.ReadObject(RUNTIME_CLASS(CTestItem));
    CObject* again = ar.ReadObject(RUNTIME_CLASS(CTestItem));
    CObject* none = ar.ReadObject(RUNTIME_CLASS(CTestItem));
    EXPECT_EQ(static_cast<CTestItem*>(a)->m_value, 1u);
    EXPECT_EQ(static_cast<CTestItem*>(b)->m_value, 2u);
    EXPECT_EQ(again, a);
    EXPECT_EQ(none, nullptr);
    delete a;
    delete b;
  });
}

TEST(ArchivedObjects, ReaderTellsNewObjectsFromReferences) {
  CTestItem item(1);
  Bytes bytes = StoreToMemory([&](CArchive& ar) { ar << &item << &item << static_cast<CObject*>(nullptr); });
  LoadFromMemory(bytes, [](CArchive& ar) {
    bool created = false;
    std::unique_ptr<CObject> first(ar.ReadObject(nullptr, &created));
    EXPECT_TRUE(created);
    EXPECT_EQ(ar.ReadObject(nullptr, &created), first.get());
    EXPECT_FALSE(created);
    created = true;
    EXPECT_EQ(ar.ReadObject(nullptr, &created), nullptr);
    EXPECT_FALSE(created);
  });
}

TEST(ArchivedObjects, ClassesAndObjectsShareOneCounter) {
  // An owner with two items: its class 1, the owner 2, the item class 3, the first item 4;
  // the second item is introduced by 0x8003.
  CTestOwner owner;
  owner.m_items.AddTail(new CTestItem(7));
  owner.m_items.AddTail(new CTestItem(8));
  Bytes bytes = StoreToMemory([&](CArchive& ar) { ar << &owner; });
  EXPECT_EQ(bytes, Concat({{0xFF, 0xFF, 0x00, 0x00, 0x0A, 0x00}, Text("CTestOwner"), {0x02, 0x00}, kItemClassRecord,
                           {0x07, 0, 0, 0}, {0x03, 0x80, 0x08, 0, 0, 0}}));
  LoadFromMemory(bytes, [](CArchive& ar) {
    std::unique_ptr<CObject> back(ar.ReadObject(RUNTIME_CLASS(CTestOwner)));
    auto* loaded = static_cast<CTestOwner*>(back.get());
    ASSERT_EQ(loaded->m_items.GetCount(), 2);
    EXPECT_EQ(static_cast<CTestItem*>(loaded->m_items.GetHead())->m_value, 7u);
    EXPECT_EQ(static_cast<CTestItem*>(loaded->m_items.GetTail())->m_value, 8u);
  });
}

TEST(ArchivedObjects, IndexesAbove0x7FFETakeTheBigForm) {
  // The item class takes index 1; item k takes k + 1, so item 0x7FFE takes 0x7FFF.
  constexpr int kItems = 0x7FFE;
  std::vector<std::unique_ptr<CTestItem>> items;
  for (int i = 0; i < kItems; ++i) items.push_back(std::make_unique<CTestItem>(static_cast<DWORD>(i)));
  CTestVersioned late;
  CTestVersioned later;
  Bytes bytes = StoreToMemory([&](CArchive& ar) {
    for (auto& item : items) ar << item.get();
    ar << items[kItems - 2].get() << items[kItems - 1].get() << &late << &later;
  });
  std::size_t tail = kItemClassRecord.size() + 4 + static_cast<std::size_t>(kItems - 1) * 6;
  ASSERT_GT(bytes.size(), tail);
  Bytes expectedTail = Concat({{0xFE, 0x7F},                           // object 0x7FFE: still 16 bits
                               {0xFF, 0x7F, 0xFF, 0x7F, 0x00, 0x00},   // object 0x7FFF: 0x7FFF, then 32 bits
                               {0xFF, 0xFF, 0x02, 0x00, 0x0E, 0x00}, Text("CTestVersioned"), {0x00, 0x00},
                               // class 0x8000, object 0x8001; the class reference in the big form
                               {0xFF, 0x7F, 0x00, 0x80, 0x00, 0x80}, {0x00, 0x00}});
  EXPECT_EQ(Bytes(bytes.begin() + static_cast<long>(tail), bytes.end()), expectedTail);
  LoadFromMemory(bytes, [&](CArchive& ar) {
    std::vector<std::unique_ptr<CObject>> back;
    for (int i = 0; i < kItems; ++i) back.emplace_back(ar.ReadObject(RUNTIME_CLASS(CTestItem)));
    EXPECT_EQ(ar.ReadObject(nullptr), back[kItems - 2].get());
    EXPECT_EQ(ar.ReadObject(nullptr), back[kItems - 1].get());
    std::unique_ptr<CObject> v1(ar.ReadObject(RUNTIME_CLASS(CTestVersioned)));
    std::unique_ptr<CObject> v2(ar.ReadObject(RUNTIME_CLASS(CTestVersioned)));
    EXPECT_EQ(static_cast<CTestVersioned*>(v2.get())->m_schema, 2u);
    EXPECT_EQ(static_cast<CTestItem*>(back[kItems - 1].get())->m_value, static_cast<DWORD>(kItems - 1));
  });
}

TEST(ArchivedObjects, StreamThatEndsEarlyGivesEndOfFileAtEveryOffset) {
  CTestItem first(1), second(2);
  Bytes bytes = StoreToMemory([&](CArchive& ar) { ar << &first << &second; });
  for (std::size_t size = 0; size < bytes.size(); ++size) {
    Bytes cut(bytes.begin(), bytes.begin() + static_cast<long>(size));
    auto failure = FailureOf([&] {
      LoadFromMemory(cut, [](CArchive& ar) {
        std::unique_ptr<CObject> a(ar.ReadObject(nullptr));
        std::unique_ptr<CObject> b(ar.ReadObject(nullptr));
      });
    });
    EXPECT_EQ(failure.cause, CArchiveException::endOfFile) << "cut at " << size;
  }
}

TEST(ArchivedObjects, MalformedTagsAreRefused) {
  struct {
    const char* what;
    Bytes bytes;
    int cause;
    const char* detail;
  } cases[] = {
      {"unknown class", Concat({{0xFF, 0xFF, 0x01, 0x00, 0x05, 0x00}, Text("CNope"), {0, 0, 0, 0}}),
       CArchiveException::badClass, "offset 0: class \"CNope\" is not registered"},
      {"class index out of range", {0x05, 0x80, 0, 0, 0, 0}, CArchiveException::badIndex, "offset 0"},
      {"class index 0", {0x00, 0x80}, CArchiveException::badIndex, "offset 0"},
      {"object index out of range", {0x07, 0x00}, CArchiveException::badIndex, "offset 0"},
      {"big class index out of range", {0xFF, 0x7F, 0x09, 0x00, 0x00, 0x80}, CArchiveException::badIndex, "offset 0"},
      {"class reference to an object", Concat({kItemClassRecord, {1, 0, 0, 0}, {0x02, 0x80}}),
       CArchiveException::badIndex, "offset 19"},
      {"object reference to a class", Concat({kItemClassRecord, {1, 0, 0, 0}, {0x01, 0x00}}),
       CArchiveException::badIndex, "offset 19"},
      {"fixed schema differs", Concat({{0xFF, 0xFF, 0x02, 0x00, 0x09, 0x00}, Text("CTestItem"), {0, 0, 0, 0}}),
       CArchiveException::badSchema, "offset 0"},
      {"class name too long", Concat({{0xFF, 0xFF, 0x01, 0x00, 0x41, 0x00}, Bytes(65, 'A')}),
       CArchiveException::badClass, "offset 2: a class name of 65 characters"},
  };
  for (const auto& c : cases) {
    auto failure = FailureOf([&] {
      LoadFromMemory(c.bytes, [](CArchive& ar) {
        std::unique_ptr<CObject> a(ar.ReadObject(nullptr));
        std::unique_ptr<CObject> b(ar.ReadObject(nullptr));
      });
    });
    EXPECT_EQ(failure.cause, c.cause) << c.what;
    EXPECT_NE(failure.detail.find(c.detail), std::string::npos) << c.what << ": " << failure.detail;
  }
}

TEST(ArchivedObjects, RequiredClassIsEnforced) {
  CTestItem item(1);
  Bytes bytes = StoreToMemory([&](CArchive& ar) { ar << &item << &item; });
  auto failure = FailureOf([&] {
    LoadFromMemory(bytes, [](CArchive& ar) { ar.ReadObject(RUNTIME_CLASS(CTestOwner)); });
  });
  EXPECT_EQ(failure.cause, CArchiveException::badClass);
  EXPECT_NE(failure.detail.find("\"CTestItem\" where \"CTestOwner\""), std::string::npos) << failure.detail;
  // A back-reference is checked as well.
  failure = FailureOf([&] {
    LoadFromMemory(bytes, [](CArchive& ar) {
      std::unique_ptr<CObject> first(ar.ReadObject(RUNTIME_CLASS(CTestItem)));
      ar.ReadObject(RUNTIME_CLASS(CTestOwner));
    });
  });
  EXPECT_EQ(failure.cause, CArchiveException::badClass);
}

TEST(ArchivedObjects, HugeListCountInAShortStreamFailsAtOnce) {
  Bytes bytes = Concat({{0xFF, 0xFF, 0x00, 0x00, 0x0A, 0x00}, Text("CTestOwner"), {0xFF, 0xFF, 0xFE, 0xFF, 0xFF, 0x7F}});
  auto failure = FailureOf([&] { LoadFromMemory(bytes, [](CArchive& ar) { delete ar.ReadObject(nullptr); }); });
  EXPECT_EQ(failure.cause, CArchiveException::endOfFile);
  EXPECT_NE(failure.detail.find("offset 16"), std::string::npos) << failure.detail;
}

TEST(ObjectSchema, VersionableClassesHandTheStoredSchemaToSerialize) {
  // Stored with schema 5, registered with 2: the versionable mark lets it through.
  Bytes bytes = Concat({{0xFF, 0xFF, 0x05, 0x00, 0x0E, 0x00}, Text("CTestVersioned"), {0x34, 0x12}});
  LoadFromMemory(bytes, [](CArchive& ar) {
    std::unique_ptr<CObject> back(ar.ReadObject(nullptr));
    auto* versioned = static_cast<CTestVersioned*>(back.get());
    EXPECT_EQ(versioned->m_schema, 5u);
    EXPECT_EQ(versioned->m_schemaAgain, static_cast<UINT>(-1));  // reported once
    EXPECT_EQ(versioned->m_value, 0x1234);
    EXPECT_EQ(ar.GetObjectSchema(), static_cast<UINT>(-1));
  });
}

TEST(ObjectSchema, NoSchemaIsPendingWhenSerializeIsCalledDirectly) {
  LoadFromMemory({0x34, 0x12}, [](CArchive& ar) {
    CTestVersioned versioned;
    versioned.Serialize(ar);
    EXPECT_EQ(static_cast<int>(versioned.m_schema), -1);
  });
}

TEST(ObjectSchema, SerializeClassWritesAndReadsTheClassAlone) {
  CTestVersioned a, b;
  a.m_value = 1;
  b.m_value = 2;
  Bytes bytes = StoreToMemory([&](CArchive& ar) {
    for (CTestVersioned* v : {&a, &b}) {
      ar.SerializeClass(RUNTIME_CLASS(CTestVersioned));
      v->Serialize(ar);
    }
  });
  // The class record, then a reference to it: no object takes an index of its own.
  EXPECT_EQ(bytes, Concat({{0xFF, 0xFF, 0x02, 0x00, 0x0E, 0x00}, Text("CTestVersioned"), {0x01, 0x00}, {0x01, 0x80},
                           {0x02, 0x00}}));
  LoadFromMemory(bytes, [](CArchive& ar) {
    for (WORD expected : {1, 2}) {
      CTestVersioned v;
      ar.SerializeClass(RUNTIME_CLASS(CTestVersioned));
      v.Serialize(ar);
      EXPECT_EQ(v.m_schema, 2u);
      EXPECT_EQ(v.m_value, expected);
    }
  });
  auto failure = FailureOf([&] {
    LoadFromMemory(bytes, [](CArchive& ar) { ar.SerializeClass(RUNTIME_CLASS(CTestItem)); });
  });
  EXPECT_EQ(failure.cause, CArchiveException::badClass);
}

TEST(RuntimeClassRecord, StoresAndLoadsSchemaAndName) {
  Bytes bytes = StoreToMemory([](CArchive& ar) { RUNTIME_CLASS(CTestVersioned)->Store(ar); });
  EXPECT_EQ(bytes, Concat({{0x02, 0x00, 0x0E, 0x00}, Text("CTestVersioned")}));
  LoadFromMemory(bytes, [](CArchive& ar) {
    UINT schema = 0;
    EXPECT_EQ(CRuntimeClass::Load(ar, &schema), RUNTIME_CLASS(CTestVersioned));
    EXPECT_EQ(schema, 2u);
  });
  LoadFromMemory(Concat({{0x00, 0x00, 0x03, 0x00}, Text("CXy")}), [](CArchive& ar) {
    UINT schema = 9;
    EXPECT_EQ(CRuntimeClass::Load(ar, &schema), nullptr);
    EXPECT_EQ(schema, 0u);
  });
}

TEST(ArchivedArrays, DefaultElementsAreRawBytesAfterTheCount) {
  CArray<DWORD, DWORD> values;
  values.Add(1);
  values.Add(0x0A0B0C0D);
  Bytes bytes = StoreToMemory([&](CArchive& ar) { values.Serialize(ar); });
  EXPECT_EQ(bytes, (Bytes{0x02, 0x00, 0x01, 0, 0, 0, 0x0D, 0x0C, 0x0B, 0x0A}));
  LoadFromMemory(bytes, [](CArchive& ar) {
    CArray<DWORD, DWORD> back;
    back.Serialize(ar);
    ASSERT_EQ(back.GetSize(), 2);
    EXPECT_EQ(back[1], 0x0A0B0C0Du);
  });
  for (const Bytes& lie : {Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 1, 2}, Bytes{0x03, 0x00, 1, 0, 0, 0}}) {
    auto failure = FailureOf([&] {
      LoadFromMemory(lie, [](CArchive& ar) {
        CArray<DWORD, DWORD> back;
        back.Serialize(ar);
      });
    });
    EXPECT_EQ(failure.cause, CArchiveException::endOfFile);
  }
}

TEST(ArchiveFiles, RoundTripAndNameTheFileInFailures) {
  const evtkit::test::TempFolder folder;
  const std::string file_name = (folder / "items.archive").string();
  const char* const path = file_name.c_str();
  {
    CFile file(path, CFile::modeCreate | CFile::modeWrite);
    CArchive ar(&file, CArchive::store);
    CTestItem item(5);
    ar << &item << CString("text");
    ar.Close();
    file.Close();
  }
  {
    CFile file(path, CFile::modeRead);
    EXPECT_EQ(file.GetLength(), kItemClassRecord.size() + 4 + 5);
    CArchive ar(&file, CArchive::load);
    std::unique_ptr<CObject> back(ar.ReadObject(RUNTIME_CLASS(CTestItem)));
    CString text;
    ar >> text;
    EXPECT_EQ(text, "text");
    auto failure = FailureOf([&] {
      WORD w;
      ar >> w;
    });
    EXPECT_EQ(failure.cause, CArchiveException::endOfFile);
    EXPECT_EQ(failure.fileName, path);
    EXPECT_NE(failure.detail.find("offset 24"), std::string::npos) << failure.detail;
  }
  try {
    CFile missing("/nonexistent/evtkit/archive", CFile::modeRead);
    ADD_FAILURE() << "opened a missing file";
  } catch (CFileException* e) {
    EXPECT_EQ(e->m_cause, CFileException::fileNotFound);
    EXPECT_NE(e->GetErrorMessage().str().find("/nonexistent/evtkit/archive"), std::string::npos);
    e->Delete();
  }
}

}  // namespace
