#include "host/serve/page_server.h"

#include <httplib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "host/record_fields.h"
#include "host/record_output.h"
#include "host/record_xml.h"
#include "host/serve/library_lock.h"
#include "host/serve/log_index.h"
#include "host/serve/page_files.h"
#include "host/serve/record_reader.h"
#include "host/serve/record_view.h"
#include "host/serve/request_guard.h"
#include "host/serve/served_logs.h"
#include "host/translation_output.h"
#include "rules/trans.h"

namespace evtkit::host::serve {
namespace {

// Rows a request may ask for at once: a screenful and more, never the whole log.
constexpr std::size_t kMaxRows = 1000;
// Characters of a message's first line in a row.
constexpr std::size_t kRowMessageLength = 300;

std::string JsonText(std::string_view utf8) {
  std::string out;
  AppendJsonString(out, utf8);
  return out;
}

void SendJson(httplib::Response& response, std::string body, int status = 200) {
  response.status = status;
  response.set_header("Cache-Control", "no-store");
  response.set_content(std::move(body), "application/json; charset=utf-8");
}

void SendError(httplib::Response& response, int status, const std::string& what) {
  SendJson(response, "{\"error\":" + JsonText(ValidUtf8(what)) + "}", status);
}

std::string Param(const httplib::Request& request, const char* name) {
  return request.has_param(name) ? request.get_param_value(name) : std::string();
}

// A whole number of a query, or `fallback` when absent; false when it is no number.
bool NumberParam(const httplib::Request& request, const char* name, std::size_t fallback, std::size_t& value) {
  const std::string text = Param(request, name);
  if (text.empty()) {
    value = fallback;
    return true;
  }
  if (text.size() > 12 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  value = std::stoull(text);
  return true;
}

// Text written by a printer to a FILE* of memory.
class MemoryFile {
 public:
  MemoryFile() : file_(open_memstream(&data_, &size_)) {}
  ~MemoryFile() {
    if (file_) std::fclose(file_);
    std::free(data_);
  }
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;
  std::FILE* File() const { return file_; }
  std::string Text() {
    std::fflush(file_);
    return std::string(data_ ? data_ : "", size_);
  }

 private:
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::FILE* file_;
};

std::string FirstLine(const char* message) {
  std::string line = AnsiToUtf8(message ? message : "");
  const std::size_t end = line.find_first_of("\r\n");
  if (end != std::string::npos) line.resize(end);
  if (line.size() > kRowMessageLength) {
    std::size_t cut = kRowMessageLength;
    while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;  // whole characters
    line.resize(cut);
    line += "\u2026";
  }
  return line;
}

// The catalog reads the machines through the library, as every request does: in its turn.
LogCatalog ReadCatalog(std::vector<SourceMachine> machines) {
  std::lock_guard library(LibraryMutex());
  return LogCatalog(std::move(machines));
}

}  // namespace

struct PageServer::State {
  State(std::vector<SourceMachine> machines, const TimeWriter& timeWriter)
      : catalog(ReadCatalog(std::move(machines))),
        indexes(catalog),
        views(catalog, indexes),
        times(timeWriter) {}

  LogCatalog catalog;
  LogIndexes indexes;
  RecordViews views;
  const TimeWriter& times;
  httplib::Server server;
  int port = 0;

  const ServedLog* LogOf(const httplib::Request& request, httplib::Response& response) {
    const std::string id = Param(request, "log");
    const ServedLog* log = catalog.Find(id);
    if (!log) SendError(response, 404, "no log \"" + id + "\" on the machines served");
    return log;
  }

  std::shared_ptr<const RecordView> ViewOf(const ServedLog& log, const httplib::Request& request,
                                           httplib::Response& response) {
    std::string problem;
    auto view = views.ViewOf(log, request.params, problem);
    if (!view) SendError(response, 400, problem);
    return view;
  }

