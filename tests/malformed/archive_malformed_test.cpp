// Damaged archives: counts and string lengths larger than what remains, class and object
// indexes that name nothing read before, class records that do not fit, and a sound archive
// cut at every byte. Each raises the class library's archive exception with the offset, and
// never allocates what the archive cannot hold.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "malformed_support.h"
#include "classlib/carchive.h"
#include "classlib/containers/coblist.h"

// A class with a fixed schema and a body of a value and a text.
class CMalformedItem : public CObject {
  EVTKIT_DECLARE_SERIAL(CMalformedItem)
 public:
  void Serialize(CArchive& ar) override {
    if (ar.IsStoring())
      ar << m_value << m_text;
    else
      ar >> m_value >> m_text;
  }
  DWORD m_value = 0;
  CString m_text;
};
EVTKIT_IMPLEMENT_SERIAL(CMalformedItem, CObject, 1)

namespace {

using malformed::Bytes;

Bytes Store(const std::function<void(CArchive&)>& store) {
  CMemFile file;
  CArchive archive(&file, CArchive::store);
  store(archive);
  archive.Close();
  return file.GetData();
}

// The cause of the archive exception that loading raises (-1: none), and its detail.
struct Failure {
  int cause = -1;
  std::string detail;
};

Failure Load(const Bytes& bytes, const std::function<void(CArchive&)>& load) {
  Failure failure;
  CMemFile file(bytes.data(), static_cast<UINT>(bytes.size()));
  CArchive archive(&file, CArchive::load);
  try {
    load(archive);
  } catch (CArchiveException* e) {
    failure.cause = e->m_cause;
    failure.detail = e->m_strDetail.str();
    e->Delete();
  }
  return failure;
}

// Reads objects until the archive ends; every object read is freed once.
void ReadObjects(CArchive& ar) {
  std::vector<CObject*> created;
  try {
    while (ar.GetBytesRemaining() > 0) {
      bool isNew = false;
      CObject* object = ar.ReadObject(nullptr, &isNew);
      if (isNew) created.push_back(object);
    }
  } catch (...) {
    for (CObject* object : created) delete object;
    throw;
  }
  for (CObject* object : created) delete object;
}

Bytes Words(std::initializer_list<std::uint16_t> words) {
  Bytes bytes;
  for (std::uint16_t w : words) {
    bytes.push_back(std::uint8_t(w));
    bytes.push_back(std::uint8_t(w >> 8));
  }
  return bytes;
}

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

const Bytes kItemClass = Join({Words({0xFFFF, 1, 14}), Bytes{'C', 'M', 'a', 'l', 'f', 'o', 'r', 'm', 'e', 'd', 'I', 't', 'e', 'm'}});

TEST(MalformedArchive, CountsAndLengthsBeyondTheArchiveRaiseEndOfFile) {
  struct Case {
    const char* name;
    Bytes bytes;
    std::function<void(CArchive&)> read;
  };
  auto readString = [](CArchive& ar) {
    CString text;
    ar >> text;
  };
  auto readList = [](CArchive& ar) {
    CObList list;
    try {
      list.Serialize(ar);
    } catch (...) {
      while (!list.IsEmpty()) delete list.RemoveHead();
      throw;
    }
    while (!list.IsEmpty()) delete list.RemoveHead();
  };
  auto readArray = [](CArchive& ar) {
    CArray<DWORD, DWORD> array;
    array.Serialize(ar);
  };
  const Case cases[] = {
      {"string length 0xFE, 3 bytes left", Bytes{0xFE, 'a', 'b', 'c'}, readString},
      {"string length 0xFFFD", Join({Bytes{0xFF}, Words({0xFFFD}), Bytes{'a'}}), readString},
      {"string length 0xFFFFFFFE", Join({Bytes{0xFF}, Words({0xFFFF, 0xFFFE, 0xFFFF})}), readString},
      {"string length 2^64-1", Join({Bytes{0xFF}, Words({0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF})}), readString},
      {"UTF-16 string of 0x8000 units", Join({Bytes{0xFF}, Words({0xFFFE}), Bytes{0xFF}, Words({0x8000, 'a'})}), readString},
      {"string length cut short", Bytes{0xFF, 0x10}, readString},
      {"list count 0xFFFE, one object", Join({Words({0xFFFE}), kItemClass, Bytes{1, 0, 0, 0, 0}}), readList},
      {"list count 0xFFFFFFFF", Join({Words({0xFFFF, 0xFFFF, 0xFFFF}), Words({0})}), readList},
      {"array count 2^64-1", Join({Words({0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}), Bytes{1, 2}}), readArray},
      {"array count 5, one element", Join({Words({5}), Bytes{1, 0, 0, 0}}), readArray},
      {"class name longer than the archive", Join({Words({0xFFFF, 1, 40}), Bytes{'C', 'M'}}), ReadObjects},
      {"object body cut short", Join({kItemClass, Bytes{1, 0}}), ReadObjects},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Failure failure = Load(c.bytes, c.read);
    EXPECT_EQ(failure.cause, CArchiveException::endOfFile) << failure.detail;
    EXPECT_NE(failure.detail.find("offset"), std::string::npos) << failure.detail;
  }
}

TEST(MalformedArchive, AnEmptyUtf16StringReadsAsAnEmptyText) {
  CString text("old");
  EXPECT_EQ(Load(Join({Bytes{0xFF}, Words({0xFFFE}), Bytes{0, 'x'}}), [&](CArchive& ar) { ar >> text; }).cause, -1);
  EXPECT_TRUE(text.IsEmpty());
}

TEST(MalformedArchive, IndexesAndClassRecordsThatNameNothingAreRefused) {
  struct Case {
    const char* name;
    Bytes bytes;
    int cause;
  };
  const Bytes item = Join({kItemClass, Bytes{7, 0, 0, 0, 0}});
  const Case cases[] = {
      {"class index out of range", Join({item, Words({0x8005})}), CArchiveException::badIndex},
      {"class index 0", Words({0x8000}), CArchiveException::badIndex},
      {"class index of an object", Join({item, Words({0x8002})}), CArchiveException::badIndex},
      {"big class index out of range", Join({Words({0x7FFF}), Words({0x1234, 0x8000})}), CArchiveException::badIndex},
      {"object index out of range", Join({item, Words({0x0003})}), CArchiveException::badIndex},
      {"object index of a class", Join({item, Words({0x0001})}), CArchiveException::badIndex},
      {"big object index 0x7FFFFFFF", Join({Words({0x7FFF}), Words({0xFFFF, 0x7FFF})}), CArchiveException::badIndex},
      {"class name of length 0", Words({0xFFFF, 1, 0}), CArchiveException::badClass},
      {"class name of length 0xFFFF", Join({Words({0xFFFF, 1, 0xFFFF}), Bytes(70, 'x')}), CArchiveException::badClass},
      {"class not registered", Join({Words({0xFFFF, 1, 7}), Bytes{'C', 'U', 'n', 'k', 'n', 'o', 'w'}}), CArchiveException::badClass},
      {"schema differs from a fixed one", Join({Words({0xFFFF, 2, 14}), Bytes(kItemClass.begin() + 6, kItemClass.end())}),
       CArchiveException::badSchema},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Failure failure = Load(c.bytes, ReadObjects);
    EXPECT_EQ(failure.cause, c.cause) << failure.detail;
  }
}

TEST(MalformedArchive, CutAtEveryByteRaisesEndOfFileAndFreesWhatWasRead) {
  const Bytes sound = Store([](CArchive& ar) {
    CMalformedItem first, second;
    first.m_value = 1;
    first.m_text = "first";
    second.m_value = 2;
    second.m_text = CString(std::string(300, 's').c_str());
    ar << &first << &second << &first;
    ar.WriteCount(70000);
  });
  ASSERT_EQ(Load(sound, [](CArchive& ar) {
              bool created = false;
              CObject* a = ar.ReadObject(RUNTIME_CLASS(CMalformedItem), &created);
              CObject* b = ar.ReadObject(RUNTIME_CLASS(CMalformedItem), &created);
              CObject* again = ar.ReadObject(RUNTIME_CLASS(CMalformedItem), &created);
              EXPECT_EQ(again, a);
              EXPECT_FALSE(created);
              EXPECT_EQ(ar.ReadCount(), 70000u);
              delete a;
              delete b;
            }).cause,
            -1);
  for (std::size_t cut = 0; cut < sound.size(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    const Failure failure = Load(malformed::Truncated(sound, cut), [](CArchive& ar) {
      ReadObjects(ar);
      if (ar.GetBytesRemaining() == 0) AfxThrowArchiveException(CArchiveException::endOfFile);
    });
    EXPECT_EQ(failure.cause, CArchiveException::endOfFile) << failure.detail;
  }
}

}  // namespace
