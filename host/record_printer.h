#pragma once
// A printer of records in one output format. The read loop hands it each record as soon as it
// is read and rendered, with the record's context: where it came from and how times are
// written.
#include <cstdio>
#include <memory>
#include <string>

#include "formats/log_file.h"
#include "formats/recovered_record.h"
#include "host/time_writer.h"
#include "messages/record_message.h"
#include "records/evt_struct.h"
#include "win32/win32_types.h"

namespace evtkit::host {

enum class RecordFormat;

// Which file, machine and server a record came from. An empty field is not printed: a read
// names only what tells its records apart.
struct RecordOrigin {
  std::string logFile;  // the log file as given on the command line
  std::string machine;  // the machine folder, when several are read
  std::string server;   // the server named by --server
};

// Which origin fields a read names, for formats whose columns are fixed before the first
// record (CSV).
struct OriginColumns {
  bool logFile = false;
  bool machine = false;
  bool server = false;
  bool provenance = false;  // a read of recovered records: provenance, its file, offset, checksums
};

struct RecordContext {
  const RecordOrigin* origin = nullptr;
  std::string logName;  // the log's name (System, Security), where it is known: the ECS channel
  const TimeWriter* times = &TimeWriter::Utc();
  HANDLE log = nullptr;  // the open log the record was read from; null for an archive's
  // Where the record was found, in a read of recovered records (a live record's says kLive);
  // null in a read of live records only, whose output names no provenance.
  const evtkit::win32::RecoveredRecord* provenance = nullptr;
  // Where the record's message came from, where the reader rendered it (null: not known, as for
  // an archive's record, whose stored text says nothing of it).
  const messages::RecordMessageSource* messageSource = nullptr;
  // The open log is known to keep no whole events (an .evt log): the printer does not ask the
  // event-log service for one (a read on several threads saves every worker that call).
  bool logKeepsNoEvents = false;
  // The record's whole event, where the reader decoded it already (a read on several threads;
  // a null document: it could not be read again); null: the printer asks the event-log service.
  const evtkit::win32::LogRecordEvent* knownEvent = nullptr;
};

class RecordPrinter {
 public:
  virtual ~RecordPrinter() = default;
  // Before the first record (a CSV header) and after the last.
  virtual void Begin() {}
  virtual void End() {}
  virtual void Print(CEvtStruct& record, const RecordContext& context) = 0;
  // Whether the printer shows where a record's message came from (the reader then finds it out).
  virtual bool ShowsMessageSource() const { return false; }
};

// `columns`: the origin fields that the records of this output may carry.
std::unique_ptr<RecordPrinter> MakeRecordPrinter(RecordFormat format, std::FILE* out,
                                                 const OriginColumns& columns = {});

}  // namespace evtkit::host
