"""Compiles an instrumentation manifest (XML) into the binary form that a provider module keeps
as its WEVT_TEMPLATE resource, and its localized strings into a message-compiler text (.mc)
for windmc. The layout written is the one src/formats/wevt/FORMAT.md describes.

    compile_manifest.py MANIFEST.xml --binary OUT.bin --mc OUT.mc [--rc OUT.rc] [--listing OUT.txt]

--rc writes a resource script holding the WEVT_TEMPLATE resource and including messages.rc,
the message table's script that windmc makes of the message text (run on it as messages.mc). --listing writes what the manifest defines, one
line per definition, in the form the reader's tests list what they read back.

Message numbers: an event's message gets the event's value (facility 0), unless two events
with different messages share it; every other string a number of its class's facility
(provider and channels 0x10, levels 0x20, tasks 0x30, opcodes 0x40, keywords 0x50, maps 0x60,
events that share a value 0x70), counting from 1. A string referred to twice keeps its number.
"""
import argparse
import re
import struct
import sys
import uuid
import xml.etree.ElementTree as ET

EVENTS_NS = "http://schemas.microsoft.com/win/2004/08/events"
NO_MESSAGE = 0xFFFFFFFF

IN_TYPES = {
    "win:UnicodeString": 0x01, "win:AnsiString": 0x02, "win:Int8": 0x03, "win:UInt8": 0x04,
    "win:Int16": 0x05, "win:UInt16": 0x06, "win:Int32": 0x07, "win:UInt32": 0x08,
    "win:Int64": 0x09, "win:UInt64": 0x0A, "win:Float": 0x0B, "win:Double": 0x0C,
    "win:Boolean": 0x0D, "win:Binary": 0x0E, "win:GUID": 0x0F, "win:Pointer": 0x10,
    "win:FILETIME": 0x11, "win:SYSTEMTIME": 0x12, "win:SID": 0x13, "win:HexInt32": 0x14,
    "win:HexInt64": 0x15,
}
OUT_TYPES = {
    "xs:string": 0x01, "xs:dateTime": 0x02, "xs:byte": 0x03, "xs:unsignedByte": 0x04,
    "xs:short": 0x05, "xs:unsignedShort": 0x06, "xs:int": 0x07, "xs:unsignedInt": 0x08,
    "xs:long": 0x09, "xs:unsignedLong": 0x0A, "xs:float": 0x0B, "xs:double": 0x0C,
    "xs:boolean": 0x0D, "xs:GUID": 0x0E, "xs:hexBinary": 0x0F, "win:HexInt8": 0x10,
    "win:HexInt16": 0x11, "win:HexInt32": 0x12, "win:HexInt64": 0x13, "win:PID": 0x14,
    "win:TID": 0x15, "win:Port": 0x16, "win:IPv4": 0x17, "win:IPv6": 0x18,
    "win:SocketAddress": 0x19, "win:CIMDateTime": 0x1A, "win:ETWTIME": 0x1B, "win:Xml": 0x1C,
    "win:ErrorCode": 0x1D, "win:Win32Error": 0x1E, "win:NTSTATUS": 0x1F, "win:HResult": 0x20,
}
# The output type each input type has when the manifest names none.
DEFAULT_OUT = {
    0x01: 0x01, 0x02: 0x01, 0x03: 0x03, 0x04: 0x04, 0x05: 0x05, 0x06: 0x06, 0x07: 0x07,
    0x08: 0x08, 0x09: 0x09, 0x0A: 0x0A, 0x0B: 0x0B, 0x0C: 0x0C, 0x0D: 0x0D, 0x0E: 0x0F,
    0x0F: 0x0E, 0x10: 0x13, 0x11: 0x02, 0x12: 0x02, 0x13: 0x01, 0x14: 0x12, 0x15: 0x13,
}
# The levels, opcodes and imported channels that Windows predefines.
WIN_LEVELS = {"win:Critical": 1, "win:Error": 2, "win:Warning": 3, "win:Informational": 4, "win:Verbose": 5}
WIN_OPCODES = {"win:Info": 0, "win:Start": 1, "win:Stop": 2}
WIN_CHANNELS = {"System": 8, "Application": 9, "Security": 10}
CULTURES = {"en-US": 0x0409, "de-DE": 0x0407, "fr-FR": 0x040C, "neutral": 0x0000}

