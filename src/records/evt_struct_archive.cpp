// The archive form of a record. The class is registered under "CEvtStruct", schema 0,
// versionable.
#include "platform/classlib/carchive.h"
#include "records/evt_struct.h"

EVTKIT_IMPLEMENT_SERIAL(CEvtStruct, CObject, 0 | VERSIONABLE_SCHEMA)

void CEvtStruct::Serialize(CArchive&) {
  // Placeholder until the record's archive body lands with the archive commands.
  AfxThrowArchiveException(CArchiveException::generic, nullptr, "the record's archive form is not available yet");
}
