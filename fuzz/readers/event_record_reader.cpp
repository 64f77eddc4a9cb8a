#include <cstring>
#include <vector>

#include "classlib/cstring.h"
#include "machine/machine.h"
#include "records/evt_struct.h"
#include "rules/record_view.h"
#include "readers/readers.h"

namespace evtkit::fuzz {

void ReadEventRecord(Input bytes) {
  if (bytes.size() > 0xFFFFFFFFu) return;
  const auto length = static_cast<std::uint32_t>(bytes.size());
  // The rule modules' view takes any bytes.
  const rules::RecordView anyBytes(bytes.data(), length);
  if (anyBytes.IsValid()) {
    (void)anyBytes.SourceName().GetLength();
    (void)anyBytes.ComputerName().GetLength();
    for (const CString& text : anyBytes.Strings()) (void)text.GetLength();
    (void)anyBytes.String(0).GetLength();
    (void)anyBytes.Data().size();
    (void)anyBytes.SidText().GetLength();
  }
  // A record copy from outside (an archive's) reaches the record's accessors only when it is
  // well formed.
  CString problem;
  if (!CEvtStruct::IsWellFormedRecord(bytes.data(), length, &problem)) {
    if (problem.IsEmpty()) Broken("a refused record without a reason");
    return;
  }
  // Rendering and account lookups on the sample machine, as a host does.
  CEvtStruct record(reinterpret_cast<const EVENTLOGRECORD*>(bytes.data()), length);
  // Every text a host reads ends inside what it was handed.
  auto checkText = [&](const char* text, const char* what) {
    const auto* copy = reinterpret_cast<const char*>(record.GetEvent());
    if (text >= copy && text < copy + record.GetEventLength()) {
      if (!std::memchr(text, 0, static_cast<std::size_t>(copy + record.GetEventLength() - text))) Broken(what);
    } else {
      (void)std::strlen(text);
    }
  };
  checkText(record.GetSourceName(), "the source name runs past the record copy");
  checkText(record.GetComputerName(), "the computer name runs past the record copy");
  const unsigned char* data = record.GetData();
  if (data && record.GetDataLength() > 0) (void)data[record.GetDataLength() - 1];
  checkText(record.GetUserString(), "the account name");
  checkText(record.GetTranslation(), "the translation");
  const CEvtStruct copy(record);
  checkText(copy.GetComputerName(), "the copied computer name runs past the record copy");
  const rules::RecordView view(&record);
  for (const CString& text : view.Strings()) (void)text.GetLength();
}

}  // namespace evtkit::fuzz
