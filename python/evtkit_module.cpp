// The evtkit Python module's native part (_evtkit): records read through the event-log service
// one at a time, rendered on the machine they came from, handed to Python as dictionaries with
// the names and values of `evtkit read --format json`.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "machine/machine.h"
#include "formats/evtx/evtx_event_fields.h"
#include "formats/evtx/evtx_format.h"
#include "messages/manifest_event.h"
#include "messages/manifest_message.h"
#include "records/evt_struct.h"
#include "messages/record_message.h"
#include "records/standing_texts.h"
#include "rules/record_view.h"
#include "classlib/cprogressctrl.h"
#include "host/translation_output.h"
#include "results/evt_info.h"
#include "rules/trans.h"
#include "support/program_path.h"
#include "sources/evt_src.h"
#include "sources/log_file_summary.h"
#include "sources/source_archive_file.h"
#include "sources/log_record_stream.h"
#include "sources/recovered_records.h"
#include "sources/machine_logs.h"
#include "support/ascii.h"
#include "win32/advapi32/eventlog.h"
#include "support/code_page_text.h"
#include "win32/error_text.h"
#include "win32/kernel32/ansi_text.h"
#include "win32/kernel32/last_error.h"

namespace py = pybind11;

namespace {

PyObject* g_error = nullptr;    // evtkit.Error
PyObject* g_damaged = nullptr;  // evtkit.DamagedRecordWarning

[[noreturn]] void RaiseError(DWORD code, const std::string& message) {
  py::object error = py::reinterpret_borrow<py::object>(g_error)(message);
  error.attr("code") = code;
  PyErr_SetObject(g_error, error.ptr());
  throw py::error_already_set();
}

std::string LowerAscii(std::string text) {
  for (char& c : text) c = evtkit::support::AsciiLower(c);
  return text;
}

std::string Utf8(const char* ansi) { return evtkit::win32::Utf8FromAnsi(ansi ? ansi : ""); }

py::object FileTime(std::uint64_t fileTime);

py::object UtcTime(std::uint32_t seconds) {
  // Kept for the life of the process: released after the interpreter ends, they would crash it.
  static auto* fromTimestamp = new py::object(py::module_::import("datetime").attr("datetime").attr("fromtimestamp"));
  static auto* utc = new py::object(py::module_::import("datetime").attr("timezone").attr("utc"));
  return (*fromTimestamp)(seconds, *utc);
}

// A FILETIME (100 ns since 1601) as an aware datetime, to the microsecond.
py::object FileTime(std::uint64_t fileTime) {
  static auto* epoch = new py::object(py::module_::import("datetime").attr("datetime")(
      1601, 1, 1, 0, 0, 0, 0, py::module_::import("datetime").attr("timezone").attr("utc")));
  static auto* delta = new py::object(py::module_::import("datetime").attr("timedelta"));
  return *epoch + (*delta)(py::arg("microseconds") = fileTime / 10);
}

struct ReaderFilter {
  std::set<std::uint32_t> eventCodes;
  std::set<std::string> sources;  // folded to lower case
  std::optional<std::int64_t> since;
  std::optional<std::int64_t> until;

