// The archive form of a record: the translation-present flag (32 bits), the translation text
// as an archived string when present, the record length L (32 bits) and the L bytes of the
// record copy. A stored record is checked before it is taken in, so that no accessor follows
// an offset or length that leaves it.
#include <cstring>
#include <memory>
#include <string>

#include "classlib/memory/allocation.h"
#include "classlib/carchive.h"
#include "records/evt_struct.h"

EVTKIT_IMPLEMENT_SERIAL(CEvtStruct, CObject, VERSIONABLE_SCHEMA | 0)

namespace {
constexpr int kRecordSchema = 0;

struct BlockFree {
  void operator()(unsigned char* block) const { evtkit::classlib::FreeRecordCopy(block); }
};
}  // namespace

void CEvtStruct::Serialize(CArchive& archive) {
  if (archive.IsStoring()) {
    if (m_pTranslation) {
      archive << static_cast<std::uint32_t>(1);
      archive << *m_pTranslation;
    } else {
      archive << static_cast<std::uint32_t>(0);
    }
    // A record without a record copy is stored with length 0.
    const std::uint32_t length = GetEventLength();
    archive << length;
    if (length) archive.Write(m_pRecord, length);
    return;
  }

  const std::uint64_t bodyOffset = archive.GetOffset();
  const int schema = static_cast<int>(archive.GetObjectSchema());
  if (schema > kRecordSchema)
    archive.ThrowUnnamedAt(CArchiveException::badSchema, bodyOffset,
                           "a CEvtStruct stored with schema " + std::to_string(schema) + ", newer than " +
                               std::to_string(kRecordSchema));

  std::uint32_t translationPresent = 0;
  archive >> translationPresent;
  if (translationPresent != 0) {
    CString text;
    archive >> text;
    if (!m_pTranslation) m_pTranslation = new CString;
    *m_pTranslation = text;
  }

  // The record copy is replaced whole; an account name derived from the old one goes with it.
  auto replaceRecordCopy = [this](unsigned char* copy) {
    evtkit::classlib::FreeRecordCopy(m_pRecord);
    m_pRecord = copy;
    delete m_pUser;
    m_pUser = nullptr;
  };
  const std::uint64_t lengthOffset = archive.GetOffset();
  std::uint32_t length = 0;
  archive >> length;
  if (length == 0) {
    // Read back as a record without a record copy.
    replaceRecordCopy(nullptr);
    return;
  }
  // Nothing is allocated for a length that the archive cannot hold.
  archive.RequireBytes(length, "a record copy");
  std::unique_ptr<unsigned char, BlockFree> copy(static_cast<unsigned char*>(evtkit::classlib::AllocateRecordCopy(length)));
  archive.ReadExactly(copy.get(), length, "a record copy");
  CString problem;
  if (!IsWellFormedRecord(copy.get(), length, &problem))
    archive.ThrowAt(CArchiveException::generic, lengthOffset,
                    "a stored record of " + std::to_string(length) + " bytes: " + problem.str());
  replaceRecordCopy(copy.release());
}