ITEM_LENGTH_FROM_ITEM = 0x0002
ITEM_COUNT_FROM_ITEM = 0x0004


class ManifestError(Exception):
    pass


def local(tag):
    return tag.split("}", 1)[1] if "}" in tag else tag


def children(element, name):
    return [child for child in element if local(child.tag) == name]


def child(element, name):
    found = children(element, name)
    return found[0] if found else None


def number(text):
    text = text.strip()
    return int(text, 16) if text.lower().startswith("0x") else int(text)


def string_ref(text):
    """The string id of "$(string.Id)", or None."""
    if text is None:
        return None
    match = re.fullmatch(r"\$\(string\.([^)]+)\)", text.strip())
    if not match:
        raise ManifestError(f"message {text!r} is not of the form $(string.Id)")
    return match.group(1)


def name_hash(name):
    value = 0
    encoded = name.encode("utf-16-le")
    for i in range(0, len(encoded), 2):
        value = (value * 65599 + struct.unpack_from("<H", encoded, i)[0]) & 0xFFFFFFFF
    return value & 0xFFFF


def template_guid(provider_guid, tid):
    # A template's identifier, the same on every compilation of the same manifest.
    return uuid.uuid5(provider_guid, tid)


class Messages:
    """The message numbers of the strings that definitions refer to."""

    FACILITIES = {"provider": 0x10, "channel": 0x10, "level": 0x20, "task": 0x30, "opcode": 0x40,
                  "keyword": 0x50, "map": 0x60, "event": 0x70}

    def __init__(self, strings):
        self.strings = strings  # culture -> {id: text}
        self.numbers = {}       # string id -> number
        self.next = {}

    def number(self, string_id, kind, preferred=None):
        if string_id is None:
            return NO_MESSAGE
        if not any(string_id in table for table in self.strings.values()):
            raise ManifestError(f"string {string_id!r} is not in the string table")
        if string_id in self.numbers:
            return self.numbers[string_id]
        taken = set(self.numbers.values())
        if preferred is not None and preferred not in taken:
            value = preferred
        else:
            facility = self.FACILITIES[kind]
            while True:
                code = self.next.get(facility, 1)
                self.next[facility] = code + 1
                value = facility << 16 | code
                if value not in taken:
                    break
        self.numbers[string_id] = value
        return value

    def text(self, number, culture="en-US"):
        for string_id, value in self.numbers.items():
            if value == number:
                return self.strings.get(culture, {}).get(string_id)
        return None


class Provider:
    pass


def namespace(tag):
    return tag[1:].split("}")[0] if tag.startswith("{") else ""


def parse_xml_fragment(element, items, parent_namespace=EVENTS_NS):
    """The template's own XML (UserData's child): elements, attributes, text with %N substitutions.
    An element declares its namespace where it differs from its parent's."""
    node = {"name": local(element.tag), "attributes": [], "content": []}
    if namespace(element.tag) != parent_namespace:
        node["attributes"].append(("xmlns", split_text(namespace(element.tag), items)))
    for key, value in element.attrib.items():
        node["attributes"].append((local(key), split_text(value, items)))
    if element.text and element.text.strip():
        node["content"].extend(split_text(element.text.strip(), items))
    for sub in element:
        node["content"].append(("element", parse_xml_fragment(sub, items, namespace(element.tag))))
        if sub.tail and sub.tail.strip():
            node["content"].extend(split_text(sub.tail.strip(), items))
    return node


def split_text(text, items):
    pieces = []
    for part in re.split(r"(%\d+)", text):
        if not part:
            continue
        if re.fullmatch(r"%\d+", part):
            index = int(part[1:]) - 1
            if index < 0 or index >= len(items):
                raise ManifestError(f"substitution {part} names no data item")
            pieces.append(("substitution", index))
        else:
            pieces.append(("text", part))
    return pieces


