#!/usr/bin/python3
"""Records per second of evtkit.dask.read against the number of Dask worker processes.

    PYTHONPATH=BUILD/python bench/dask_bench.py BUILD/bench/machine [LOG] [MACHINES]

Makes MACHINES copies of the bench machine (hard links, no space taken) and reads LOG of all
of them on a LocalCluster of 1, 2 and 4 worker processes of one thread each, every read with one
thread; prints the median of three runs for each and the speedup of 4 workers over 1 (goal: 3x).
"""

import os
import shutil
import statistics
import sys
import tempfile
import time

import evtkit.dask
from dask.distributed import Client, LocalCluster


def main():
    machine = os.path.abspath(sys.argv[1])
    log = sys.argv[2] if len(sys.argv) > 2 else "Bench100000"
    count = int(sys.argv[3]) if len(sys.argv) > 3 else 8
    folder = tempfile.mkdtemp(prefix="evtkit-dask-bench-")
    try:
        machines = []
        for i in range(count):
            copy = os.path.join(folder, f"machine{i}")
            shutil.copytree(machine, copy, copy_function=os.link)
            machines.append(copy)
        rates = {}
        for workers in (1, 2, 4):
            with LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                              dashboard_address=None) as cluster, Client(cluster):
                evtkit.dask.read(machines[:1], log).count().compute()  # workers warm, modules loaded
                times = []
                for run in range(3):
                    # Another order each time: another graph, so that no result of an earlier
                    # run is taken from the cluster's memory.
                    order = machines[run + 1:] + machines[:run + 1]
                    start = time.perf_counter()
                    records = evtkit.dask.read(order, log).count().compute()
                    times.append(time.perf_counter() - start)
                rates[workers] = records / statistics.median(times)
                print(f"{workers} worker(s): {records} records in {statistics.median(times):.2f} s "
                      f"(median of 3), {rates[workers]:,.0f} records/s")
        speedup = rates[4] / rates[1]
        print(f"4 workers over 1: {speedup:.2f}x (goal 3x: {'met' if speedup >= 3 else 'missed'})")
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