  std::string LogsJson() const {
    std::string out;
    JsonWriter json(out);
    json.BeginObject();
    json.BeginArray("machines");
    for (std::size_t place = 0; place < catalog.Machines().size(); ++place) {
      const auto& machine = catalog.Machines()[place];
      json.BeginObject();
      json.Key("id");
      json.Number(place);
      json.Key("label");
      json.Text(ValidUtf8(machine.label));
      json.BeginArray("warnings");
      for (const auto& warning : machine.warnings) json.Text(ValidUtf8(warning));
      json.EndArray();
      json.EndObject();
    }
    json.EndArray();
    json.BeginArray("logs");
    for (const auto& log : catalog.Logs()) {
      const auto& summary = log.summary;
      json.BeginObject();
      json.Key("id");
      json.Text(ValidUtf8(log.id));
      json.Key("machine");
      json.Number(log.machine);
      json.Key("name");
      json.Text(ValidUtf8(log.name));
      json.Key("channel");
      json.Text(ValidUtf8(log.channel));
      json.Key("windows_file");
      json.Text(ValidUtf8(log.windowsFile));
      json.Key("format");
      json.Text(summary.format);
      json.Key("records");
      json.Number(summary.records);
      const bool any = summary.records > 0;
      json.Key("oldest_record");
      any ? json.Number(summary.oldestRecord) : json.Null();
      json.Key("newest_record");
      any ? json.Number(summary.newestRecord) : json.Null();
      json.Key("oldest_time");
      any ? json.Text(times.Write(summary.oldestTime)) : json.Null();
      json.Key("newest_time");
      any ? json.Text(times.Write(summary.newestTime)) : json.Null();
      json.Key("missing");
      json.Bool(log.missing);
      json.Key("dirty");
      json.Bool(summary.dirty);
      json.Key("wrapped");
      json.Bool(summary.wrapped);
      json.Key("full");
      json.Bool(summary.full);
      json.Key("damaged");
      json.Bool(summary.damaged);
      json.Key("skipped");
      json.Number(summary.skipped);
      json.Key("error");
      summary.error.empty() ? json.Null() : json.Text(ValidUtf8(summary.error));
      json.EndObject();
    }
    json.EndArray();
    json.EndObject();
    return out;
  }

  static void WriteProgress(JsonWriter& json, const IndexProgress& progress) {
    json.Key("indexed");
    json.Number(progress.indexed);
    json.Key("log_total");
    json.Number(progress.total);
    json.Key("complete");
    json.Bool(progress.complete);
    json.Key("error");
    progress.error.empty() ? json.Null() : json.Text(ValidUtf8(progress.error));
  }

  void Progress(const httplib::Request& request, httplib::Response& response) {
    const ServedLog* log = LogOf(request, response);
    if (!log) return;
    std::string out;
    JsonWriter json(out);
    json.BeginObject();
    WriteProgress(json, indexes.Of(*log).Progress());
    json.EndObject();
    SendJson(response, std::move(out));
  }

