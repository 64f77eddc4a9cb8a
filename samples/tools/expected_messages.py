"""Writes what every record of a sample machine's logs should show, from the machine's readable
sources alone: the log descriptions (make_sample_log's JSON), the instrumentation manifests of its
providers and the message texts (.mc) of its classic sources and parameter modules. The rendering
tests compare what evtkit makes of the built machine with it.

    expected_messages.py OUT.json --manifest FILE.man ... --legacy SOURCE=FILE.mc ...
                         --parameters FILE.mc --log LOG=DESCRIPTION.json=WINDOWS_FILE ...

Each record gets its log, record number, provider, event identifier and version, its EventData
values as the record's XML shows them ("values", in template order, with the template's
"data_names" for a manifest event), the road its message takes
("manifest" for a record of a provider that a manifest defines, "legacy" for a classic source),
the message number, and its text in en-US and de-DE ("de-DE" is null for the classic sources,
whose modules hold English texts only).

How the values of a manifest event are written into its message (%1 ... %n, template order):
  UnicodeString, AnsiString  as they are
  integers                   in decimal
  HexInt32, HexInt64         "0x" and upper-case hexadecimal digits, no padding ("0x3E7")
  Pointer (SizeT)            "0x" and lower-case hexadecimal digits, no padding ("0x1f2c")
  Boolean                    "true" or "false"
  GUID                       "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper case
  SID                        its text form ("S-1-5-18")
  a value with a value map   the map entry's text; a value the map lacks in decimal
  a value with a bit map     the texts of the set bits, in the map's order, joined by ", "
Then every "%%N" in the text is replaced by message N of the parameter module, in the same
language. Texts have no trailing line end.
"""
import argparse
import json
import os
import re
import sys
import uuid

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import compile_manifest  # noqa: E402

CULTURES = ("en-US", "de-DE")
MC_LANGUAGES = {"English": "en-US", "German": "de-DE"}


class SourceError(Exception):
    pass


def read_mc(path):
    """{culture: {message id: text}} of a message text file (the subset our .mc files use)."""
    texts = {}
    lines = open(path, encoding="utf-8").read().split("\n")
    message_id = None
    i = 0
    while i < len(lines):
        line = lines[i].strip()
        i += 1
        if line.startswith("MessageId="):
            message_id = int(line.split("=", 1)[1].split()[0], 0)
        elif line.startswith("Language=") and message_id is not None:
            culture = MC_LANGUAGES.get(line.split("=", 1)[1].strip())
            body = []
            while i < len(lines) and lines[i].rstrip("\r") != ".":
                body.append(lines[i].rstrip("\r"))
                i += 1
            i += 1
            if culture:
                texts.setdefault(culture, {})[message_id] = "\r\n".join(body)
    return texts


def format_classic(text, inserts):
    """A message text as FormatMessage writes it with insertion strings (%n, %t, %%, %N)."""
    def replace(match):
        token = match.group(1)
        if token == "n":
            return "\r\n"
        if token == "t":
            return "\t"
        if token in ("%", ".", "!", " "):
            return token
        index = int(token)
        if index > len(inserts):
            raise SourceError(f"the text {text!r} needs insert %{index}")
        return inserts[index - 1]
    out = re.sub(r"%(n|t|%|\.|!| |[1-9][0-9]?)", replace, text)
    return out.rstrip("\r\n")


def guid_text(text):
    return "{" + str(uuid.UUID(text)).upper() + "}"


def xml_value(value):
    """A typed value of a log description as the record's XML shows it."""
    (kind, raw), = value.items()
    if kind == "string":
        return raw
    if kind in ("uint8", "uint16", "uint32", "uint64"):
        return str(int(raw))
    if kind in ("hex32", "hex64", "pointer"):
        return f"0x{int(raw, 0):x}"
    if kind == "bool":
        return "true" if raw else "false"
    if kind == "guid":
        return guid_text(raw)
    if kind == "sid":
        return raw
    raise SourceError(f"value type {kind!r} is not known")


VALUE_TYPES = {  # description value type -> template input types it may fill
    "string": {0x01}, "uint8": {0x04}, "uint16": {0x06}, "uint32": {0x08}, "uint64": {0x0A},
    "hex32": {0x14, 0x08}, "hex64": {0x15}, "pointer": {0x10}, "bool": {0x0D}, "guid": {0x0F}, "sid": {0x13},
}