def read_manifest(path):
    tree = ET.parse(path)
    root = tree.getroot()
    if local(root.tag) != "instrumentationManifest":
        raise ManifestError("the root element is not instrumentationManifest")
    strings = {}
    localization = child(root, "localization")
    if localization is not None:
        for resources in children(localization, "resources"):
            culture = resources.get("culture")
            if culture not in CULTURES:
                raise ManifestError(f"culture {culture!r} is not one this compiler knows")
            table = strings.setdefault(culture, {})
            string_table = child(resources, "stringTable")
            for string in children(string_table, "string") if string_table is not None else []:
                table[string.get("id")] = string.get("value")
    messages = Messages(strings)
    instrumentation = child(root, "instrumentation")
    events = child(instrumentation, "events")
    providers = []
    for element in children(events, "provider"):
        providers.append(read_provider(element, messages))
    return providers, messages, strings


def read_provider(element, messages):
    p = Provider()
    p.name = element.get("name")
    p.guid = uuid.UUID(element.get("guid"))
    p.message = messages.number(string_ref(element.get("message")), "provider")

    p.channels = []  # (value, name, message, chid)
    chids = {}
    channels = child(element, "channels")
    next_value = 16
    for ch in list(channels) if channels is not None else []:
        kind = local(ch.tag)
        if kind not in ("channel", "importChannel"):
            continue
        name = ch.get("name")
        chid = ch.get("chid") or name
        if ch.get("value") is not None:
            value = number(ch.get("value"))
        elif kind == "importChannel" and name in WIN_CHANNELS:
            value = WIN_CHANNELS[name]
        else:
            value = next_value
        next_value = max(next_value, value + 1)
        chids[chid] = value
        chids[name] = value
        p.channels.append((value, name, messages.number(string_ref(ch.get("message")), "channel")))

    p.levels = []  # (value, name, message)
    level_values = {}
    levels = child(element, "levels")
    for lv in children(levels, "level") if levels is not None else []:
        value = number(lv.get("value"))
        level_values[lv.get("name")] = value
        p.levels.append((value, lv.get("name"), messages.number(string_ref(lv.get("message")), "level")))

    p.tasks = []  # (value, name, message, guid)
    p.opcodes = []  # (id, name, message)
    task_values = {}
    opcode_values = {}  # (task name or None, opcode name) -> value
    tasks = child(element, "tasks")
    for tk in children(tasks, "task") if tasks is not None else []:
        value = number(tk.get("value"))
        task_values[tk.get("name")] = value
        guid = uuid.UUID(tk.get("eventGUID")) if tk.get("eventGUID") else None
        p.tasks.append((value, tk.get("name"), messages.number(string_ref(tk.get("message")), "task"), guid))
        nested = child(tk, "opcodes")
        for op in children(nested, "opcode") if nested is not None else []:
            op_value = number(op.get("value"))
            opcode_values[(tk.get("name"), op.get("name"))] = op_value
            p.opcodes.append((value << 16 | op_value, op.get("name"),
                              messages.number(string_ref(op.get("message")), "opcode")))
    opcodes = child(element, "opcodes")
    for op in children(opcodes, "opcode") if opcodes is not None else []:
        op_value = number(op.get("value"))
        opcode_values[(None, op.get("name"))] = op_value
        p.opcodes.append((op_value, op.get("name"), messages.number(string_ref(op.get("message")), "opcode")))

    p.keywords = []  # (mask, name, message)
    keyword_masks = {}
    keywords = child(element, "keywords")
    for kw in children(keywords, "keyword") if keywords is not None else []:
        mask = number(kw.get("mask"))
        keyword_masks[kw.get("name")] = mask
        p.keywords.append((mask, kw.get("name"), messages.number(string_ref(kw.get("message")), "keyword")))

    p.maps = []  # (name, is_bitmap, [(value, message)])
    map_names = {}
    maps = child(element, "maps")
    for mp in list(maps) if maps is not None else []:
        kind = local(mp.tag)
        if kind not in ("valueMap", "bitMap"):
            continue
        entries = [(number(entry.get("value")), messages.number(string_ref(entry.get("message")), "map"))
                   for entry in children(mp, "map")]
        map_names[mp.get("name")] = len(p.maps)
        p.maps.append((mp.get("name"), kind == "bitMap", entries))

    p.templates = []  # dicts
    template_ids = {}
    templates = child(element, "templates")
    for tp in children(templates, "template") if templates is not None else []:
        tid = tp.get("tid")
        items = []
        data_names = [d.get("name") for d in children(tp, "data")]
        for d in children(tp, "data"):
            in_type = IN_TYPES.get(d.get("inType"))
            if in_type is None:
                raise ManifestError(f"data {d.get('name')!r}: input type {d.get('inType')!r} is not known")
            out_name = d.get("outType")
            if out_name is not None and out_name not in OUT_TYPES:
                raise ManifestError(f"data {d.get('name')!r}: output type {out_name!r} is not known")
            item = {"name": d.get("name"), "in": in_type, "out": OUT_TYPES[out_name] if out_name else DEFAULT_OUT[in_type],
                    "flags": 0, "count": 0, "length": 0, "map": d.get("map")}
            for attribute, flag in (("count", ITEM_COUNT_FROM_ITEM), ("length", ITEM_LENGTH_FROM_ITEM)):
                text = d.get(attribute)
                if text is None:
                    continue
                if re.fullmatch(r"(0x[0-9a-fA-F]+|\d+)", text):
                    item[attribute] = number(text)
                elif text in data_names:
                    item[attribute] = data_names.index(text)
                    item["flags"] |= flag
                else:
                    raise ManifestError(f"data {d.get('name')!r}: {attribute} {text!r} names no data item")
            if item["map"] is not None and item["map"] not in map_names:
                raise ManifestError(f"data {d.get('name')!r}: map {item['map']!r} is not defined")
            items.append(item)
        user_data = child(tp, "UserData")
        if user_data is not None:
            inner = list(user_data)
            if len(inner) != 1:
                raise ManifestError(f"template {tid!r}: UserData holds {len(inner)} elements, not one")
            xml = parse_xml_fragment(inner[0], items)
            kind = 2
        else:
            xml = {"name": "EventData", "attributes": [], "content": []}
            for index, item in enumerate(items):
                xml["content"].append(("element", {"name": "Data", "attributes": [("Name", [("text", item["name"])])],
                                                   "content": [("substitution", index)]}))
            kind = 1
        template_ids[tid] = len(p.templates)
        p.templates.append({"tid": tid, "guid": template_guid(p.guid, tid), "kind": kind, "items": items, "xml": xml})

    p.events = []
    events = child(element, "events")
    used_levels = {}
    used_opcodes = {}
    for ev in children(events, "event") if events is not None else []:
        value = number(ev.get("value"))
        version = number(ev.get("version") or "0")

        def lookup(attribute, table, predefined=None, used=None):
            text = ev.get(attribute)
            if text is None:
                return 0
            if text in table:
                return table[text]
            if predefined and text in predefined:
                if used is not None:
                    used[text] = predefined[text]
                return predefined[text]
            raise ManifestError(f"event {value}: {attribute} {text!r} is not defined")

        channel = lookup("channel", chids)
        level = lookup("level", level_values, WIN_LEVELS, used_levels)
        task = lookup("task", task_values)
        opcode_name = ev.get("opcode")
        task_specific_opcode = ev.get("task") is not None and (ev.get("task"), opcode_name) in opcode_values
        if opcode_name is None:
            opcode = 0
        elif task_specific_opcode:
            opcode = opcode_values[(ev.get("task"), opcode_name)]
        elif (None, opcode_name) in opcode_values:
            opcode = opcode_values[(None, opcode_name)]
        elif opcode_name in WIN_OPCODES:
            opcode = WIN_OPCODES[opcode_name]
            used_opcodes[opcode_name] = opcode
        else:
            raise ManifestError(f"event {value}: opcode {opcode_name!r} is not defined")
        mask = 0
        for name in (ev.get("keywords") or "").split():
            if name not in keyword_masks:
                raise ManifestError(f"event {value}: keyword {name!r} is not defined")
            mask |= keyword_masks[name]
        tid = ev.get("template")
        if tid is not None and tid not in template_ids:
            raise ManifestError(f"event {value}: template {tid!r} is not defined")
        message = messages.number(string_ref(ev.get("message")), "event", preferred=value)
        p.events.append({"value": value, "version": version, "channel": channel, "level": level, "opcode": opcode,
                         "task": task, "keywords": mask, "template": template_ids.get(tid), "message": message,
                         "task_name": ev.get("task"), "opcode_name": opcode_name, "level_name": ev.get("level"),
                         "task_specific_opcode": task_specific_opcode})
    # Predefined levels and opcodes that events use are kept in the tables too, as names.
    for name, value in sorted(used_levels.items(), key=lambda item: item[1]):
        p.levels.append((value, name, NO_MESSAGE))
    for name, value in sorted(used_opcodes.items(), key=lambda item: item[1]):
        p.opcodes.append((value, name, NO_MESSAGE))
    return p


