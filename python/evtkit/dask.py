"""Many machines read on Dask: one partition per machine.

    >>> import evtkit.dask
    >>> bag = evtkit.dask.read(["/cases/ws01", "/cases/ws02"], "Security", event_id=4625)
    >>> frame = bag.to_dataframe()          # a dask DataFrame, one row per record

Each record is a dictionary of the fields of `evtkit read --format json` (times as aware
datetimes, data as bytes) with a `machine` field naming the machine folder it came from. The bag
runs on whatever scheduler is in use: Dask's local one, a dask.distributed.LocalCluster, or any
cluster whose workers have evtkit installed and see the machine folders.
"""

from __future__ import annotations

import os
from typing import Any, Dict, Iterable, List, Union

__all__ = ["read"]


def _read_partition(machines: Iterable[str], log: str, filters: Dict[str, Any]) -> List[Dict[str, Any]]:
    import evtkit

    records = []
    for path in machines:
        for record in evtkit.Machine(path).read(log, **filters):
            fields = record.to_dict()
            fields["machine"] = path
            records.append(fields)
    return records


def read(machines: Iterable[Union[str, "os.PathLike[str]", Any]], log: str, **filters: Any):
    """A dask.bag of the records of `log` on every machine, one partition per machine.

    machines: machine folders (paths or evtkit.Machine objects); filters: those of
    evtkit.Machine.read (event_id, source, since, until, server, newest_first).
    """
    import dask.bag

    paths = [os.path.abspath(os.fspath(getattr(machine, "path", machine))) for machine in machines]
    if not paths:
        return dask.bag.from_sequence([], npartitions=1)
    return dask.bag.from_sequence(paths, npartitions=len(paths)).map_partitions(_read_partition, log, filters)