def message_value(value, item, provider, messages, culture):
    (kind, raw), = value.items()
    if item["map"] is not None:
        name, is_bitmap, entries = next(m for m in provider.maps if m[0] == item["map"])
        number = int(raw, 0) if isinstance(raw, str) else int(raw)
        text_of = lambda message: messages.text(message, culture).strip()  # noqa: E731
        if is_bitmap:
            return ", ".join(text_of(message) for bit, message in entries if number & bit)
        for entry, message in entries:
            if entry == number:
                return text_of(message)
        return str(number)
    if kind in ("hex32", "hex64"):
        return f"0x{int(raw, 0):X}"
    return xml_value(value)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("output")
    parser.add_argument("--manifest", action="append", default=[])
    parser.add_argument("--legacy", action="append", default=[], help="SOURCE=FILE.mc")
    parser.add_argument("--parameters", action="append", default=[])
    parser.add_argument("--log", action="append", default=[], help="LOG=DESCRIPTION.json=WINDOWS_FILE")
    args = parser.parse_args()
    try:
        providers = {}
        for path in args.manifest:
            found, messages, _ = compile_manifest.read_manifest(path)
            for p in found:
                providers[guid_text(str(p.guid))] = (p, messages)
        legacy = {}
        for pair in args.legacy:
            source, path = pair.split("=", 1)
            legacy[source] = read_mc(path)
        parameters = {}
        for path in args.parameters:
            for culture, table in read_mc(path).items():
                parameters.setdefault(culture, {}).update(table)

        def with_parameters(text, culture):
            def replace(match):
                number = int(match.group(1))
                if number not in parameters.get(culture, {}):
                    raise SourceError(f"no parameter text {number} in {culture}")
                return parameters[culture][number].rstrip("\r\n")
            return re.sub(r"%%([0-9]+)", replace, text)

        records = []
        for spec in args.log:
            log, description_path, windows_file = spec.split("=", 2)
            description = json.load(open(description_path, encoding="utf-8"))
            number = description.get("first_record_number", 1)
            for index, record in enumerate(description["records"]):
                where = f"{description_path}: record {index}"
                entry = {"log": log, "file": windows_file, "record": number, "provider": record["source"],
                         "provider_guid": guid_text(record["provider_guid"]) if "provider_guid" in record else None,
                         "event_id": record["event"], "version": record.get("version", 0)}
                number += 1
                if record.get("manifest"):
                    provider, messages = providers[entry["provider_guid"]]
                    event = next((e for e in provider.events
                                  if e["value"] == record["event"] and e["version"] == entry["version"]), None)
                    if event is None:
                        raise SourceError(f"{where}: the manifest defines no event {record['event']} "
                                          f"version {entry['version']}")
                    template = provider.templates[event["template"]]
                    values = record.get("values", [])
                    names = [item["name"] for item in template["items"]]
                    if names != record.get("data_names") or len(values) != len(names):
                        raise SourceError(f"{where}: the values are not those of template {template['tid']}")
                    for value, item in zip(values, template["items"]):
                        (kind, _), = value.items()
                        if item["in"] not in VALUE_TYPES.get(kind, set()):
                            raise SourceError(f"{where}: {item['name']}: a {kind} value for input type {item['in']:#x}")
                    entry["data_names"] = names
                    entry["values"] = [xml_value(v) for v in values]
                    entry["road"] = "manifest"
                    entry["message_number"] = event["message"]
                    for culture in CULTURES:
                        text = messages.text(event["message"], culture)
                        if text is None:
                            raise SourceError(f"{where}: no {culture} text for message {event['message']:#x}")
                        inserts = [message_value(v, item, provider, messages, culture)
                                   for v, item in zip(values, template["items"])]
                        entry[culture] = with_parameters(format_classic(text, inserts), culture)
                else:
                    inserts = record.get("strings", [])
                    entry["values"] = inserts
                    entry["road"] = "legacy"
                    severity = {"success": 0, "informational": 1, "warning": 2, "error": 3}[record.get("severity", "success")]
                    entry["message_number"] = severity << 30 | record["event"]
                    table = legacy.get(record["source"], {}).get("en-US", {})
                    if record["event"] not in table:
                        raise SourceError(f"{where}: source {record['source']!r} has no text {record['event']}")
                    entry["en-US"] = format_classic(table[record["event"]], inserts)
                    entry["de-DE"] = None
                records.append(entry)
    except (SourceError, compile_manifest.ManifestError, KeyError, ValueError, StopIteration) as error:
        print(f"expected_messages: {error}", file=sys.stderr)
        return 1
    with open(args.output, "w", encoding="utf-8", newline="\n") as out:
        json.dump({"records": records}, out, ensure_ascii=False, indent=1)
        out.write("\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