# ---- the binary form ----------------------------------------------------------------------

def u16(value):
    return struct.pack("<H", value)


def u32(value):
    return struct.pack("<I", value)


def u64(value):
    return struct.pack("<Q", value)


def guid_bytes(value):
    return value.bytes_le if value is not None else bytes(16)


def name_block(text):
    """A size-counted name, NUL-terminated, padded to a multiple of 8 bytes."""
    body = text.encode("utf-16-le") + b"\0\0"
    size = 4 + len(body)
    size += -size % 8
    return u32(size) + body + bytes(size - 4 - len(body))


def inline_name(text):
    return u16(name_hash(text)) + u16(len(text)) + text.encode("utf-16-le") + b"\0\0"


def value_text(text):
    return bytes([0x05, 0x01]) + u16(len(text)) + text.encode("utf-16-le")


def substitution_type(item):
    base = item["in"]
    is_array = item["count"] != 0 or item["flags"] & ITEM_COUNT_FROM_ITEM
    return base | (0x80 if is_array and item["count"] != 1 else 0)


def xml_content(pieces, items):
    out = b""
    for kind, value in pieces:
        if kind == "text":
            out += value_text(value)
        elif kind == "substitution":
            out += bytes([0x0D]) + u16(value) + bytes([substitution_type(items[value])])
        else:
            out += xml_element(value, items)
    return out