  bool Accepts(const EVENTLOGRECORD& fixed, const char* sourceName) const {
    if (!eventCodes.empty() && !eventCodes.count(fixed.EventID & 0xFFFF)) return false;
    if (since && fixed.TimeGenerated < *since) return false;
    if (until && fixed.TimeGenerated > *until) return false;
    if (!sources.empty() && !sources.count(LowerAscii(Utf8(sourceName)))) return false;
    return true;
  }
};

// A record's fields, rendered: everything that needs the machine is done here, with the GIL
// released; the dictionary is made afterwards.
struct RenderedRecord {
  EVENTLOGRECORD fixed{};
  std::string source, computer, user, sid, message;
  bool named = false, found = false;
  std::vector<std::string> strings;
  std::vector<std::uint8_t> data;
  std::vector<std::uint8_t> copy;  // the record copy itself, for translation
  // Where it was found, in a read of recovered records (live records say live); none otherwise.
  std::optional<evtkit::win32::Provenance> provenance;
  std::string provenanceFile;
  std::uint64_t provenanceOffset = 0;
  std::vector<std::uint64_t> otherOffsets;
  std::optional<bool> checksumsHeld;
  // The whole event of an .evtx record.
  std::optional<evtkit::win32::evtx::EventSystemFields> system;
  std::optional<std::vector<evtkit::win32::evtx::EventDataValue>> eventData;
  std::optional<evtkit::win32::evtx::UserDataNode> userData;
  // Where the message came from, for a record of an open log; nullopt for an archive's.
  std::optional<evtkit::messages::RecordMessageSource> messageSource;
  // The names that the publisher's manifest gives the event; nullopt without a manifest.
  std::optional<evtkit::messages::ManifestEventNames> names;
};

// The fields of the record copy and its rendered texts (with the GIL released).
void RenderFixedFields(CEvtStruct& record, RenderedRecord& out) {
  out.fixed = *record.GetEvent();
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(record.GetEvent());
  out.copy.assign(bytes, bytes + record.GetEventLength());
  out.source = Utf8(record.GetSourceName());
  out.computer = Utf8(record.GetComputerName());
  const evtkit::rules::RecordView view(&record);
  out.sid = view.SidText().str();
  if (!out.sid.empty()) {
    const char* user = record.GetUserString();
    out.named = evtkit::records::IsNamedAccount(user);
    if (out.named) out.user = Utf8(user);
  }
  for (const CString& text : view.Strings()) out.strings.push_back(Utf8(text.GetString()));
  const auto data = view.Data();
  out.data.assign(data.begin(), data.end());
  const char* message = record.GetTranslation();
  out.message = Utf8(message);
  out.found = out.messageSource ? out.messageSource->road != evtkit::messages::MessageRoad::kFallback
                                : evtkit::records::IsFoundMessage(message);
}
class RecordReader {
 public:
  // `machine` is a machine folder, or empty for no machine (a lone log file).
  // With `recovered`, the records found in the log's file outside its live records follow the
  // live ones, in the order of their offsets.
  RecordReader(std::string machine, std::optional<std::string> log, std::optional<std::string> file,
               std::optional<std::string> server, bool newestFirst, bool recovered, ReaderFilter filter)
      : machine_(&evtkit::win32::MachineOfFolder(machine)), recovered_(recovered), filter_(std::move(filter)) {
    bool opened;
    {
      py::gil_scoped_release release;
      // The reader's machine is this thread's local machine while it reads and renders: other
      // threads read theirs at the same time.
      const evtkit::win32::ThreadLocalMachine local(*machine_);
      opened = file ? stream_.OpenFile(*file) : stream_.OpenLog(server.value_or(""), log.value_or(""));
      stream_.SetNewestFirst(newestFirst);
    }
    if (!opened) RaiseError(stream_.Error(), stream_.ErrorMessage());
  }

  py::dict Next() {
    RenderedRecord rendered;
    bool got = false;
    {
      py::gil_scoped_release release;
      const evtkit::win32::ThreadLocalMachine local(*machine_);
      while (const EVENTLOGRECORD* fixed = stream_.Next()) {
        CEvtStruct record(fixed, fixed->Length);
        if (!filter_.Accepts(*fixed, record.GetSourceName())) continue;
        Render(record, rendered);
        if (recovered_) rendered.provenance = evtkit::win32::Provenance::kLive;
        got = true;
        break;
      }
      if (!got && recovered_ && !stream_.Failed()) got = NextRecovered(rendered);
    }
    if (!got) {
      if (stream_.Failed()) RaiseError(stream_.Error(), stream_.ErrorMessage());
      WarnOfProblems();
      throw py::stop_iteration();
    }
    return ToDict(rendered);
  }

