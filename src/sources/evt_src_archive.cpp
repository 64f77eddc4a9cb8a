// The archive form of a source: the event log size (32 bits), the custom-log flag (16 bits),
// the event source name, the server name and the log's name as archived strings, then the
// event list: its count and each record as an object of class CEvtStruct, oldest first.
#include <string>
#include <unordered_set>

#include "classlib/carchive.h"
#include "sources/evt_src.h"

EVTKIT_IMPLEMENT_SERIAL(CEvtSrc, CObject, VERSIONABLE_SCHEMA | 1)

namespace {
constexpr int kSourceSchema = 1;
// The smallest archived entry: the null object's 2-byte tag (a record takes at least a 2-byte
// class reference and two 32-bit fields).
constexpr std::uint64_t kSmallestArchivedRecord = 2;
}  // namespace

void CEvtSrc::Serialize(CArchive& archive) {
  if (archive.IsStoring()) {
    archive << static_cast<std::uint32_t>(m_EventLogSize);
    archive << static_cast<std::uint16_t>(m_CustomLog == 1 ? 1 : 0);
    archive << m_EventSourceName << m_ServerName << m_SourceName;
    m_pEventList->Serialize(archive);
    return;
  }

  const std::uint64_t bodyOffset = archive.GetOffset();
  const int schema = static_cast<int>(archive.GetObjectSchema());
  if (schema > kSourceSchema)
    archive.ThrowUnnamedAt(CArchiveException::badSchema, bodyOffset,
                           "a CEvtSrc stored with schema " + std::to_string(schema) + ", newer than " +
                               std::to_string(kSourceSchema));

  std::uint32_t eventLogSize = 0;
  archive >> eventLogSize;
  m_EventLogSize = eventLogSize;

  const std::uint64_t flagOffset = archive.GetOffset();
  std::uint16_t customLog = 0;
  archive >> customLog;
  if (customLog > 1)
    archive.ThrowUnnamedAt(CArchiveException::badSchema, flagOffset,
                           "a custom-log value of " + std::to_string(customLog) + ", not 0 or 1");
  m_CustomLog = customLog;

  archive >> m_EventSourceName >> m_ServerName >> m_SourceName;

  // The stored records replace those the source held; the event log size stays as read.
  DeleteRecords();

  const std::uint64_t countOffset = archive.GetOffset();
  const std::uint64_t count = archive.ReadCount();
  const std::uint64_t remaining = archive.GetBytesRemaining();
  if (count > remaining / kSmallestArchivedRecord)
    archive.ThrowAt(CArchiveException::endOfFile, countOffset,
                    "an event list of " + std::to_string(count) + " records exceeds the " +
                        std::to_string(remaining) + " bytes that remain");
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint64_t offset = archive.GetOffset();
    bool created = false;
    // An element of another class is refused before it is created (badClass).
    CObject* element = archive.ReadObject(RUNTIME_CLASS(CEvtStruct), &created);
    // The null object stands for a null entry of the list, as the writer stores one.
    if (element && !created)
      archive.ThrowAt(CArchiveException::generic, offset,
                      "record " + std::to_string(i + 1) +
                          " of the event list refers to a record stored before; each record belongs to one list");
    m_pEventList->AddTail(element);
  }
}
