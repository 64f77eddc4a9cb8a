// The archive form of a source. The class is registered under "CEvtSrc", schema 1,
// versionable.
#include "platform/classlib/carchive.h"
#include "sources/evt_src.h"

EVTKIT_IMPLEMENT_SERIAL(CEvtSrc, CObject, 1 | VERSIONABLE_SCHEMA)

void CEvtSrc::Serialize(CArchive&) {
  // Placeholder until the source's archive body lands with the archive commands.
  AfxThrowArchiveException(CArchiveException::generic, nullptr, "the source's archive form is not available yet");
}