 private:
  // The next recovered record that the filter passes, rendered (its legacy fields: the whole
  // event is the live reader's); false when there are no more.
  bool NextRecovered(RenderedRecord& out) {
    if (!recovery_) {
      recovery_.emplace();
      if (!evtkit::win32::GetEventLogRecovered(stream_.Handle(), &*recovery_)) recovery_->records.clear();
    }
    while (nextRecovered_ < recovery_->records.size()) {
      const auto& found = recovery_->records[nextRecovered_++];
      if (found.record.size() < sizeof(EVENTLOGRECORD)) continue;
      const auto* fixed = reinterpret_cast<const EVENTLOGRECORD*>(found.record.data());
      CEvtStruct record(fixed, static_cast<std::uint32_t>(found.record.size()));
      if (!filter_.Accepts(*fixed, record.GetSourceName())) continue;
      // No record of the open log: rendered as GetTranslation renders it.
      evtkit::messages::RecordMessageSource source;
      evtkit::messages::RenderRecordMessage(nullptr, record, &source);
      out.messageSource = std::move(source);
      RenderFixed(record, out);
      out.provenance = found.found.provenance;
      out.provenanceFile = found.found.file;
      out.provenanceOffset = found.found.offset;
      out.otherOffsets = found.found.otherOffsets;
      out.checksumsHeld = found.found.checksumsHeld;
      return true;
    }
    return false;
  }

  void Render(CEvtStruct& record, RenderedRecord& out) {
    // The message by the road its provider takes, as the command line renders it.
    evtkit::messages::RecordMessageSource source;
    evtkit::messages::RenderRecordMessage(stream_.Handle(), record, &source);
    out.messageSource = std::move(source);
    RenderFixed(record, out);
    namespace evtx = evtkit::win32::evtx;
    evtkit::win32::LogRecordEvent event;
    if (!stream_.Handle() ||
        !evtkit::win32::GetEventLogRecordEvent(stream_.Handle(), record.GetRecordNumber(), &event) || !event.document)
      return;
    try {
      out.system = evtx::SystemFieldsOf(*event.document, event.headerRecordId, event.writtenTime);
    } catch (const evtx::FormatError&) {
      return;
    }
    if (const auto manifestEvent = evtkit::messages::ManifestEventOfDocument(*event.document))
      out.names = evtkit::messages::ManifestEventNamesOf(*manifestEvent);
    if (event.document->Child(u"EventData"))
      out.eventData = evtx::EventDataOf(*event.document);
    else if (const evtx::Element* userData = event.document->Child(u"UserData"))
      out.userData = evtx::UserDataOf(*userData);
  }

  static void RenderFixed(CEvtStruct& record, RenderedRecord& out) { RenderFixedFields(record, out); }



 public:
  // A record's dictionary: the JSON output's fields, and an .evtx record's event fields.
  static py::dict ToDict(const RenderedRecord& r) {
    py::dict d;
    d["record_number"] = r.fixed.RecordNumber;
    d["time_generated"] = UtcTime(r.fixed.TimeGenerated);
    d["time_written"] = UtcTime(r.fixed.TimeWritten);
    d["event_id"] = r.fixed.EventID;
    d["event_code"] = r.fixed.EventID & 0xFFFF;
    d["event_type"] = r.fixed.EventType;
    d["event_category"] = r.fixed.EventCategory;
    d["source"] = py::str(r.source);
    d["computer"] = py::str(r.computer);
    d["user"] = r.named ? py::object(py::str(r.user)) : py::object(py::none());
    d["sid"] = r.sid.empty() ? py::object(py::none()) : py::object(py::str(r.sid));
    py::list strings;
    for (const auto& text : r.strings) strings.append(py::str(text));
    d["strings"] = strings;
    d["data"] = py::bytes(reinterpret_cast<const char*>(r.data.data()), r.data.size());
    d["message"] = py::str(r.message);
    d["message_found"] = r.found;
    if (r.messageSource) {
      const auto& source = *r.messageSource;
      auto textOrNone = [](const std::string& text) {
        return text.empty() ? py::object(py::none()) : py::object(py::str(text));
      };
      py::dict from;
      from["road"] = py::str(evtkit::messages::MessageRoadName(source.road));
      from["module"] = textOrNone(source.moduleFile);
      from["language"] = textOrNone(source.language);
      from["message_number"] =
          source.messageNumber ? py::object(py::int_(*source.messageNumber)) : py::object(py::none());
      d["message_source"] = from;
    } else {
      d["message_source"] = py::none();
    }
    if (r.system) AddEventFields(d, r);
    if (r.provenance) {
      d["provenance"] = py::str(evtkit::win32::ProvenanceName(*r.provenance));
      if (*r.provenance != evtkit::win32::Provenance::kLive) {
        d["provenance_file"] = py::str(r.provenanceFile);
        d["provenance_offset"] = py::int_(r.provenanceOffset);
        if (!r.otherOffsets.empty()) d["provenance_other_offsets"] = py::cast(r.otherOffsets);
        if (r.checksumsHeld) d["checksums_held"] = *r.checksumsHeld;
      }
    }
    d["_record_copy"] = py::bytes(reinterpret_cast<const char*>(r.copy.data()), r.copy.size());
    return d;
  }