def xml_element(node, items):
    body = inline_name(node["name"])
    if node["attributes"]:
        attributes = b""
        for i, (name, pieces) in enumerate(node["attributes"]):
            more = i + 1 < len(node["attributes"])
            attributes += bytes([0x46 if more else 0x06]) + inline_name(name) + xml_content(pieces, items)
        body += u32(len(attributes)) + attributes
    if node["content"]:
        body += bytes([0x02]) + xml_content(node["content"], items) + bytes([0x04])
    else:
        body += bytes([0x03])
    token = 0x41 if node["attributes"] else 0x01
    return bytes([token]) + u16(0xFFFF) + u32(len(body)) + body


def build_template(p, template, at, map_offsets):
    """A TEMP block placed at offset `at` of the manifest."""
    xml = bytes([0x0F, 0x01, 0x01, 0x00]) + xml_element(template["xml"], template["items"]) + b"\0"
    items_offset = at + 40 + len(xml)
    names_offset = items_offset + 20 * len(template["items"])
    descriptors = b""
    names = b""
    for item in template["items"]:
        map_offset = map_offsets[item["map"]] if item["map"] is not None else 0
        descriptors += (u32(0) + bytes([item["in"], item["out"]]) + u16(item["flags"]) + u32(map_offset) +
                        u16(item["count"]) + u16(item["length"]) + u32(names_offset + len(names)))
        names += name_block(item["name"])
    body = xml + descriptors + names
    size = 40 + len(body)
    header = (b"TEMP" + u32(size) + u32(len(template["items"])) + u32(len(template["items"])) +
              u32(items_offset if template["items"] else size) + u32(template["kind"]) + guid_bytes(template["guid"]))
    return header + body


