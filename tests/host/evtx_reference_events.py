"""Prints, one JSON object a line, each event of an EVTX log as an independent reader renders its
XML, or each event of a file of XML events one a line (evtkit read --format xml):

    {"record": <EventRecordID>, "event_data": [[key, text], ...] or null,
     "tree": [tag, {attribute: value}, text, [children...]]}

or each record of evtkit's JSON lines (evtkit read --format json) as {"record", "event_data"}.
EventData's keys are the values' Name attributes, else their positions ("0", "1", ...; also for a
name that came before), values without text are left out (see below), and the element's name
(Binary) keys a value that is no Data element.

The tree is made comparable across readers, the same way for each: hexadecimal numbers lose
their leading zeros (evtxexport pads them to their width, Windows does not), line breaks are
LF (an XML parser makes a raw CR LF one LF), a control character is "[ctl XX]" (whether raw, as
evtxexport writes it, or a character reference, as evtkit does), text is stripped, and
EventData children without attributes, text or children are left out (evtxexport leaves out an
element whose value is absent; the event, python3-evtx and evtkit keep it empty).

Usage: evtx_reference_events.py evtxexport|python-evtx|xml-lines|json-lines FILE
"""
import json
import re
import subprocess
import sys
import xml.etree.ElementTree as ElementTree

NS = "{http://schemas.microsoft.com/win/2004/08/events/event}"


HEX = re.compile(r"^0x0*([0-9a-fA-F]+)$")
CONTROL_REFERENCE = re.compile(r"&#x([0-9A-Fa-f]{1,2});")
RAW_CONTROL = re.compile(r"[\x00-\x08\x0b\x0c\x0e-\x1f]")


def comparable(text):
    text = (text or "").replace("\r\n", "\n").strip()
    match = HEX.match(text)
    return "0x" + match.group(1).lower() if match else text


def without_control_characters(xml):
    def reference(match):
        value = int(match.group(1), 16)
        return "[ctl %02X]" % value if value < 0x20 and value not in (0x9, 0xA, 0xD) else match.group(0)
    xml = CONTROL_REFERENCE.sub(reference, xml)
    return RAW_CONTROL.sub(lambda match: "[ctl %02X]" % ord(match.group(0)), xml)


def comparable_data(pairs):
    pairs = [[key, comparable(without_control_characters(value))] for key, value in pairs]
    return [pair for pair in pairs if pair[1]]


def is_empty(element):
    return not element.attrib and not (element.text or "").strip() and len(element) == 0


def tree_of(element):
    children = [child for child in element if not (element.tag == NS + "EventData" and is_empty(child))]
    return [element.tag, {name: comparable(value) for name, value in sorted(element.attrib.items())},
            comparable(element.text), [tree_of(child) for child in children]]


def describe(root):
    system = root.find(NS + "System")
    record_id = system.find(NS + "EventRecordID") if system is not None else None
    event_data = root.find(NS + "EventData")
    data = None
    if event_data is not None:
        data, taken = [], set()
        for position, item in enumerate(event_data):
            key = item.get("Name") if item.tag == NS + "Data" else item.tag[len(NS):]
            if not key or key in taken:
                key = str(position)
                while key in taken:
                    position += 1
                    key = str(position)
            taken.add(key)
            data.append([key, "".join(item.itertext())])
        data = comparable_data(data)
    return {
        "record": int(record_id.text) if record_id is not None and record_id.text else None,
        "event_data": data,
        "tree": tree_of(root),
    }


def parsed(xml):
    """The event's root element, or the parser's complaint as a text."""
    try:
        return ElementTree.fromstring(without_control_characters(xml))
    except ElementTree.ParseError as error:
        return str(error)


def events_of_evtxexport(path):
    output = subprocess.run(["evtxexport", "-f", "xml", path], check=True, capture_output=True).stdout
    text = output.decode("utf-8", errors="replace")
    start = text.find("<Event")
    while start >= 0:
        end = text.find("</Event>", start)
        if end < 0:
            break
        yield parsed(text[start:end + len("</Event>")])
        start = text.find("<Event", end)


def events_of_python_evtx(path):
    """python3-evtx writes a Binary element's bytes in base64; Windows (and the others) in hex."""
    import base64
    from Evtx.Evtx import Evtx

    with Evtx(path) as log:
        for record in log.records():
            root = parsed(record.xml())
            for binary in [] if isinstance(root, str) else root.iter(NS + "Binary"):
                if binary.text:
                    binary.text = base64.b64decode(binary.text).hex().upper()
            yield root


def events_of_xml_lines(path):
    with open(path, encoding="utf-8") as lines:
        for line in lines:
            if line.strip():
                yield parsed(line)


def records_of_json_lines(path):
    with open(path, encoding="utf-8") as lines:
        for line in lines:
            record = json.loads(line)
            data = record.get("event_data")
            print(json.dumps({"record": record["event_record_id"],
                              "event_data": None if data is None else comparable_data(list(data.items()))},
                             ensure_ascii=False))


def main(reader, path):
    if reader == "json-lines":
        records_of_json_lines(path)
        return
    readers = {"evtxexport": events_of_evtxexport, "python-evtx": events_of_python_evtx,
               "xml-lines": events_of_xml_lines}
    for root in readers[reader](path):
        if isinstance(root, str):  # an event whose XML does not parse: said, and the rest go on
            print(json.dumps({"record": None, "event_data": None, "tree": None, "unreadable": root}))
        else:
            print(json.dumps(describe(root), ensure_ascii=False))


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