 private:
  static py::object TextOrNone(const std::u16string& text) {
    return text.empty() ? py::object(py::none()) : py::object(py::str(evtkit::win32::Utf8FromUtf16(text)));
  }
  static py::object NameOrNone(const std::optional<std::string>& name) {
    return name ? py::object(py::str(*name)) : py::object(py::none());
  }
  static py::object NumberOrNone(const std::optional<std::uint64_t>& value) {
    return value ? py::object(py::int_(*value)) : py::object(py::none());
  }
  static py::object UserData(const evtkit::win32::evtx::UserDataNode& node) {
    if (node.isText) return py::str(node.text);
    py::dict d;
    for (const auto& [name, values] : node.fields) {
      if (values.size() == 1) {
        d[py::str(name)] = UserData(values.front());
        continue;
      }
      py::list list;
      for (const auto& value : values) list.append(UserData(value));
      d[py::str(name)] = list;
    }
    return d;
  }

  // The fields of the JSON output's .evtx part; time_created as an aware datetime (to the
  // microsecond) and, exactly, as time_created_filetime.
  static void AddEventFields(py::dict& d, const RenderedRecord& r) {
    const auto& f = *r.system;
    d["event_record_id"] = py::int_(f.eventRecordId);
    d["provider"] = TextOrNone(f.provider);
    d["provider_guid"] = TextOrNone(f.providerGuid);
    d["channel"] = TextOrNone(f.channel);
    d["level"] = NumberOrNone(f.level);
    d["task"] = NumberOrNone(f.task);
    d["opcode"] = NumberOrNone(f.opcode);
    if (f.keywords) {
      char hex[24];
      std::snprintf(hex, sizeof hex, "0x%llx", static_cast<unsigned long long>(*f.keywords));
      d["keywords"] = py::str(hex);
    } else {
      d["keywords"] = py::none();
    }
    const evtkit::messages::ManifestEventNames noNames;
    const auto& names = r.names ? *r.names : noNames;
    d["provider_display_name"] = NameOrNone(names.provider);
    d["channel_display_name"] = NameOrNone(names.channel);
    d["level_name"] = NameOrNone(names.level);
    d["task_name"] = NameOrNone(names.task);
    d["opcode_name"] = NameOrNone(names.opcode);
    if (r.names) {
      py::list keywords;
      for (const std::string& keyword : r.names->keywords) keywords.append(py::str(keyword));
      d["keyword_names"] = keywords;
    } else {
      d["keyword_names"] = py::none();
    }
    d["version"] = NumberOrNone(f.version);
    d["process_id"] = NumberOrNone(f.processId);
    d["thread_id"] = NumberOrNone(f.threadId);
    d["activity_id"] = TextOrNone(f.activityId);
    d["related_activity_id"] = TextOrNone(f.relatedActivityId);
    d["time_created"] = FileTime(f.timeCreated);
    d["time_created_filetime"] = py::int_(f.timeCreated);
    if (r.eventData) {
      py::dict data;
      for (const auto& value : *r.eventData)
        data[py::str(evtkit::win32::Utf8FromUtf16(value.key))] = py::str(evtkit::win32::Utf8FromUtf16(value.value));
      d["event_data"] = data;
    } else if (r.userData) {
      py::object tree = UserData(*r.userData);
      d["user_data"] = py::isinstance<py::dict>(tree) ? tree : py::object(py::dict());
    }
  }