def list_block(signature, entries_at, entry_count, build_entries, empty_size_zero=False):
    """A list block at offset `entries_at - 12`: header, entries, then the names they point to."""
    if entry_count == 0 and empty_size_zero:
        return signature + u32(0) + u32(0)
    body = build_entries(entries_at)
    return signature + u32(12 + len(body)) + u32(entry_count) + body


def named_entries(entry_size, rows, entry_of):
    """Builds entries of `entry_size` followed by their names, given where the entries start."""
    def build(start):
        names_at = start + entry_size * len(rows)
        entries = b""
        names = b""
        for row in rows:
            entries += entry_of(row, names_at + len(names))
            names += name_block(row[1])
        return entries + names
    return build


def build_provider(p, at):
    """The WEVT block of a provider placed at offset `at`, and the offsets of its definitions."""
    kinds = [k for k in ("CHAN", "MAPS", "TTBL", "OPCO", "LEVL", "TASK", "KEYW", "EVNT")
             if k not in ("CHAN", "MAPS") or (k == "CHAN" and p.channels) or (k == "MAPS" and p.maps)]
    header_size = 20 + 8 * len(kinds)
    blocks = {}
    offsets = {}
    position = at + header_size
    map_offsets = {}
    definition_offsets = {"level": {}, "opcode": {}, "task": {}}
    for kind in kinds:
        offsets[kind] = position
        if kind == "CHAN":
            data = list_block(b"CHAN", position + 12, len(p.channels), named_entries(
                16, p.channels, lambda row, name_at: u32(row[0]) + u32(name_at) + u32(0) + u32(row[2])))
        elif kind == "LEVL":
            for i, row in enumerate(p.levels):
                definition_offsets["level"][row[0]] = position + 12 + 12 * i
            data = list_block(b"LEVL", position + 12, len(p.levels), named_entries(
                12, p.levels, lambda row, name_at: u32(row[0]) + u32(row[2]) + u32(name_at)), True)
        elif kind == "OPCO":
            for i, row in enumerate(p.opcodes):
                definition_offsets["opcode"][row[0]] = position + 12 + 12 * i
            data = list_block(b"OPCO", position + 12, len(p.opcodes), named_entries(
                12, p.opcodes, lambda row, name_at: u32(row[0]) + u32(row[2]) + u32(name_at)), True)
        elif kind == "TASK":
            for i, row in enumerate(p.tasks):
                definition_offsets["task"][row[0]] = position + 12 + 28 * i
            data = list_block(b"TASK", position + 12, len(p.tasks), named_entries(
                28, p.tasks, lambda row, name_at: u32(row[0]) + u32(row[2]) + guid_bytes(row[3]) + u32(name_at)), True)
        elif kind == "KEYW":
            data = list_block(b"KEYW", position + 12, len(p.keywords), named_entries(
                16, p.keywords, lambda row, name_at: u64(row[0]) + u32(row[2]) + u32(name_at)), True)
        elif kind == "MAPS":
            # The offsets of every map but the first, which follows them; the names after the maps.
            first = position + 12 + 4 * (len(p.maps) - 1)
            sizes = [16 + 8 * len(entries) for _, _, entries in p.maps]
            starts = [first + sum(sizes[:i]) for i in range(len(p.maps))]
            names_at = first + sum(sizes)
            names = b""
            maps = b""
            for (name, is_bitmap, entries), start in zip(p.maps, starts):
                map_offsets[name] = start
                maps += (b"BMAP" if is_bitmap else b"VMAP") + u32(16 + 8 * len(entries)) + u32(names_at + len(names)) + \
                    u32(len(entries)) + b"".join(u32(value) + u32(message) for value, message in entries)
                names += name_block(name)
            body = b"".join(u32(start) for start in starts[1:]) + maps + names
            data = b"MAPS" + u32(12 + len(body)) + u32(len(p.maps)) + body
        elif kind == "TTBL":
            body = b""
            for template in p.templates:
                template["offset"] = position + 12 + len(body)
                body += build_template(p, template, template["offset"], map_offsets)
            data = b"TTBL" + u32(12 + len(body)) + u32(len(p.templates)) + body
        elif kind == "EVNT":
            body = b""
            for ev in p.events:
                template_offset = p.templates[ev["template"]]["offset"] if ev["template"] is not None else 0
                opcode_id = ev["opcode"] | (ev["task"] << 16 if ev["task_specific_opcode"] else 0)
                body += (u16(ev["value"]) + bytes([ev["version"], ev["channel"], ev["level"], ev["opcode"]]) +
                         u16(ev["task"]) + u64(ev["keywords"]) + u32(ev["message"]) + u32(template_offset) +
                         u32(definition_offsets["opcode"].get(opcode_id, 0) if ev["opcode_name"] else 0) +
                         u32(definition_offsets["level"].get(ev["level"], 0) if ev["level_name"] else 0) +
                         u32(definition_offsets["task"].get(ev["task"], 0) if ev["task_name"] else 0) +
                         u32(0) + u32(0) + u32(0))
            data = b"EVNT" + u32(16 + len(body)) + u32(len(p.events)) + u32(0) + body
        blocks[kind] = data
        position += len(data)
        position += -position % 4
        blocks[kind] += bytes(-len(data) % 4)
    size = position - at
    descriptors = b"".join(u32(offsets[kind]) + u32(0) for kind in kinds)
    header = b"WEVT" + u32(size) + u32(p.message) + u32(len(kinds)) + u32(0) + descriptors
    return header + b"".join(blocks[kind] for kind in kinds)


