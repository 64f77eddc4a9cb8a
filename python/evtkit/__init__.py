"""Windows event logs read on Linux as the machine they came from shows them.

    >>> import evtkit
    >>> machine = evtkit.Machine("/cases/ws01")          # a copy of the machine's system drive
    >>> for record in machine.read("System", event_id=7036):
    ...     print(record.time_generated, record.source, record.message)

Records are read one at a time through evtkit's event-log service and rendered with the
machine's own registry and message modules; their attributes have the names and values of
`evtkit read --format json` (times as aware datetimes in UTC, data as bytes).
"""

from __future__ import annotations

import datetime as _datetime
import json as _json
import os as _os
from typing import Any, Dict, Iterable, Iterator, List, Optional, Union

from ._evtkit import (DamagedRecordWarning, Error, RecordReader as _RecordReader, machine_logs as _machine_logs, save_archive as _save_archive, load_archive as _load_archive,
                      set_rule_module_folder as _set_rule_module_folder, translate_record_copy as _translate_record_copy,
                      carve_file as _carve_file)

__all__ = ["DamagedRecordWarning", "Error", "Machine", "Record", "carve", "load", "read_file", "save", "to_dataframe"]

EventIds = Union[int, Iterable[int], None]
Times = Union[_datetime.datetime, int, float, None]


class Record:
    """One event-log record: `record.event_code`, `record.message`, `record.strings`, ...

    The fields are those of `evtkit read --format json`: record_number, time_generated,
    time_written, event_id (the full 32 bits), event_code (its low 16 bits, the number users
    know), event_type, event_category, source, computer, user (None when the machine cannot
    name the account, or there is none), sid (None when the record has no user), strings,
    data (bytes), message, message_found (False only for the fallback text).
    """

    __slots__ = ("_fields", "_copy")

    def __init__(self, fields: Dict[str, Any]) -> None:
        self._copy = fields.pop("_record_copy", None)  # the record copy, for translation
        self._fields = fields

    def __getattr__(self, name: str) -> Any:
        try:
            return self._fields[name]
        except KeyError:
            raise AttributeError(f"a record has no field {name!r}") from None

    def to_dict(self) -> Dict[str, Any]:
        """The record's fields as a new dictionary."""
        return dict(self._fields)

    def __repr__(self) -> str:
        f = self._fields
        return (f"<evtkit.Record #{f['record_number']} {f['time_generated'].isoformat()} "
                f"{f['source']} {f['event_code']}>")

    def __eq__(self, other: object) -> bool:
        return isinstance(other, Record) and self._fields == other._fields


_rule_modules_found = False


def _use_rule_modules() -> None:
    """Points the translator at the rule modules (RUL*.DLL) of the evtkit program: the folder
    EVTKIT_RULE_MODULES names, else the program's bin folder beside this package (the build
    tree's build/bin, or an installed prefix's bin)."""
    global _rule_modules_found
    if _rule_modules_found:
        return
    here = _os.path.dirname(_os.path.abspath(__file__))
    candidates = [_os.environ.get("EVTKIT_RULE_MODULES", ""),
                  _os.path.join(here, "..", "..", "bin"),                 # build/python/evtkit
                  _os.path.join(here, "..", "..", "..", "..", "bin")]     # PREFIX/lib/python3/dist-packages/evtkit
    for folder in candidates:
        if folder and _os.path.isfile(_os.path.join(folder, "RULGENERIC.DLL")):
            _set_rule_module_folder(_os.path.abspath(folder))
            break
    _rule_modules_found = True


def _event_codes(event_id: EventIds) -> list:
    if event_id is None:
        return []
    if isinstance(event_id, int):
        return [event_id & 0xFFFF]
    return sorted({int(code) & 0xFFFF for code in event_id})


def _seconds(value: Times, name: str) -> Optional[int]:
    if value is None:
        return None
    if isinstance(value, _datetime.datetime):
        if value.tzinfo is None:
            raise ValueError(f"{name}: a datetime with a time zone is needed (datetime.timezone.utc, say)")
        return int(value.timestamp())
    return int(value)


def _sources(source: Union[str, Iterable[str], None]) -> list:
    if source is None:
        return []
    if isinstance(source, str):
        return [source]
    return list(source)


def _records(reader: Iterator[Dict[str, Any]]) -> Iterator[Record]:
    for fields in reader:
        yield Record(fields)


