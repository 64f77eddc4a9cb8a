import datetime
import os
from typing import Any, Dict, Iterable, Iterator, Optional, Union

EventIds = Union[int, Iterable[int], None]
Times = Union[datetime.datetime, int, float, None]
Sources = Union[str, Iterable[str], None]

class Error(Exception):
    code: int

class DamagedRecordWarning(UserWarning): ...

class Record:
    record_number: int
    time_generated: datetime.datetime
    time_written: datetime.datetime
    event_id: int
    event_code: int
    event_type: int
    event_category: int
    source: str
    computer: str
    user: Optional[str]
    sid: Optional[str]
    strings: list[str]
    data: bytes
    message: str
    message_found: bool
    def __init__(self, fields: Dict[str, Any]) -> None: ...
    def to_dict(self) -> Dict[str, Any]: ...

class Machine:
    path: str
    def __init__(self, path: Union[str, os.PathLike[str]]) -> None: ...
    def logs(self) -> list[Dict[str, Any]]: ...
    def translate(self, record: Record, function: Optional[str] = ...) -> Dict[str, Any]: ...
    def read(self, log: str, *, server: Optional[str] = ..., newest_first: bool = ..., recovered: bool = ..., event_id: EventIds = ...,
             source: Sources = ..., since: Times = ..., until: Times = ...) -> Iterator[Record]: ...
    def read_file(self, path: Union[str, os.PathLike[str]], *, newest_first: bool = ..., recovered: bool = ..., event_id: EventIds = ...,
                  source: Sources = ..., since: Times = ..., until: Times = ...) -> Iterator[Record]: ...

def read_file(path: Union[str, os.PathLike[str]], machine: Optional[Machine] = ..., *, newest_first: bool = ...,
              event_id: EventIds = ..., source: Sources = ..., since: Times = ...,
              until: Times = ...) -> Iterator[Record]: ...
def save(path: Union[str, os.PathLike[str]], machine: Machine, log: str, *, server: Optional[str] = ...) -> None: ...
def load(path: Union[str, os.PathLike[str]], machine: Optional[Machine] = ...) -> list[Record]: ...
def to_dataframe(records: Iterable[Record]) -> Any: ...
