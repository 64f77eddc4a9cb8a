#include <set>

#include "classlib/carchive.h"
#include "classlib/containers/coblist.h"
#include "readers/readers.h"

// Classes of the reader's own, so that the archive's object reader has bodies to create and
// read: a fixed schema, a versionable one, and an owner of a list of objects.
namespace {

std::set<CObject*>& LiveObjects() {
  static std::set<CObject*> live;
  return live;
}

// Lists of owners nest; deeper than this the input is refused, as a body that recursed
// without end would be a fault of the body, not of the archive.
int g_nesting = 0;
constexpr int kMaxNesting = 32;

}  // namespace

// The base of the reader's classes: every object of them that is alive is known, so that an
// input whose references make a list hold an object twice, or hold its own owner, still frees
// each object once. The object reader is asked for this class alone: the library's own
// classes are read by the source archive target.
class CFuzzObject : public CObject {
  EVTKIT_DECLARE_SERIAL(CFuzzObject)
 public:
  CFuzzObject() { LiveObjects().insert(this); }
  ~CFuzzObject() override { LiveObjects().erase(this); }
  void Serialize(CArchive&) override {}
};
EVTKIT_IMPLEMENT_SERIAL(CFuzzObject, CObject, 0)

namespace {
// An archived list of objects (the form of CObList's), each of the reader's classes.
void ReadFuzzList(CArchive& ar, CObList& list) {
  const std::uint64_t count = ar.ReadCount();
  if (count > ar.GetBytesRemaining() / 2) AfxThrowArchiveException(CArchiveException::endOfFile);
  for (std::uint64_t i = 0; i < count; ++i) list.AddTail(ar.ReadObject(RUNTIME_CLASS(CFuzzObject)));
}
}  // namespace

class CFuzzItem : public CFuzzObject {
  EVTKIT_DECLARE_SERIAL(CFuzzItem)
 public:
  void Serialize(CArchive& ar) override { ar >> m_value >> m_text; }
  DWORD m_value = 0;
  CString m_text;
};
EVTKIT_IMPLEMENT_SERIAL(CFuzzItem, CFuzzObject, 1)

class CFuzzVersioned : public CFuzzObject {
  EVTKIT_DECLARE_SERIAL(CFuzzVersioned)
 public:
  void Serialize(CArchive& ar) override {
    const int schema = static_cast<int>(ar.GetObjectSchema());
    if (schema > 2) AfxThrowArchiveException(CArchiveException::badSchema);
    ar >> m_value;
  }
  WORD m_value = 0;
};
EVTKIT_IMPLEMENT_SERIAL(CFuzzVersioned, CFuzzObject, VERSIONABLE_SCHEMA | 2)

class CFuzzOwner : public CFuzzObject {
  EVTKIT_DECLARE_SERIAL(CFuzzOwner)
 public:
  void Serialize(CArchive& ar) override {
    if (g_nesting >= kMaxNesting) AfxThrowArchiveException(CArchiveException::generic);
    ++g_nesting;
    try {
      ar >> m_name;
      ReadFuzzList(ar, m_items);
    } catch (...) {
      --g_nesting;
      throw;
    }
    --g_nesting;
  }
  CString m_name;
  CObList m_items;  // not owned: LiveObjects frees them
};
EVTKIT_IMPLEMENT_SERIAL(CFuzzOwner, CFuzzObject, 0)

namespace evtkit::fuzz {

void ReadArchive(Input bytes) {
  CMemFile file(bytes.data(), static_cast<UINT>(bytes.size()));
  try {
    CArchive ar(&file, CArchive::load);
    // Each step begins with a byte that says what the host reads next.
    while (ar.GetBytesRemaining() > 0) {
      BYTE step = 0;
      ar >> step;
      switch (step % 8) {
        case 0: (void)ar.ReadObject(RUNTIME_CLASS(CFuzzObject)); break;
        case 1: (void)ar.ReadObject(RUNTIME_CLASS(CFuzzItem)); break;
        case 2: {
          CString text;
          ar >> text;
          break;
        }
        case 3: (void)ar.ReadCount(); break;
        case 4: {
          UINT schema = 0;
          DWORD tag = 0;
          (void)ar.ReadClass(nullptr, &schema, &tag);
          break;
        }
        case 5: {
          ar.SerializeClass(RUNTIME_CLASS(CFuzzVersioned));
          CFuzzVersioned versioned;
          versioned.Serialize(ar);
          break;
        }
        case 6: {
          CObList list;
          ReadFuzzList(ar, list);
          break;
        }
        case 7: {
          CArray<WORD, WORD> words;
          words.Serialize(ar);
          break;
        }
      }
    }
  } catch (CArchiveException* e) {
    e->Delete();
  } catch (CMemoryException* e) {
    e->Delete();
  }
  g_nesting = 0;
  while (!LiveObjects().empty()) delete *LiveObjects().begin();
}

}  // namespace evtkit::fuzz