class Machine:
    """A Windows machine as a folder holding a copy of its system drive (a mounted image or a
    triage copy): its logs are read with its own registry, message modules and accounts."""

    def __init__(self, path: Union[str, "_os.PathLike[str]"]) -> None:
        path = _os.fspath(path)
        if not _os.path.isdir(path):
            what = "does not exist" if not _os.path.exists(path) else "is not a folder"
            raise Error(f"machine {path}: {what}")
        self.path = _os.path.abspath(path)

    def logs(self) -> List[Dict[str, Any]]:
        """The machine's logs, as `evtkit logs --format json` lists them: name, channel,
        windows_file, file (its host path), missing, format, size, records, oldest_record,
        oldest_time, newest_record, newest_time (aware datetimes), dirty, wrapped, full,
        damaged, skipped, error. Logs are found through the EventLog key, WINEVT\\Channels and
        the files in winevt\\Logs; a log's name or channel is what read() takes."""
        return _machine_logs(self.path)

    def read(self, log: str, *, server: Optional[str] = None, newest_first: bool = False, recovered: bool = False,
             event_id: EventIds = None, source: Union[str, Iterable[str], None] = None,
             since: Times = None, until: Times = None) -> Iterator[Record]:
        """The records of a log ("System", "Application", a channel name), oldest first.

        server: a server's log (rendered on this machine, as Windows does); recovered: the records
        found in the log's file outside its live records follow the live ones, every record
        with `provenance` ("live", "slack") and the recovered ones with provenance_file,
        provenance_offset (and checksums_held for .evtx); event_id: a code or
        codes (low 16 bits); source: source name(s), without regard to case; since/until:
        aware datetimes (or seconds since 1970) bounding the time generated. Raises
        evtkit.Error (with .code) when the log cannot be opened or read.
        """
        return _records(_RecordReader(self.path, log=log, server=server, newest_first=newest_first,
                                      recovered=recovered,
                                      event_codes=_event_codes(event_id), sources=_sources(source),
                                      since=_seconds(since, "since"), until=_seconds(until, "until")))

    def translate(self, record: Record, function: Optional[str] = None) -> Dict[str, Any]:
        """The record translated into fields by the rule modules, as `evtkit translate --format
        json` gives them: record_number, decor_class, match_keys, fields (id, name, type, value,
        ...), analysis_fields. function: a translation function (`evtkit functions` lists
        them); by default the generic module's. Raises evtkit.Error for a function no module
        supplies."""
        if record._copy is None:
            raise Error("the record holds no record copy to translate")
        _use_rule_modules()
        return _json.loads(_translate_record_copy(record._copy, self.path, function))

    def read_file(self, path: Union[str, "_os.PathLike[str]"], **options: Any) -> Iterator[Record]:
        """The records of a log file (.evt or .evtx), rendered with this machine."""
        return read_file(path, machine=self, **options)

    def __repr__(self) -> str:
        return f"evtkit.Machine({self.path!r})"


def read_file(path: Union[str, "_os.PathLike[str]"], machine: Optional[Machine] = None, *,
              newest_first: bool = False, recovered: bool = False, event_id: EventIds = None,
              source: Union[str, Iterable[str], None] = None, since: Times = None,
              until: Times = None) -> Iterator[Record]:
    """The records of a lone log file (.evt or .evtx, told by content), oldest first.

    With a machine, messages and accounts come from it; without one, no message is rendered
    (message_found is False) and the strings carry what the record says.
    """
    return _records(_RecordReader(machine.path if machine else "", file=_os.fspath(path),
                                  newest_first=newest_first, recovered=recovered, event_codes=_event_codes(event_id),
                                  sources=_sources(source), since=_seconds(since, "since"),
                                  until=_seconds(until, "until")))


def save(path: Union[str, "_os.PathLike[str]"], machine: Machine, log: str, *, server: Optional[str] = None) -> None:
    """Reads a log of the machine whole and writes its source, records and message texts to an
    archive file (the class library's persistent object format), replacing it only when complete."""
    _save_archive(_os.fspath(path), machine.path, log, server)


def load(path: Union[str, "_os.PathLike[str]"], machine: Optional[Machine] = None) -> list:
    """The records of an archive file with the message texts it keeps (the legacy fields only);
    account names are looked up on the machine given, else only well-known ones are named."""
    return [Record(fields) for fields in _load_archive(_os.fspath(path), machine.path if machine else "")]


def carve(path: Union[str, "_os.PathLike[str]"], machine: Optional[Machine] = None) -> list:
    """The records of event logs found at any offset of any file (an image of unallocated
    space, a page file, a log with a destroyed header), each once, with provenance "carved",
    provenance_file, provenance_offset and provenance_other_offsets, as `evtkit carve` gives
    them. With a machine they are rendered on it; without one no message is rendered. What
    looked like a record and was none comes as a DamagedRecordWarning."""
    return [Record(fields) for fields in _carve_file(_os.fspath(path), machine.path if machine else "")]


def to_dataframe(records: Iterable[Record]):
    """A pandas DataFrame of the records, one row each (pandas is imported only here)."""
    import pandas

    return pandas.DataFrame.from_records([record.to_dict() for record in records])
