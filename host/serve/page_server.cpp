/*
 * Answers the page's HTTP requests over the machines given. A check of Host and Origin sees each
 * request first; then a route picks the handler, which finds the log, its index and the filtered
 * view, and reads the chosen records again by number where their content is needed. The handlers
 * share one State, which holds the catalog, the indexes and the views. Construction sets the
 * routes and starts the indexing; Bind must then succeed before Run, because Run serves the socket
 * that Bind opened and the Host and Origin checks use the port it stored.
 */
#include "host/serve/page_server.h"

#include <httplib.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <mutex>

#include "host/record_fields.h"
#include "host/serve/catalog_json.h"
#include "host/serve/library_lock.h"
#include "host/serve/log_index.h"
#include "host/serve/page_files.h"
#include "host/serve/record_detail.h"
#include "host/serve/record_reader.h"
#include "host/serve/record_rows.h"
#include "host/serve/record_view.h"
#include "host/serve/request_guard.h"
#include "host/serve/rule_functions.h"
#include "host/serve/served_logs.h"
#include "host/serve/view_export.h"

namespace evtkit::host::serve {
namespace {

// Rows a request may ask for at once: a screenful and more, never the whole log.
constexpr std::size_t kMaxRows = 1000;

std::string JsonText(std::string_view utf8) {
  std::string out;
  AppendJsonString(out, utf8);
  return out;
}

// The body is taken by value so that a handler can move a large answer in. Nothing may be cached,
// since the same URL gives more as the index grows.
void SendJson(httplib::Response& response, std::string body, int status = 200) {
  response.status = status;
  response.set_header("Cache-Control", "no-store");
  response.set_content(std::move(body), "application/json; charset=utf-8");
}

// The reason may quote a parameter of the request or a library's message, so it goes through
// ValidUtf8 before it is quoted as JSON.
void SendError(httplib::Response& response, int status, const std::string& what) {
  SendJson(response, "{\"error\":" + JsonText(ValidUtf8(what)) + "}", status);
}

// Absent and empty look alike to the callers: `count=` takes the default just as a missing count
// does.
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
  // At most 12 digits keeps stoull from throwing, as 999999999999 fits its type. Signs, spaces and
  // points are refused too, so "-5" and "1.5" give false.
  if (text.size() > 12 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  value = std::stoull(text);
  return true;
}

// The catalog reads the machines through the library, as every request does: in its turn.
LogCatalog ReadCatalog(std::vector<SourceMachine> machines) {
  // The guard is released only after the returned catalog has been built, so the whole reading
  // runs under the mutex.
  std::lock_guard library(LibraryMutex());
  return LogCatalog(std::move(machines));
}

}  // namespace

// The order of the members matters: indexes and views are built from the catalog, so it comes
// first and is destroyed after them.
struct PageServer::State {
  State(std::vector<SourceMachine> machines, const TimeWriter& timeWriter)
      : catalog(ReadCatalog(std::move(machines))),
        indexes(catalog),
        views(catalog, indexes),
        times(timeWriter) {}

  LogCatalog catalog;
  LogIndexes indexes;
  RecordViews views;
  // Held by reference: the TimeWriter given to PageServer must outlive it.
  const TimeWriter& times;
  httplib::Server server;
  // Zero until Bind stores the real port. The pre-routing handler reads it at each request, which
  // is why Route can run before the port is known.
  int port = 0;

  // Null means that the 404 has already been written, so a handler just returns.
  const ServedLog* LogOf(const httplib::Request& request, httplib::Response& response) {
    const std::string id = Param(request, "log");
    const ServedLog* log = catalog.Find(id);
    if (!log) SendError(response, 404, "no log \"" + id + "\" on the machines served");
    return log;
  }

  // Null means that the 400 has already been written. The whole query is passed on, so a handler
  // needs no knowledge of the filters, and the shared pointer keeps the view alive while the
  // handler uses it.
  std::shared_ptr<const RecordView> ViewOf(const ServedLog& log, const httplib::Request& request,
                                           httplib::Response& response) {
    std::string problem;
    auto view = views.ViewOf(log, request.params, problem);
    if (!view) SendError(response, 400, problem);
    return view;
  }

  // Writes members into an object that the caller has opened and will close, so that /api/progress
  // and /api/records report the same keys.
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

