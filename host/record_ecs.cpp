// --format ecs: JSON lines in the Elastic Common Schema, with the winlog.* fields of a record
// read through the event-logging interface, so that the output can be indexed as it stands.
#include "host/record_fields.h"
#include "host/record_output.h"
#include "win32/advapi32/accounts.h"

namespace evtkit::host {
namespace {

// The schema version whose fields these are.
constexpr const char* kEcsVersion = "8.0.0";

// log.level: the event type in the words of the schema's Windows mapping; audit events are
// information, their success or failure is event.outcome. Null for a type no event has.
const char* LogLevel(std::uint16_t type) {
  switch (type) {
    case EVENTLOG_ERROR_TYPE: return "error";
    case EVENTLOG_WARNING_TYPE: return "warning";
    case EVENTLOG_SUCCESS:
    case EVENTLOG_INFORMATION_TYPE:
    case EVENTLOG_AUDIT_SUCCESS:
    case EVENTLOG_AUDIT_FAILURE: return "information";
    default: return nullptr;
  }
}

const char* AccountTypeName(SID_NAME_USE use) {
  switch (use) {
    case SidTypeUser: return "User";
    case SidTypeGroup: return "Group";
    case SidTypeDomain: return "Domain";
    case SidTypeAlias: return "Alias";
    case SidTypeWellKnownGroup: return "Well Known Group";
    case SidTypeDeletedAccount: return "Deleted Account";
    case SidTypeInvalid: return "Invalid";
    case SidTypeUnknown: return "Unknown";
    case SidTypeComputer: return "Computer";
    case SidTypeLabel: return "Label";
    case SidTypeLogonSession: return "Logon Session";
  }
  return nullptr;
}

// winlog.user: the SID, and, where this machine names it, the account's name, domain and type.
void WriteUser(JsonWriter& json, CEvtStruct& record) {
  const std::string sid = SidText(record);
  if (sid.empty()) return;
  json.BeginObject("user");
  json.Key("identifier");
  json.Text(sid);
  if (const char* name = AccountName(record, sid)) {
    json.Key("name");
    json.Ansi(name);
    // SidText read the SID within the record copy; the name came from the same lookup.
    const EVENTLOGRECORD* fixed = record.GetEvent();
    auto* sidBytes = const_cast<unsigned char*>(reinterpret_cast<const unsigned char*>(fixed) + fixed->UserSidOffset);
    char account[1024];
    char domain[1024];
    DWORD accountLength = sizeof account;
    DWORD domainLength = sizeof domain;
    SID_NAME_USE use{};
    if (LookupAccountSidA(nullptr, sidBytes, account, &accountLength, domain, &domainLength, &use)) {
      if (domain[0] != '\0') {
        json.Key("domain");
        json.Ansi(domain);
      }
      if (const char* type = AccountTypeName(use)) {
        json.Key("type");
        json.Text(type);
      }
    }
  }
  json.EndObject();
}

// evtkit.provenance, evtkit.file, evtkit.offset, evtkit.other_offsets, evtkit.checksums_held:
// where a record of a read of recovered records was found. The schema has no field for it
// (log.file.path stays the log file as given, log.offset is a shipper's line offset), so it
// goes under a namespace of evtkit's own.
void WriteEcsProvenance(JsonWriter& json, const RecordContext& context) {
  const evtkit::win32::RecoveredRecord* found = context.provenance;
  if (!found) return;
  json.BeginObject("evtkit");
  json.Key("provenance");
  json.Text(evtkit::win32::ProvenanceName(found->provenance));
  if (found->provenance != evtkit::win32::Provenance::kLive) {
    json.Key("file");
    json.Text(ValidUtf8(found->file));
    json.Key("offset");
    json.Number(found->offset);
    if (!found->otherOffsets.empty()) {
      json.BeginArray("other_offsets");
      for (std::uint64_t offset : found->otherOffsets) json.Number(offset);
      json.EndArray();
    }
    if (found->checksumsHeld) {
      json.Key("checksums_held");
      json.Bool(*found->checksumsHeld);
    }
  }
  json.EndObject();
}

void WriteEcsLine(JsonWriter& json, CEvtStruct& record, const RecordContext& context) {
  const std::uint16_t type = record.GetEventType();
  const std::string code = std::to_string(record.GetEventId() & 0xFFFF);
  const char* sourceName = record.GetSourceName();
  const std::string_view source = sourceName ? sourceName : "";
  const char* computerName = record.GetComputerName();
  const std::string_view computer = computerName ? computerName : "";
  const char* message = record.GetTranslation();
  const bool found = IsMessageFound(message);
  const RecordOrigin* origin = context.origin;

  json.BeginObject();
  json.Key("@timestamp");
  json.Text(context.times->Write(record.GetTimeGenerated()));
  // Where no message was found there is no message: the strings are in winlog.event_data.
  if (found) {
    json.Key("message");
    json.Ansi(message ? message : "");
  } else {
    json.BeginObject("error");
    json.Key("message");
    json.Text("no message text was found for this event");
    json.EndObject();
  }
  json.BeginObject("ecs");
  json.Key("version");
  json.Text(kEcsVersion);
  json.EndObject();

  json.BeginObject("event");
  json.Key("kind");
  json.Text("event");
  json.Key("code");
  json.Text(code);
  json.Key("provider");
  json.Ansi(source);
  json.Key("created");
  json.Text(context.times->Write(record.GetTimeWritten()));
  if (type == EVENTLOG_AUDIT_SUCCESS || type == EVENTLOG_AUDIT_FAILURE) {
    json.Key("outcome");
    json.Text(type == EVENTLOG_AUDIT_SUCCESS ? "success" : "failure");
  }
  json.EndObject();

  json.BeginObject("host");
  json.Key("name");
  json.Ansi(computer);
  json.EndObject();

  const char* level = LogLevel(type);
  const bool logFile = origin && !origin->logFile.empty();
  if (level || logFile) {
    json.BeginObject("log");
    if (level) {
      json.Key("level");
      json.Text(level);
    }
    if (logFile) {
      json.BeginObject("file");
      json.Key("path");
      json.Text(ValidUtf8(origin->logFile));
      json.EndObject();
    }
    json.EndObject();
  }

  // The machine and the server the record was read from have no field of the schema's own.
  const bool machine = origin && !origin->machine.empty();
  const bool server = origin && !origin->server.empty();
  if (machine || server) {
    json.BeginObject("labels");
    if (machine) {
      json.Key("machine");
      json.Text(ValidUtf8(origin->machine));
    }
    if (server) {
      json.Key("server");
      json.Text(ValidUtf8(origin->server));
    }
    json.EndObject();
  }

  WriteEcsProvenance(json, context);

  json.BeginObject("winlog");
  json.Key("api");
  json.Text("eventlogging");
  json.Key("record_id");
  json.Number(record.GetRecordNumber());
  json.Key("event_id");
  json.Text(code);
  json.Key("provider_name");
  json.Ansi(source);
  if (!context.logName.empty()) {
    json.Key("channel");
    json.Text(ValidUtf8(context.logName));
  }
  json.Key("computer_name");
  json.Ansi(computer);
  if (type == EVENTLOG_AUDIT_SUCCESS || type == EVENTLOG_AUDIT_FAILURE) {
    json.BeginArray("keywords");
    json.Text(type == EVENTLOG_AUDIT_SUCCESS ? "Audit Success" : "Audit Failure");
    json.EndArray();
  }
  WriteUser(json, record);
  // The strings are unnamed in a record of this interface: param1, param2, ...; the data,
  // where there is any, is Binary, in hexadecimal digits.
  bool data = record.GetDataLength() > 0 && record.GetData();
  bool opened = false;
  unsigned index = 0;
  std::string key;
  ForEachInsertionString(record, [&](std::string_view string) {
    if (!opened) json.BeginObject("event_data");
    opened = true;
    key = "param" + std::to_string(++index);
    json.Key(key.c_str());
    json.Ansi(string);
  });
  if (data) {
    if (!opened) json.BeginObject("event_data");
    opened = true;
    json.Key("Binary");
    json.HexDataOf(record);
  }
  if (opened) json.EndObject();
  json.EndObject();  // winlog
  json.EndObject();
}

class EcsPrinter final : public RecordPrinter {
 public:
  explicit EcsPrinter(std::FILE* out) : out_(out) {}
  void Print(CEvtStruct& record, const RecordContext& context) override {
    line_.clear();
    JsonWriter json(line_);
    WriteEcsLine(json, record, context);
    line_ += '\n';
    std::fwrite(line_.data(), 1, line_.size(), out_);
  }

 private:
  std::FILE* out_;
  std::string line_;  // one buffer, reused from record to record
};

}  // namespace

std::unique_ptr<RecordPrinter> MakeEcsPrinter(std::FILE* out) { return std::make_unique<EcsPrinter>(out); }

}  // namespace evtkit::host