  void Records(const httplib::Request& request, httplib::Response& response) {
    const ServedLog* log = LogOf(request, response);
    if (!log) return;
    std::size_t from = 0, count = 0;
    if (!NumberParam(request, "from", 0, from) || !NumberParam(request, "count", 100, count))
      return SendError(response, 400, "from and count are whole numbers");
    count = std::min(count, kMaxRows);
    LogIndex& index = indexes.Of(*log);
    // The first rows are served as soon as the index holds them.
    index.WaitFor(from + count);
    auto view = ViewOf(*log, request, response);
    if (!view) return;
    const std::size_t total = view->places.size();
    const std::size_t first = std::min(from, total);
    const std::size_t last = std::min(total, first + count);
    std::vector<DWORD> numbers;
    std::vector<std::size_t> places;
    const auto records = index.Records();
    for (std::size_t row = first; row < last; ++row) {
      numbers.push_back(records[view->places[row]].number);
      places.push_back(view->places[row]);
    }
    std::vector<std::string> rows(numbers.size());
    std::string problem;
    const bool read = ReadRecordsByNumber(
        catalog, *log, numbers, false,
        [&](const ReadRecord& read) {
          std::string& out = rows[read.wanted];
          JsonWriter json(out);
          CEvtStruct& record = read.record;
          json.BeginObject();
          json.Key("row");
          json.Number(first + read.wanted);
          json.Key("record");
          json.Number(record.GetRecordNumber());
          json.Key("time");
          json.Text(times.Write(record.GetTimeGenerated()));
          json.Key("level");
          json.Text(EventTypeName(record.GetEventType()));
          json.Key("source");
          json.Ansi(record.GetSourceName() ? record.GetSourceName() : "");
          json.Key("event_code");
          json.Number(record.GetEventId() & 0xFFFF);
          json.Key("user");
          const std::string sid = SidText(record);
          if (const char* name = AccountName(record, sid))
            json.Ansi(name);
          else if (!sid.empty())
            json.Text(sid);
          else
            json.Null();
          json.Key("computer");
          json.Ansi(record.GetComputerName() ? record.GetComputerName() : "");
          json.Key("message");
          json.Text(FirstLine(record.GetTranslation()));
          json.EndObject();
        },
        problem);
    if (!read) return SendError(response, 500, problem);
    const IndexProgress progress = index.Progress();
    std::string out;
    JsonWriter json(out);
    json.BeginObject();
    json.Key("total");
    json.Number(total);
    json.Key("view_complete");
    json.Bool(view->complete);
    WriteProgress(json, progress);
    json.Key("from");
    json.Number(first);
    out += ",\"rows\":[";
    bool any = false;
    for (const auto& row : rows) {
      if (row.empty()) continue;  // no longer served (a log that changed)
      if (any) out += ',';
      out += row;
      any = true;
    }
    out += "]}";
    SendJson(response, std::move(out));
  }

  void Record(const httplib::Request& request, httplib::Response& response) {
    const ServedLog* log = LogOf(request, response);
    if (!log) return;
    const std::string numberText = request.matches[1];
    if (numberText.size() > 10) return SendError(response, 400, "no such record number");
    const unsigned long long number = std::stoull(numberText);
    if (number > 0xFFFFFFFFull) return SendError(response, 400, "no such record number");
    const std::string function = Param(request, "function");
    std::string recordJson, xml, translation, translationError;
    std::string problem;
    bool found = false;
    const bool read = ReadRecordsByNumber(
        catalog, *log, {static_cast<DWORD>(number)}, true,
        [&](const ReadRecord& read) {
          found = true;
          RecordContext context;
          RecordOrigin origin;
          context.origin = &origin;
          context.logName = log->name;
          context.log = read.log;
          context.times = &times;
          context.messageSource = read.messageSource;
          {
            MemoryFile file;
            MakeJsonPrinter(file.File())->Print(read.record, context);
            recordJson = file.Text();
          }
          {
            MemoryFile file;
            MakeXmlRecordPrinter(file.File())->Print(read.record, context);
            xml = file.Text();
          }
          CTrans translator;
          void* unused = nullptr;
          if (!function.empty() && !translator.GetFunctionTable().Lookup(function.c_str(), unused)) {
            translationError = "no rule module supplies the function \"" + function + "\"";
            return;
          }
          try {
            CEvtInfo info;
            translator.Translate(&read.record, info, CString(function.c_str()));
            translation = TranslationJson(read.record.GetRecordNumber(), info, times)
                              .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
          } catch (const CString& failure) {
            translationError = AnsiToUtf8(failure.GetString());
          }
        },
        problem);
    if (!read) return SendError(response, 500, problem);
    if (!found) return SendError(response, 404, "no record " + numberText + " in log " + log->id);
    while (!recordJson.empty() && recordJson.back() == '\n') recordJson.pop_back();
    while (!xml.empty() && xml.back() == '\n') xml.pop_back();
    std::string out = "{\"record\":" + recordJson + ",\"xml\":" + JsonText(ValidUtf8(xml));
    out += ",\"function\":" + JsonText(ValidUtf8(function));
    out += ",\"translation\":" + (translation.empty() ? std::string("null") : translation);
    out += ",\"translation_error\":" + (translationError.empty() ? std::string("null") : JsonText(ValidUtf8(translationError)));
    out += "}";
    SendJson(response, std::move(out));
  }