  // A row goes through three numberings: its position in the view, its place in the index and its
  // record number in the log. With from=200, count=100 and a view of 250 rows, first is 200 and
  // last 250, so 50 numbers are read again, and the one with `wanted` 3 is written as row 203.
  void Records(const httplib::Request& request, httplib::Response& response) {
    const ServedLog* log = LogOf(request, response);
    if (!log) return;
    std::size_t from = 0, count = 0;
    if (!NumberParam(request, "from", 0, from) || !NumberParam(request, "count", 100, count))
      return SendError(response, 400, "from and count are whole numbers");
    // A larger count is cut, not refused: count=5000 gives at most 1000 rows.
    count = std::min(count, kMaxRows);
    LogIndex& index = indexes.Of(*log);
    // The first rows are served as soon as the index holds them.
    index.WaitFor(from + count);
    auto view = ViewOf(*log, request, response);
    if (!view) return;
    const std::size_t total = view->places.size();
    // A start past the end gives an empty page: with 40 rows and from=100, first and last are both
    // 40, and the answer's "from" says 40.
    const std::size_t first = std::min(from, total);
    const std::size_t last = std::min(total, first + count);
    std::vector<DWORD> numbers;
    // Copied after the view is made. The index may still be growing, and an earlier copy could be
    // too short for the view's places.
    const auto records = index.Records();
    for (std::size_t row = first; row < last; ++row) numbers.push_back(records[view->places[row]].number);
    // One slot for each number, filled by its `wanted` place, so the rows keep the view's order
    // and a record that is not found leaves its slot empty.
    std::vector<std::string> rows(numbers.size());
    std::string problem;
    const bool read = ReadRecordsByNumber(
        catalog, *log, numbers, false,
        [&](const ReadRecord& read) {
          std::string& out = rows[read.wanted];
          JsonWriter json(out);
          WriteRowJson(json, read.record, first + read.wanted, times);
        },
        problem);
    if (!read) return SendError(response, 500, problem);
    // Taken after the rows were read, so these counts may be ahead of the view; view_complete
    // speaks for the view itself.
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
    // The rows are finished JSON, so they are appended to `out` past the writer. The comma, the
    // array and the closing brace are therefore written by hand.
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
    // The route lets only digits through, and ten of them cannot overflow stoull. 4294967295
    // itself has ten, so 9999999999 still needs the range check below.
    if (numberText.size() > 10) return SendError(response, 400, "no such record number");
    const unsigned long long number = std::stoull(numberText);
    if (number > 0xFFFFFFFFull) return SendError(response, 400, "no such record number");
    const std::string function = Param(request, "function");
    std::string detail;
    std::string problem;
    // A successful read says only that the log could be opened. This flag tells a missing record
    // (404) from a log that cannot be read (500).
    bool found = false;
    const bool read = ReadRecordsByNumber(
        catalog, *log, {static_cast<DWORD>(number)}, true,
        [&](const ReadRecord& read) {
          found = true;
          detail = RecordDetailJson(read.record, read.log, read.messageSource, log->name, function, times);
        },
        problem);
    if (!read) return SendError(response, 500, problem);
    if (!found) return SendError(response, 404, "no record " + numberText + " in log " + log->id);
    SendJson(response, std::move(detail));
  }

  // The total and the counts come from the same view, so they speak of the same records even while
  // the index grows.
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

