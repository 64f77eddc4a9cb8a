"""evtkit.dask: a bag over many machines holds exactly the records of reading them in turn."""

import os
import shutil

import pytest

import evtkit

dask = pytest.importorskip("dask")
distributed = pytest.importorskip("distributed")
import evtkit.dask  # noqa: E402

MACHINE = os.environ["EVTKIT_SAMPLE_MACHINE"]
HIST = os.path.join(os.environ["EVTKIT_SAMPLE_SERVERS"], "HISTSRV01")


@pytest.fixture(scope="module")
def machines(tmp_path_factory):
    """The two sample machines and three copies of the workstation under other names."""
    folder = tmp_path_factory.mktemp("machines")
    copies = []
    for i in range(3):
        copy = folder / f"WS{i:02}"
        shutil.copytree(MACHINE, copy, symlinks=True)
        copies.append(str(copy))
    return [MACHINE, HIST, *copies]


def sequential(machines, log, **filters):
    records = []
    for path in machines:
        for record in evtkit.Machine(path).read(log, **filters):
            fields = record.to_dict()
            fields["machine"] = os.path.abspath(path)
            records.append(fields)
    return records


def key(fields):
    return (fields["machine"], fields["record_number"])


def test_local_scheduler_bag_equals_a_sequential_read(machines):
    bag = evtkit.dask.read(machines, "System")
    assert bag.npartitions == len(machines)
    assert sorted(bag.compute(scheduler="sync"), key=key) == sorted(sequential(machines, "System"), key=key)


def test_a_local_cluster_of_two_processes_loses_and_doubles_nothing(machines):
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=None) as cluster, distributed.Client(cluster):
        everything = sequential(machines, "System")
        codes = sorted({fields["event_code"] for fields in everything})[:2]
        got = evtkit.dask.read(machines, "System", event_id=codes).compute()
    expected = sequential(machines, "System", event_id=codes)
    assert 0 < len(got) == len(expected) < len(everything)
    assert len({key(fields) for fields in got}) == len(got)
    assert sorted(got, key=key) == sorted(expected, key=key)


def test_to_dataframe_has_a_machine_column(machines):
    pytest.importorskip("pandas")
    frame = evtkit.dask.read(machines[:2], "System").to_dataframe().compute(scheduler="sync")
    assert set(frame["machine"]) == {os.path.abspath(m) for m in machines[:2]}


def test_no_machines_give_an_empty_bag():
    assert evtkit.dask.read([], "System").compute(scheduler="sync") == []
