#!/usr/bin/python3
"""Prints the records that libevt's evtexport recovers from an .evt file (evtexport -m recovered):
one JSON object a line with the record number, both times, the source name and the strings."""
import calendar
import json
import subprocess
import sys
import time


def seconds(text):
    """'Nov 09, 2004 11:33:23 UTC' as seconds since 1970."""
    return calendar.timegm(time.strptime(text, "%b %d, %Y %H:%M:%S UTC"))


def main(path):
    output = subprocess.run(["/usr/bin/evtexport", "-m", "recovered", path], check=True,
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout.decode("utf-8", "replace")
    records = []
    record = None
    for line in output.splitlines():
        key, _, value = line.partition("\t: ")  # names are padded with tabs
        key = key.strip()
        if key == "Event number":
            record = {"record_number": int(value), "strings": []}
            records.append(record)
        elif record is None:
            continue
        elif key == "Creation time":
            record["time_generated"] = seconds(value)
        elif key == "Written time":
            record["time_written"] = seconds(value)
        elif key == "Source name":
            record["source"] = value
        elif key.startswith("String: "):
            record["strings"].append(value)
    for record in records:
        print(json.dumps(record))


if __name__ == "__main__":
    main(sys.argv[1])
