#include <cstring>
#include <memory>
#include <vector>

#include "classlib/carchive.h"
#include "records/evt_struct.h"
#include "readers/readers.h"
#include "sources/evt_src.h"
#include "sources/serialize_elements.h"

namespace evtkit::fuzz {
namespace {

// What a host does with a source read from an archive: walks its records oldest first and
// reads each one's fields and texts; then stores the source again, and the stored form must
// read back to as many records.
void UseSource(CEvtSrc& source) {
  (void)std::strlen(source.GetEventSourceName().GetString());
  POSITION position = nullptr;
  std::uint32_t records = 0;
  if (source.GetOldestEventPosition(position)) {
    CEvtStruct* record = nullptr;
    while (position && source.GetEvent(record, position)) {
      ++records;
      if (!record) continue;  // a null entry, as the archive's null object stands for one
      (void)record->GetRecordNumber();
      (void)std::strlen(record->GetSourceName());
      (void)std::strlen(record->GetComputerName());
      (void)std::strlen(record->GetTranslation());
      (void)std::strlen(record->GetUserString());
      const unsigned char* data = record->GetData();
      if (data && record->GetDataLength() > 0) (void)data[record->GetDataLength() - 1];
    }
  }
  if (records != source.GetEventListSize()) Broken("the walk and the list size differ");
  // Copies hold as many entries, null ones included.
  const CEvtSrc copy(source);
  if (copy.GetEventListSize() != source.GetEventListSize()) Broken("a copy holds other records");
  CMemFile stored;
  {
    CArchive ar(&stored, CArchive::store);
    source.Serialize(ar);
    ar.Close();
  }
  const std::vector<BYTE> bytes = stored.GetData();
  CMemFile file(bytes.data(), static_cast<UINT>(bytes.size()));
  CArchive ar(&file, CArchive::load);
  CEvtSrc again;
  again.Serialize(ar);
  if (again.GetEventListSize() != source.GetEventListSize()) Broken("a stored source reads back to other records");
}

}  // namespace

void ReadSourceArchive(Input bytes) {
  if (bytes.empty()) return;
  const std::uint8_t mode = bytes[0];
  bytes = bytes.subspan(1);
  CMemFile file(bytes.data(), static_cast<UINT>(bytes.size()));
  try {
    CArchive ar(&file, CArchive::load);
    switch (mode % 3) {
      case 0: {  // a source as an object, with its class record
        std::unique_ptr<CObject> object(ar.ReadObject(RUNTIME_CLASS(CEvtSrc)));
        if (object) UseSource(static_cast<CEvtSrc&>(*object));
        break;
      }
      case 1: {  // a source's body read directly
        CEvtSrc source;
        source.Serialize(ar);
        UseSource(source);
        break;
      }
      case 2: {  // an array of sources
        std::vector<CEvtSrc> sources(mode / 3 % 4 + 1);
        SerializeElements(ar, sources.data(), static_cast<int>(sources.size()));
        for (CEvtSrc& source : sources) UseSource(source);
        break;
      }
    }
  } catch (CArchiveException* e) {
    e->Delete();
  } catch (CMemoryException* e) {
    e->Delete();
  }
}

}  // namespace evtkit::fuzz