  // The export is written to a file in full before the answer starts, so a failure on the way can
  // still be answered with a 500.
  void Export(const httplib::Request& request, httplib::Response& response) {
    const ServedLog* log = LogOf(request, response);
    if (!log) return;
    const std::string formatName = Param(request, "format").empty() ? "json" : Param(request, "format");
    const ExportFormat* format = FindExportFormat(formatName);
    if (!format) return SendError(response, 400, "format is json, csv or timesketch");
    LogIndex& index = indexes.Of(*log);
    // No index reaches this count, so the wait ends only when the index is complete and the export
    // covers the whole log.
    index.WaitFor(SIZE_MAX);
    auto view = ViewOf(*log, request, response);
    if (!view) return;
    const auto records = index.Records();
    std::vector<DWORD> numbers;
    numbers.reserve(view->places.size());
    for (auto place : view->places) numbers.push_back(records[place].number);
    std::string problem;
    // Shared because the content provider below runs after this function has returned; its copy
    // keeps the file open until then.
    std::shared_ptr<std::FILE> file = WriteExport(catalog, *log, numbers, *format, times, problem);
    if (!file) return SendError(response, 500, problem);
    response.set_header("Content-Disposition", "attachment; filename=\"" + ExportFileName(*log, *format) + "\"");
    response.set_header("Cache-Control", "no-store");
    // The position after the writing is taken as the length; ftell's -1 on failure becomes 0.
    const long size = std::ftell(file.get());
    std::rewind(file.get());
    response.set_content_provider(static_cast<std::size_t>(std::max(0L, size)), std::string(format->contentType).c_str(),
                                  [file](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                    char chunk[65536];
                                    // The server calls again with a new offset until the whole
                                    // length is sent, so each call seeks for itself and sends at
                                    // most 64 KB.
                                    std::fseek(file.get(), static_cast<long>(offset), SEEK_SET);
                                    const std::size_t n = std::fread(chunk, 1, std::min(length, sizeof chunk), file.get());
                                    // Returning false ends the transfer. With true, a file that
                                    // ran short would be asked again and again for bytes that
                                    // never come.
                                    if (n == 0) return false;
                                    sink.write(chunk, n);
                                    return true;
                                  });
  }

  void Functions(const httplib::Request&, httplib::Response& response) {
    std::string out;
    JsonWriter json(out);
    json.BeginObject();
    json.BeginArray("functions");
    for (const auto& name : RuleFunctionNames()) json.Text(name);
    json.EndArray();
    json.EndObject();
    SendJson(response, std::move(out));
  }

  void Route() {
    server.set_pre_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
      // Set before the check, so that refusals carry these headers too.
      for (const auto& header : kSecurityHeaders) response.set_header(header.name, header.value);
      const std::string host = request.get_header_value("Host");
      const std::string origin = request.get_header_value("Origin");
      if (!IsOwnHost(host, port) || !IsOwnOrigin(origin, port)) {
        SendError(response, 403, "this server answers only its own page (Host or Origin is foreign)");
        // Handled ends the request here; Unhandled below lets the routing go on.
        return httplib::Server::HandlerResponse::Handled;
      }
      return httplib::Server::HandlerResponse::Unhandled;
    });
    // Turns a std::exception from a handler into a JSON answer with status 500. The handler is
    // captured by value because the server keeps it long after Route has returned.
    auto guarded = [](auto handler) {
      return [handler](const httplib::Request& request, httplib::Response& response) {
        try {
          handler(request, response);
        } catch (const std::exception& failure) {
          SendError(response, 500, failure.what());
        }
      };
    };
    server.Get("/api/logs", guarded([this](const httplib::Request&, httplib::Response& r) { SendJson(r, CatalogJson(catalog, times)); }));
    server.Get("/api/progress", guarded([this](const httplib::Request& q, httplib::Response& r) { Progress(q, r); }));
    server.Get("/api/records", guarded([this](const httplib::Request& q, httplib::Response& r) { Records(q, r); }));
    // The digits captured here are what Record reads as matches[1].
    server.Get(R"(/api/record/(\d+))", guarded([this](const httplib::Request& q, httplib::Response& r) { Record(q, r); }));
    server.Get("/api/histogram",
               guarded([this](const httplib::Request& q, httplib::Response& r) { HistogramOfView(q, r); }));
    server.Get("/api/export", guarded([this](const httplib::Request& q, httplib::Response& r) { Export(q, r); }));
    server.Get("/api/functions", guarded([this](const httplib::Request& q, httplib::Response& r) { Functions(q, r); }));
    // The pattern allows no second slash, so it cannot take an /api/ path; it does match "/"
    // alone.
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
  // bind_to_any_port returns the port it chose, or a negative number; bind_to_port only says
  // whether it worked, so the port asked for stands in for it.
  const int bound = port == 0 ? state_->server.bind_to_any_port(address) : (state_->server.bind_to_port(address, port) ? port : -1);
  if (bound < 0) {
    problem = "cannot listen on " + address + " port " + std::to_string(port);
    return -1;
  }
  state_->port = bound;
  return bound;
}

// Blocks the calling thread, so Stop has to come from another one.
void PageServer::Run() { state_->server.listen_after_bind(); }

void PageServer::Stop() {
  if (state_) state_->server.stop();
}

}  // namespace evtkit::host::serve