  void HistogramOfView(const httplib::Request& request, httplib::Response& response) {
    const ServedLog* log = LogOf(request, response);
    if (!log) return;
    std::size_t buckets = 0;
    if (!NumberParam(request, "buckets", 100, buckets)) return SendError(response, 400, "buckets is a whole number");
    // The histogram of the whole log where it is read soon; else of what is read so far (the
    // page asks again once the log is read).
    indexes.Of(*log).WaitComplete(std::chrono::milliseconds(1500));
    auto view = ViewOf(*log, request, response);
    if (!view) return;
    const Histogram histogram = HistogramOf(indexes.Of(*log), *view, buckets);
    std::string out;
    JsonWriter json(out);
    json.BeginObject();
    json.Key("total");
    json.Number(view->places.size());
    json.Key("view_complete");
    json.Bool(view->complete);
    json.Key("start");
    json.Number(static_cast<unsigned long long>(histogram.start));
    json.Key("start_time");
    json.Text(times.Write(static_cast<std::uint32_t>(histogram.start)));
    json.Key("bucket_seconds");
    json.Number(static_cast<unsigned long long>(histogram.bucketSeconds));
    json.BeginArray("counts");
    for (auto count : histogram.counts) json.Number(count);
    json.EndArray();
    json.EndObject();
    SendJson(response, std::move(out));
  }

  void Export(const httplib::Request& request, httplib::Response& response) {
    const ServedLog* log = LogOf(request, response);
    if (!log) return;
    const std::string format = Param(request, "format").empty() ? "json" : Param(request, "format");
    RecordFormat recordFormat;
    const char* extension;
    const char* type;
    if (format == "json") {
      recordFormat = RecordFormat::kJson, extension = "jsonl", type = "application/x-ndjson; charset=utf-8";
    } else if (format == "csv") {
      recordFormat = RecordFormat::kCsv, extension = "csv", type = "text/csv; charset=utf-8";
    } else if (format == "timesketch") {
      recordFormat = RecordFormat::kTimesketch, extension = "jsonl", type = "application/x-ndjson; charset=utf-8";
    } else {
      return SendError(response, 400, "format is json, csv or timesketch");
    }
    LogIndex& index = indexes.Of(*log);
    index.WaitFor(SIZE_MAX);
    auto view = ViewOf(*log, request, response);
    if (!view) return;
    const auto records = index.Records();
    std::vector<DWORD> numbers;
    numbers.reserve(view->places.size());
    for (auto place : view->places) numbers.push_back(records[place].number);
    // Written to a file, not memory: a whole log may be asked for.
    std::FILE* file = std::tmpfile();
    if (!file) return SendError(response, 500, "cannot make a temporary file for the export");
    RecordOrigin origin;
    std::string problem;
    {
      auto printer = MakeRecordPrinter(recordFormat, file);
      printer->Begin();
      const bool withSource = printer->ShowsMessageSource();
      if (!ReadRecordsByNumber(
              catalog, *log, numbers, withSource,
              [&](const ReadRecord& read) {
                RecordContext context;
                context.origin = &origin;
                context.logName = log->name;
                context.log = read.log;
                context.times = &times;
                context.messageSource = read.messageSource;
                printer->Print(read.record, context);
              },
              problem)) {
        std::fclose(file);
        return SendError(response, 500, problem);
      }
      printer->End();
    }
    std::fflush(file);
    std::string name = log->name;
    for (char& ch : name)
      if (!std::isalnum(static_cast<unsigned char>(ch)) && ch != '-' && ch != '_') ch = '_';
    response.set_header("Content-Disposition", "attachment; filename=\"" + name + "." + extension + "\"");
    response.set_header("Cache-Control", "no-store");
    const long size = std::ftell(file);
    std::rewind(file);
    std::shared_ptr<std::FILE> held(file, [](std::FILE* f) { std::fclose(f); });
    response.set_content_provider(static_cast<std::size_t>(std::max(0L, size)), type,
                                  [held](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                    char chunk[65536];
                                    std::fseek(held.get(), static_cast<long>(offset), SEEK_SET);
                                    const std::size_t n = std::fread(chunk, 1, std::min(length, sizeof chunk), held.get());
                                    if (n == 0) return false;
                                    sink.write(chunk, n);
                                    return true;
                                  });
  }