  // What the service skipped or doubted in the log, as warnings beside the records it served;
  // given once, when the log is read to its end.
  void WarnOfProblems() {
    if (warned_ || !stream_.Handle()) return;
    warned_ = true;
    evtkit::win32::EventLogProblems problems;
    bool got;
    {
      py::gil_scoped_release release;
      got = evtkit::win32::GetEventLogProblems(stream_.Handle(), &problems);
    }
    if (!got) return;
    for (const auto& skipped : problems.skipped) {
      const std::string text = skipped.file + ": offset " + std::to_string(skipped.offset) +
                               ": record skipped: " + skipped.reason;
      if (PyErr_WarnEx(g_damaged, text.c_str(), 2) != 0) throw py::error_already_set();
    }
    for (const auto& warning : problems.warnings)
      if (PyErr_WarnEx(g_damaged, warning.c_str(), 2) != 0) throw py::error_already_set();
    if (recovery_)
      for (const auto& fragment : recovery_->fragments) {
        const std::string text = fragment.file + ": offset " + std::to_string(fragment.offset) +
                                 ": not recovered: " + fragment.reason;
        if (PyErr_WarnEx(g_damaged, text.c_str(), 2) != 0) throw py::error_already_set();
      }
  }

  evtkit::win32::Machine* machine_;
  bool recovered_;
  std::optional<evtkit::win32::EventLogRecovery> recovery_;
  std::size_t nextRecovered_ = 0;
  bool warned_ = false;
  ReaderFilter filter_;
  evtkit::sources::LogRecordStream stream_;
};

void IgnoreNotify(CObject*) {}

// The translator, made once (it loads the rule modules of the rule module folder) and used by
// one thread at a time: rule modules are not known to be reentrant.
std::mutex g_translatorLock;
CTrans& Translator() {
  static auto* translator = new CTrans();
  return *translator;
}

// A record copy translated into fields by the rule modules, as `evtkit translate --format json`
// gives them (parsed into Python values by the package).
std::string TranslateRecordCopy(const py::bytes& copyBytes, const std::string& folder,
                                const std::optional<std::string>& function) {
  const std::string copy = copyBytes;
  std::string json, problem;
  {
    py::gil_scoped_release release;
    CString why;
    if (!CEvtStruct::IsWellFormedRecord(reinterpret_cast<const unsigned char*>(copy.data()),
                                        static_cast<std::uint32_t>(copy.size()), &why)) {
      problem = std::string("the record copy is damaged: ") + why.GetString();
    } else {
      const evtkit::win32::ThreadLocalMachine local(evtkit::win32::MachineOfFolder(folder));
      std::lock_guard lock(g_translatorLock);
      CTrans& translator = Translator();
      void* unused = nullptr;
      if (function && !function->empty() && !translator.GetFunctionTable().Lookup(function->c_str(), unused)) {
        problem = "no rule module supplies the function \"" + *function + "\"";
      } else {
        CEvtStruct record(reinterpret_cast<const EVENTLOGRECORD*>(copy.data()), static_cast<std::uint32_t>(copy.size()));
        CEvtInfo info;
        try {
          translator.Translate(&record, info, CString(function.value_or("").c_str()));
          json = evtkit::host::TranslationJson(record.GetRecordNumber(), info).dump(
              -1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
        } catch (const CString& thrown) {
          problem = thrown.GetString();
        }
      }
    }
  }
  if (!problem.empty()) RaiseError(ERROR_INVALID_PARAMETER, problem);
  return json;
}

// Reads a log of a machine whole, as a host does with CEvtSrc, and writes it to an archive.
void SaveArchive(const std::string& path, const std::string& folder, const std::string& log,
                 const std::optional<std::string>& server) {
  DWORD error = 0;
  std::string problem;
  {
    py::gil_scoped_release release;
    const evtkit::win32::ThreadLocalMachine local(evtkit::win32::MachineOfFolder(folder));
    CEvtSrc source(CString(server.value_or("").c_str()), CString(log.c_str()));
    const std::string what = "log \"" + log + "\"" + (server ? " of server \"" + *server + "\"" : std::string());
    if ((error = source.OpenLog()) != 0) {
      const std::string detail = evtkit::win32::LastEventLogOpenFailure();
      problem = "cannot open " + what + ": " + evtkit::win32::ErrorText(error) + (detail.empty() ? "" : " - ") + detail;
    } else {
      CProgressCtrl progress;
      if (!source.ReadLog(IgnoreNotify, progress)) {
        error = GetLastError();
        problem = "reading " + what + " failed: " + evtkit::win32::ErrorText(error);
      } else if (!evtkit::sources::WriteSourceArchive(source, path, problem)) {
        error = ERROR_ACCESS_DENIED;
      }
    }
  }
  if (!problem.empty()) RaiseError(error ? error : ERROR_INVALID_DATA, problem);
}

// The records of an archive, with the message texts it keeps; account names are looked up on
// the machine given (none: only the well-known ones are named).
py::list LoadArchive(const std::string& path, const std::string& folder) {
  std::vector<RenderedRecord> records;
  std::string problem;
  std::vector<std::string> warnings;
  {
    py::gil_scoped_release release;
    const evtkit::win32::ThreadLocalMachine local(evtkit::win32::MachineOfFolder(folder));
    auto source = evtkit::sources::ReadSourceArchive(path, problem, warnings);
    if (source) {
      POSITION position;
      source->GetOldestEventPosition(position);
      CEvtStruct* record = nullptr;
      while (source->GetEvent(record, position)) {
        if (!record) continue;  // a null entry of the list: no record to give
        records.emplace_back();
        RenderFixedFields(*record, records.back());
      }
    }
  }
  for (const auto& warning : warnings) {
    const std::string text = path + ": " + warning;
    if (PyErr_WarnEx(g_damaged, text.c_str(), 1) != 0) throw py::error_already_set();
  }
  if (!problem.empty()) RaiseError(ERROR_INVALID_DATA, problem);
  py::list list;
  for (const auto& record : records) list.append(RecordReader::ToDict(record));
  return list;
}

// The records found by a scan of any file, each once with every place it was found, rendered with
// the machine given (none: no message is rendered); what looked like a record and was none comes
// as a warning.
py::list CarveFile(const std::string& path, const std::string& folder) {
  evtkit::sources::RecoveredEventRecords found;
  std::vector<RenderedRecord> records;
  std::string problem;
  bool carved;
  {
    py::gil_scoped_release release;
    const evtkit::win32::ThreadLocalMachine local(evtkit::win32::MachineOfFolder(folder));
    carved = evtkit::sources::CarveRecords(path, found, problem);
    // Rendered as GetTranslation renders a record of no open log; where its text came from is
    // not told, as `evtkit carve` does not tell it.
    for (const auto& record : found.records) {
      RenderedRecord& out = records.emplace_back();
      RenderFixedFields(*record.record, out);
      out.provenance = evtkit::win32::Provenance::kCarved;
      out.provenanceFile = record.file;
      out.provenanceOffset = record.offset;
      out.otherOffsets = record.otherOffsets;
      if (record.checksumsHeld >= 0) out.checksumsHeld = record.checksumsHeld == 1;
    }
  }
  if (!carved) RaiseError(ERROR_FILE_NOT_FOUND, problem);
  for (const auto& fragment : found.fragments)
    if (PyErr_WarnEx(g_damaged, fragment.c_str(), 1) != 0) throw py::error_already_set();
  py::list list;
  for (const auto& record : records) list.append(RecordReader::ToDict(record));
  return list;
}

// The logs of a machine as `evtkit logs --format json` lists them, times as datetimes.
py::list MachineLogs(const std::string& folder) {
  struct Found {
    evtkit::sources::MachineLog log;
    evtkit::sources::LogFileSummary summary;
  };
  std::vector<Found> found;
  {
    py::gil_scoped_release release;
    evtkit::win32::Machine& machine = evtkit::win32::MachineOfFolder(folder);
    const evtkit::win32::ThreadLocalMachine local(machine);
    for (auto& log : evtkit::sources::FindMachineLogs(machine)) {
      Found entry{log, {}};
      if (log.file) entry.summary = evtkit::sources::SummariseLogFile(*log.file);
      found.push_back(std::move(entry));
    }
  }
  auto textOrNone = [](const std::string& text) { return text.empty() ? py::object(py::none()) : py::object(py::str(text)); };
  py::list logs;
  for (const auto& [log, summary] : found) {
    const bool hasRecords = summary.records > 0;
    py::dict d;
    d["name"] = py::str(log.name);
    d["channel"] = textOrNone(log.channel);
    d["windows_file"] = textOrNone(log.windowsFile);
    d["file"] = log.file ? py::object(py::str(log.file->string())) : py::object(py::none());
    d["missing"] = !log.file;
    d["format"] = textOrNone(summary.format);
    d["size"] = log.file ? py::object(py::int_(summary.size)) : py::object(py::none());
    d["records"] = summary.records;
    d["oldest_record"] = hasRecords ? py::object(py::int_(summary.oldestRecord)) : py::object(py::none());
    d["oldest_time"] = hasRecords ? UtcTime(summary.oldestTime) : py::object(py::none());
    d["newest_record"] = hasRecords ? py::object(py::int_(summary.newestRecord)) : py::object(py::none());
    d["newest_time"] = hasRecords ? UtcTime(summary.newestTime) : py::object(py::none());
    d["dirty"] = summary.dirty;
    d["wrapped"] = summary.wrapped;
    d["full"] = summary.full;
    d["damaged"] = summary.damaged;
    d["skipped"] = summary.skipped;
    d["error"] = textOrNone(summary.error);
    logs.append(d);
  }
  return logs;
}

}  // namespace

PYBIND11_MODULE(_evtkit, module) {
  module.doc() = "evtkit's native part; use the evtkit package.";
  g_error = PyErr_NewExceptionWithDoc(
      "evtkit.Error", "An operation of evtkit failed; .code is the Windows error code, str() says what failed.",
      PyExc_Exception, nullptr);
  module.attr("Error") = py::handle(g_error);
  g_damaged = PyErr_NewExceptionWithDoc(
      "evtkit.DamagedRecordWarning",
      "A record or part of a log file that evtkit could not serve (damaged, cut short), or a doubt about the file; "
      "the records that could be read are served beside it.",
      PyExc_UserWarning, nullptr);
  module.attr("DamagedRecordWarning") = py::handle(g_damaged);

  py::class_<RecordReader>(module, "RecordReader")
      .def(py::init([](std::string machine, std::optional<std::string> log, std::optional<std::string> file,
                       std::optional<std::string> server, bool newestFirst, bool recovered,
                       std::vector<std::uint32_t> eventCodes,
                       std::vector<std::string> sources, std::optional<std::int64_t> since,
                       std::optional<std::int64_t> until) {
             ReaderFilter filter;
             filter.eventCodes.insert(eventCodes.begin(), eventCodes.end());
             for (const auto& source : sources) filter.sources.insert(LowerAscii(source));
             filter.since = since;
             filter.until = until;
             return new RecordReader(std::move(machine), std::move(log), std::move(file), std::move(server),
                                     newestFirst, recovered, std::move(filter));
           }),
           py::arg("machine"), py::arg("log") = py::none(), py::arg("file") = py::none(),
           py::arg("server") = py::none(), py::arg("newest_first") = false, py::arg("recovered") = false,
           py::arg("event_codes") = std::vector<std::uint32_t>{}, py::arg("sources") = std::vector<std::string>{},
           py::arg("since") = py::none(), py::arg("until") = py::none())
      .def("__iter__", [](py::object self) { return self; })
      .def("__next__", &RecordReader::Next);

  module.def("save_archive", &SaveArchive, py::arg("path"), py::arg("machine"), py::arg("log"),
             py::arg("server") = py::none(), "Reads a log whole and writes it to an archive file.");
  module.def("load_archive", &LoadArchive, py::arg("path"), py::arg("machine"),
             "The records of an archive file, with the message texts it keeps.");
  module.def("translate_record_copy", &TranslateRecordCopy, py::arg("copy"), py::arg("machine"),
             py::arg("function") = py::none(), "A record copy translated by the rule modules, as JSON text.");
  module.def(
      "set_rule_module_folder",
      [](const std::string& folder) { evtkit::win32::SetProgramPathOverride(std::filesystem::path(folder) / "python3"); },
      "The folder whose rule modules (RUL*.DLL) translate records: the evtkit program's.");
  module.def("carve_file", &CarveFile, py::arg("path"), py::arg("machine"),
             "The records found by a scan of any file, each with where it was found.");
  module.def("machine_logs", &MachineLogs, py::arg("machine"),
             "The logs of a machine folder: the EventLog key's, the channels', the files of winevt\\Logs.");
  module.def(
      "set_servers_folder",
      [](const std::string& folder) { evtkit::win32::SetServersFolder(folder); },
      "The folder of named servers, one machine folder each.");
}
