"""The evtkit Python module: records equal the command line's JSON output, errors carry their
code, filters choose before rendering, machines do not mix."""

import datetime
import json
import os
import subprocess

import pytest

import evtkit

PROGRAM = os.environ["EVTKIT_PROGRAM"]
MACHINE = os.environ["EVTKIT_SAMPLE_MACHINE"]
SERVERS = os.environ["EVTKIT_SAMPLE_SERVERS"]
SHARED = os.environ.get("EVTKIT_SHARED_SAMPLES", "")
HIST = os.path.join(SERVERS, "HISTSRV01")
WIN10 = os.path.join(SERVERS, "WIN10SRV")


def command_json(*arguments):
    out = subprocess.run([PROGRAM, *arguments, "--format", "json"], check=True, capture_output=True).stdout
    return [json.loads(line) for line in out.decode().splitlines()]


def as_json(record):
    """A record's fields in the JSON output's form."""
    fields = record.to_dict()
    for key in ("time_generated", "time_written"):
        fields[key] = fields[key].strftime("%Y-%m-%dT%H:%M:%SZ")
    fields["data"] = fields["data"].hex()
    if "time_created_filetime" in fields:
        ticks = fields.pop("time_created_filetime")
        seconds, fraction = divmod(ticks, 10_000_000)
        moment = datetime.datetime(1601, 1, 1, tzinfo=datetime.timezone.utc) + datetime.timedelta(seconds=seconds)
        assert fields["time_created"] == moment + datetime.timedelta(microseconds=fraction // 10)
        fields["time_created"] = moment.strftime("%Y-%m-%dT%H:%M:%S") + f".{fraction:07d}Z"
    return fields


@pytest.mark.parametrize("machine,log", [(MACHINE, "System"), (MACHINE, "Application"), (MACHINE, "Security"),
                                         (HIST, "System"), (HIST, "Application"), (WIN10, "System"),
                                         (WIN10, "Security"), (WIN10, "Application"),
                                         (WIN10, "Microsoft-Windows-KestrelMon/Operational")])
def test_records_equal_the_json_output(machine, log):
    expected = command_json("--machine", machine, "read", log)
    records = list(evtkit.Machine(machine).read(log))
    assert len(records) == len(expected) > 0
    for record, line in zip(records, expected):
        assert as_json(record) == line


def test_fields_have_python_types():
    record = next(evtkit.Machine(MACHINE).read("System"))
    assert record.time_generated.tzinfo == datetime.timezone.utc
    assert isinstance(record.data, bytes)
    assert isinstance(record.strings, list)
    assert record.event_code == record.event_id & 0xFFFF
    assert "evtkit.Record #" in repr(record)
    with pytest.raises(AttributeError):
        record.no_such_field


def test_a_server_log_is_rendered_on_the_local_machine():
    evtkit_servers = ["--servers", SERVERS]
    expected = command_json("--machine", MACHINE, *evtkit_servers, "read", "--server", "HISTSRV01", "System")
    evtkit._evtkit.set_servers_folder(SERVERS)
    records = list(evtkit.Machine(MACHINE).read("System", server="HISTSRV01"))
    assert [as_json(r) for r in records] == [{k: v for k, v in line.items() if k != "server"} for line in expected]


@pytest.mark.parametrize("make,code,words", [
    (lambda: evtkit.Machine(MACHINE).read("NoSuchLog"), 2, 'cannot open log "NoSuchLog": error 2'),
    (lambda: evtkit.Machine(MACHINE).read("System", server="NOSUCHSERVER"), 1722, "server"),
    (lambda: evtkit.read_file(os.path.join(MACHINE, "no-such.evt")), 2, "no-such.evt"),
])
def test_errors_carry_the_windows_code_and_say_what_failed(make, code, words):
    with pytest.raises(evtkit.Error) as raised:
        list(make())
    assert raised.value.code == code
    assert words in str(raised.value)


def test_a_machine_that_is_not_a_folder_is_refused(tmp_path):
    with pytest.raises(evtkit.Error, match="does not exist"):
        evtkit.Machine(tmp_path / "absent")
    (tmp_path / "file").write_text("x")
    with pytest.raises(evtkit.Error, match="is not a folder"):
        evtkit.Machine(tmp_path / "file")


def test_filters_choose_the_same_records_as_selecting_afterwards():
    machine = evtkit.Machine(MACHINE)
    everything = list(machine.read("System"))
    code = everything[-1].event_code
    source = everything[-1].source
    middle = everything[len(everything) // 2].time_generated
    assert [r.record_number for r in machine.read("System", event_id=code)] == \
        [r.record_number for r in everything if r.event_code == code]
    assert [r.record_number for r in machine.read("System", event_id=[code, 0xFFFF])] == \
        [r.record_number for r in everything if r.event_code == code]
    assert [r.record_number for r in machine.read("System", source=source.upper())] == \
        [r.record_number for r in everything if r.source == source]
    assert [r.record_number for r in machine.read("System", since=middle)] == \
        [r.record_number for r in everything if r.time_generated >= middle]
    assert [r.record_number for r in machine.read("System", until=middle)] == \
        [r.record_number for r in everything if r.time_generated <= middle]
    with pytest.raises(ValueError, match="time zone"):
        machine.read("System", since=datetime.datetime(2006, 1, 1))


def test_newest_first_reverses():
    machine = evtkit.Machine(MACHINE)
    forwards = [r.record_number for r in machine.read("System")]
    assert [r.record_number for r in machine.read("System", newest_first=True)] == forwards[::-1]


def test_two_machines_read_in_turn_each_render_their_own():
    own = {m: [as_json(r) for r in evtkit.Machine(m).read("System")] for m in (MACHINE, HIST)}
    a, b = evtkit.Machine(MACHINE).read("System"), evtkit.Machine(HIST).read("System")
    mixed = {MACHINE: [], HIST: []}
    for left, right in zip(a, b):
        mixed[MACHINE].append(as_json(left))
        mixed[HIST].append(as_json(right))
    for machine in (MACHINE, HIST):
        assert mixed[machine] == own[machine][:len(mixed[machine])]


def test_a_lone_file_without_a_machine_renders_no_message():
    folder = os.path.join(SHARED, "evtx")
    if not os.path.isdir(folder):
        pytest.skip(f"no sample logs in {folder}")
    name = sorted(n for n in os.listdir(folder) if n.endswith(".evtx"))[0]
    path = os.path.join(folder, name)
    records = list(evtkit.read_file(path))
    assert records
    assert not any(r.message_found for r in records)
    expected = command_json("read", "--file", path)
    assert [as_json(r) for r in records] == [
        {k: v for k, v in line.items() if k != "log_file"} for line in expected]


def test_to_dataframe_has_a_row_per_record():
    pandas = pytest.importorskip("pandas")
    records = list(evtkit.Machine(MACHINE).read("System"))
    frame = evtkit.to_dataframe(records)
    assert isinstance(frame, pandas.DataFrame)
    assert len(frame) == len(records)
    assert list(frame["record_number"]) == [r.record_number for r in records]


def test_threads_read_two_machines_at_once_each_with_its_own():
    import threading

    own = {m: [as_json(r) for r in evtkit.Machine(m).read("System")] for m in (MACHINE, HIST)}
    got = {}
    errors = []
    start = threading.Barrier(4)

    def read(machine, key):
        try:
            start.wait()
            for _ in range(20):
                got[key] = [as_json(r) for r in evtkit.Machine(machine).read("System")]
        except Exception as error:  # noqa: BLE001 - reported below
            errors.append(error)

    threads = [threading.Thread(target=read, args=(m, (m, i))) for i in range(2) for m in (MACHINE, HIST)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert not errors
    for (machine, _), records in got.items():
        assert records == own[machine]


def test_damaged_records_come_as_warnings_beside_the_records_served():
    path = os.path.join(SHARED, "evtx", "sample_with_a_bad_chunk_magic.evtx")
    if not os.path.isfile(path):
        pytest.skip(f"no sample log {path}")
    with pytest.warns(evtkit.DamagedRecordWarning, match="record skipped") as caught:
        records = list(evtkit.read_file(path))
    assert records
    assert any("no ElfChnk signature" in str(w.message) for w in caught)


def test_logs_are_those_the_command_lists():
    expected = command_json("--machine", MACHINE, "logs")
    logs = evtkit.Machine(MACHINE).logs()
    assert [log["name"] for log in logs] == [line["name"] for line in expected]
    for log, line in zip(logs, expected):
        for key in ("channel", "windows_file", "format", "size", "records", "oldest_record", "newest_record",
                    "dirty", "wrapped", "full", "damaged", "skipped", "error"):
            assert log[key] == line[key], key
        assert log["oldest_time"].strftime("%Y-%m-%dT%H:%M:%SZ") == line["oldest_time"]
        assert os.path.isfile(log["file"])
    assert len(list(evtkit.Machine(MACHINE).read(logs[0]["name"]))) == logs[0]["records"]


def test_save_and_load_give_what_the_commands_give(tmp_path):
    archive = tmp_path / "system.arc"
    machine = evtkit.Machine(MACHINE)
    evtkit.save(archive, machine, "System")
    expected = command_json("--machine", MACHINE, "load", str(archive))
    assert [as_json(r) for r in evtkit.load(archive, machine)] == expected
    with pytest.raises(evtkit.Error, match="NoSuchLog"):
        evtkit.save(tmp_path / "x.arc", machine, "NoSuchLog")
    (tmp_path / "bad.arc").write_bytes(b"not an archive")
    with pytest.raises(evtkit.Error, match="bad.arc"):
        evtkit.load(tmp_path / "bad.arc")


def test_translate_gives_the_fields_the_command_gives():
    out = subprocess.run([PROGRAM, "--machine", MACHINE, "translate", "Security", "--format", "json"], check=True,
                         capture_output=True).stdout
    expected = [json.loads(line) for line in out.decode().splitlines()]
    machine = evtkit.Machine(MACHINE)
    records = list(machine.read("Security"))
    assert [machine.translate(record) for record in records] == expected
    assert "_record_copy" not in records[0].to_dict()
    with pytest.raises(evtkit.Error, match="NoSuchFunction"):
        machine.translate(records[0], "NoSuchFunction")


def test_recovered_records_follow_the_live_ones_as_the_command_gives_them():
    # The workstation's Security log has wrapped: its ring's free space holds older records.
    expected = command_json("--machine", MACHINE, "read", "Security", "--recovered")
    records = list(evtkit.Machine(MACHINE).read("Security", recovered=True))
    assert [as_json(r) for r in records] == expected
    assert {r.provenance for r in records} <= {"live", "slack"}
    live = [r for r in evtkit.Machine(MACHINE).read("Security")]
    assert [r.record_number for r in records[:len(live)]] == [r.record_number for r in live]


def test_carve_finds_what_the_command_finds(tmp_path):
    # A log's bytes embedded at an odd offset among other bytes.
    log = os.path.join(MACHINE, "WINDOWS", "system32", "config", "SysEvent.Evt")
    image = tmp_path / "image.bin"
    image.write_bytes(os.urandom(1001) + open(log, "rb").read() + os.urandom(513))
    expected = [{k: v for k, v in line.items() if k != "log_file"} for line in command_json("carve", str(image))]
    records = evtkit.carve(image)
    assert len(records) == len(expected) > 0
    assert [as_json(r) for r in records] == expected
    assert {r.provenance for r in records} == {"carved"}
    with pytest.raises(evtkit.Error, match="no-such"):
        evtkit.carve(tmp_path / "no-such")


def test_slack_records_of_a_real_log_come_after_the_live_ones():
    path = os.path.join(SHARED, "evtx", "2-vss_7-System.evtx")
    if not os.path.isfile(path):
        pytest.skip(f"no sample log {path}")
    expected = [{k: v for k, v in line.items() if k != "log_file"}
                for line in command_json("read", "--file", path, "--recovered")]
    records = list(evtkit.read_file(path, recovered=True))
    got = [as_json(r) for r in records]
    assert len(got) == len(expected)
    for i, (record, line) in enumerate(zip(got, expected)):
        differ = {k: (record.get(k), line.get(k)) for k in set(record) | set(line) if record.get(k) != line.get(k)}
        assert not differ, f"record {i}: {differ}"
    kinds = [r.provenance for r in records]
    assert "slack" in kinds
    assert kinds == sorted(kinds, key=lambda kind: kind != "live"), "the live records first"
