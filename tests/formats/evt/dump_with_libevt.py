#!/usr/bin/python3
"""Prints the records of an .evt file as libevt (pyevt) reads them: one JSON object a line,
the records first, then those that it recovered from unused space."""
import json
import sys

import pyevt


def text(value):
    return value if value is not None else ""


def attempt(read, fallback):
    """pyevt raises where a record lacks a part (no data, unreadable strings)."""
    try:
        return read()
    except OSError:
        return fallback


def main(path):
    log = pyevt.file()
    log.open(path)
    for recovered in (False, True):
        count = log.number_of_recovered_records if recovered else log.number_of_records
        for index in range(count):
            # One record object at a time: pyevt does not keep earlier ones valid.
            record = log.get_recovered_record(index) if recovered else log.get_record(index)
            dump(record, recovered)
    log.close()


def dump(record, recovered):
    count = attempt(lambda: record.number_of_strings, 0)
    strings = [text(attempt(lambda: record.get_string(i), None)) for i in range(count)]
    data = attempt(lambda: record.data, None) or b""
    print(json.dumps({
        "record_number": record.identifier,
        "time_generated": record.get_creation_time_as_integer(),
        "time_written": record.get_written_time_as_integer(),
        "event_id": record.event_identifier,
        "event_type": record.event_type,
        "event_category": record.event_category,
        "source": text(record.source_name),
        "computer": text(record.computer_name),
        "sid": text(record.user_security_identifier),
        "strings": strings,
        "data": data.hex(),
        "offset": record.offset,
        "recovered": recovered,
        }))


if __name__ == "__main__":
    main(sys.argv[1])