def build_manifest(providers):
    at = 16 + 20 * len(providers)
    descriptors = b""
    bodies = b""
    for p in providers:
        descriptors += guid_bytes(p.guid) + u32(at + len(bodies))
        bodies += build_provider(p, at + len(bodies))
    size = at + len(bodies)
    return b"CRIM" + u32(size) + u16(3) + u16(1) + u32(len(providers)) + descriptors + bodies


# ---- the message compiler's text -----------------------------------------------------------

def build_mc(messages, strings):
    cultures = [c for c in CULTURES if c in strings]
    facilities = sorted({number >> 16 for number in messages.numbers.values()})
    lines = ["MessageIdTypedef=DWORD",
             "FacilityNames=(" + " ".join(f"F{f:03X}=0x{f:X}" for f in facilities) + ")",
             "LanguageNames=(" + " ".join(f"L{CULTURES[c]:04X}=0x{CULTURES[c]:X}:MSG{CULTURES[c]:05X}" for c in cultures) + ")",
             ""]
    for string_id, value in sorted(messages.numbers.items(), key=lambda item: item[1]):
        lines.append(f";// {string_id}")
        lines.append(f"MessageId=0x{value & 0xFFFF:X} Facility=F{value >> 16:03X}")
        for culture in cultures:
            text = strings[culture].get(string_id)
            if text is None:
                continue
            lines.append(f"Language=L{CULTURES[culture]:04X}")
            for line in text.split("\n"):
                if line.strip() == ".":
                    raise ManifestError(f"string {string_id!r} holds a line with a lone '.'")
                lines.append(line)
            lines.append(".")
        lines.append("")
    return "\n".join(lines) + "\n"


# ---- the listing --------------------------------------------------------------------------

def quoted(text):
    if text is None:
        return "-"
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"').replace("\r", "\\r").replace("\n", "\\n") + '"'


def message_text(messages, number):
    return quoted(messages.text(number)) if number != NO_MESSAGE else "-"


def guid_text(value):
    return "{" + str(value).upper() + "}"


