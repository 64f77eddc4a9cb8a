#include "host/serve/catalog_json.h"

#include "host/record_fields.h"

namespace evtkit::host::serve {

std::string CatalogJson(const LogCatalog& catalog, const TimeWriter& times) {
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

}  // namespace evtkit::host::serve
