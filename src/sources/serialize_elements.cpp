#include "sources/serialize_elements.h"

#include "classlib/carchive.h"

void SerializeElements(CArchive& archive, CEvtSrc* sources, int count) {
  for (int i = 0; i < count; ++i) {
    // Loading: the stored class must be CEvtSrc; its stored schema is the one the body asks for.
    archive.SerializeClass(RUNTIME_CLASS(CEvtSrc));
    sources[i].Serialize(archive);
  }
}