def xml_text(node, items):
    def pieces_text(pieces):
        out = ""
        for kind, value in pieces:
            if kind == "text":
                out += value.replace("&", "&amp;").replace("<", "&lt;").replace('"', "&quot;")
            elif kind == "substitution":
                out += f"{{{value}:{substitution_type(items[value]):#x}}}"
            else:
                out += xml_text(value, items)
        return out
    text = "<" + node["name"]
    for name, pieces in node["attributes"]:
        text += f' {name}="{pieces_text(pieces)}"'
    if not node["content"]:
        return text + "/>"
    return text + ">" + pieces_text(node["content"]) + "</" + node["name"] + ">"


def listing(providers, messages):
    lines = []
    for p in providers:
        g = guid_text(p.guid)
        lines.append(f"provider {g} message={message_text(messages, p.message)}")
        for value, name, message in p.channels:
            lines.append(f"provider {g} channel {value} name={quoted(name)} message={message_text(messages, message)}")
        for value, name, message in p.levels:
            lines.append(f"provider {g} level {value} name={quoted(name)} message={message_text(messages, message)}")
        for value, name, message, guid in p.tasks:
            lines.append(f"provider {g} task {value} name={quoted(name)} guid={guid_text(guid) if guid else '-'} "
                         f"message={message_text(messages, message)}")
        for value, name, message in p.opcodes:
            lines.append(f"provider {g} opcode {value:#x} name={quoted(name)} message={message_text(messages, message)}")
        for mask, name, message in p.keywords:
            lines.append(f"provider {g} keyword {mask:#x} name={quoted(name)} message={message_text(messages, message)}")
        for name, is_bitmap, entries in p.maps:
            lines.append(f"provider {g} map {quoted(name)} kind={'bit' if is_bitmap else 'value'} entries={len(entries)}")
            for value, message in entries:
                lines.append(f"provider {g} map {quoted(name)} entry {value:#x} message={message_text(messages, message)}")
        for template in p.templates:
            t = guid_text(template["guid"])
            lines.append(f"provider {g} template {t} kind={template['kind']} items={len(template['items'])}")
            lines.append(f"provider {g} template {t} xml={xml_text(template['xml'], template['items'])}")
            for index, item in enumerate(template["items"]):
                lines.append(f"provider {g} template {t} item {index} name={quoted(item['name'])} in={item['in']:#x} "
                             f"out={item['out']:#x} flags={item['flags']:#x} count={item['count']} length={item['length']} "
                             f"map={quoted(item['map'])}")
        for ev in p.events:
            template = guid_text(p.templates[ev["template"]]["guid"]) if ev["template"] is not None else "-"
            lines.append(f"provider {g} event {ev['value']} version={ev['version']} channel={ev['channel']} "
                         f"level={ev['level']} opcode={ev['opcode']} task={ev['task']} keywords={ev['keywords']:#x} "
                         f"template={template} message={message_text(messages, ev['message'])}")
    return "\n".join(lines) + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("manifest")
    parser.add_argument("--binary", required=True)
    parser.add_argument("--mc", required=True)
    parser.add_argument("--rc")
    parser.add_argument("--listing")
    args = parser.parse_args()
    try:
        providers, messages, strings = read_manifest(args.manifest)
        binary = build_manifest(providers)
        mc = build_mc(messages, strings)
    except (ManifestError, ET.ParseError, ValueError, KeyError) as error:
        print(f"{args.manifest}: {error}", file=sys.stderr)
        return 1
    with open(args.binary, "wb") as out:
        out.write(binary)
    with open(args.mc, "w", encoding="utf-8", newline="\n") as out:
        out.write(mc)
    if args.rc:
        binary_name = args.binary.replace("\\", "/").rsplit("/", 1)[-1]
        mc_rc = "messages.rc"  # what windmc makes of the message text, beside the script
        with open(args.rc, "w", encoding="utf-8", newline="\n") as out:
            out.write(f'#include "{mc_rc}"\n\nLANGUAGE 0x9, 0x1\n1 WEVT_TEMPLATE "{binary_name}"\n')
    if args.listing:
        with open(args.listing, "w", encoding="utf-8", newline="\n") as out:
            out.write(listing(providers, messages))
    return 0


if __name__ == "__main__":
    sys.exit(main())