  void Functions(const httplib::Request&, httplib::Response& response) {
    std::vector<std::string> names;
    {
      std::lock_guard library(LibraryMutex());
      CTrans translator;
      const CMapStringToPtr& table = translator.GetFunctionTable();
      for (POSITION p = table.GetStartPosition(); p;) {
        CString name;
        void* address = nullptr;
        table.GetNextAssoc(p, name, address);
        names.push_back(AnsiToUtf8(name.GetString()));
      }
    }
    std::sort(names.begin(), names.end());
    std::string out;
    JsonWriter json(out);
    json.BeginObject();
    json.BeginArray("functions");
    for (const auto& name : names) json.Text(name);
    json.EndArray();
    json.EndObject();
    SendJson(response, std::move(out));
  }

  void Route() {
    server.set_pre_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
      for (const auto& header : kSecurityHeaders) response.set_header(header.name, header.value);
      const std::string host = request.get_header_value("Host");
      const std::string origin = request.get_header_value("Origin");
      if (!IsOwnHost(host, port) || !IsOwnOrigin(origin, port)) {
        SendError(response, 403, "this server answers only its own page (Host or Origin is foreign)");
        return httplib::Server::HandlerResponse::Handled;
      }
      return httplib::Server::HandlerResponse::Unhandled;
    });
    auto guarded = [](auto handler) {
      return [handler](const httplib::Request& request, httplib::Response& response) {
        try {
          handler(request, response);
        } catch (const std::exception& failure) {
          SendError(response, 500, failure.what());
        }
      };
    };
    server.Get("/api/logs", guarded([this](const httplib::Request&, httplib::Response& r) { SendJson(r, LogsJson()); }));
    server.Get("/api/progress", guarded([this](const httplib::Request& q, httplib::Response& r) { Progress(q, r); }));
    server.Get("/api/records", guarded([this](const httplib::Request& q, httplib::Response& r) { Records(q, r); }));
    server.Get(R"(/api/record/(\d+))", guarded([this](const httplib::Request& q, httplib::Response& r) { Record(q, r); }));
    server.Get("/api/histogram",
               guarded([this](const httplib::Request& q, httplib::Response& r) { HistogramOfView(q, r); }));
    server.Get("/api/export", guarded([this](const httplib::Request& q, httplib::Response& r) { Export(q, r); }));
    server.Get("/api/functions", guarded([this](const httplib::Request& q, httplib::Response& r) { Functions(q, r); }));
    server.Get(R"(/[a-z._]*)", [](const httplib::Request& request, httplib::Response& response) {
      const PageFile* file = FindPageFile(request.path);
      if (!file) {
        response.status = 404;
        response.set_content("not found", "text/plain; charset=utf-8");
        return;
      }
      response.set_content(std::string(file->content), std::string(file->contentType).c_str());
    });
  }
};

PageServer::PageServer(std::vector<SourceMachine> machines, const TimeWriter& times)
    : state_(std::make_unique<State>(std::move(machines), times)) {
  state_->Route();
  state_->indexes.IndexAllInTurn();
}

PageServer::~PageServer() { Stop(); }

int PageServer::Bind(const std::string& address, int port, std::string& problem) {
  const int bound = port == 0 ? state_->server.bind_to_any_port(address) : (state_->server.bind_to_port(address, port) ? port : -1);
  if (bound < 0) {
    problem = "cannot listen on " + address + " port " + std::to_string(port);
    return -1;
  }
  state_->port = bound;
  return bound;
}

void PageServer::Run() { state_->server.listen_after_bind(); }

void PageServer::Stop() {
  if (state_) state_->server.stop();
}

}  // namespace evtkit::host::serve
