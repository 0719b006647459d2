# SPDX-FileCopyrightText: 2026 The Quillmark authors
# SPDX-License-Identifier: Apache-2.0
"""All of LAVA: PostgreSQL, the server, its scheduler, a worker, and jobs by its REST interface
on three virtual devices."""
import contextlib
import os
import pathlib
import time
import xml.etree.ElementTree

import pytest
import requests
import yaml

from support import lava, ssh
from support.outside import content, eventually, output_of, started

URL = "http://127.0.0.1:8000"
SECRET = "lab"
CONFIGURATION = pathlib.Path("/etc/lava-server/dispatcher-config")
CREATE = "create role lavaserver login password 'lab'; create database lavaserver owner lavaserver"


def say(what, began):
    print(f"\n{what}: {time.monotonic() - began:.0f} s", flush=True)


def manage(*words):
    return output_of("runuser", "-u", "lavaserver", "--", "lava-server", "manage", *words)


def add_devices(rack):
    """By ssh two, by adb one."""
    for kind in ("ssh", "adb"):
        template = CONFIGURATION / f"device-types/fptest-{kind}.jinja2"
        template.write_text((lava.LAVA / template.name).read_text())
        manage("device-types", "add", f"fptest-{kind}")
    for kind, device in zip(("ssh", "ssh", "adb"), rack):
        values = {"serial": device.serial} if kind == "adb" else {
            "host": "127.0.0.1", "port": device.port, "identity_file": str(device.key)}
        lines = [f"{{% extends 'fptest-{kind}.jinja2' %}}"]
        lines += [f"{{% set {name} = {value!r} %}}" for name, value in values.items()]
        (CONFIGURATION / f"devices/{device.name}.jinja2").write_text("\n".join(lines))
        manage("devices", "add", device.name, "--device-type", f"fptest-{kind}",
               "--worker", "lab")


def memory_of_all():
    """In MiB, of every process here."""
    resident = 0
    for status in pathlib.Path("/proc").glob("[0-9]*/statm"):
        with contextlib.suppress(OSError, IndexError):
            resident += int(status.read_text().split()[1]) * os.sysconf("SC_PAGE_SIZE")
    return resident >> 20


@pytest.fixture
def rack(tmp_path):
    with ssh.devices(tmp_path, 3, "--bin", lava.make_items(tmp_path / "items")) as devices:
        for device in devices:
            device.make_root_writable()
        output_of("adb", "start-server")
        output_of("adb", "connect", devices[2].serial)
        yield devices
        output_of("adb", "kill-server")


@pytest.fixture
def server(tmp_path, rack, monkeypatch):
    began = time.monotonic()
    monkeypatch.setenv("DATABASE_URL", "postgres://lavaserver:lab@localhost/lavaserver")
    monkeypatch.setenv("SECRET_KEY", "lab")
    version, = os.listdir("/etc/postgresql")
    output_of("pg_ctlcluster", version, "main", "start")
    for statement in CREATE.split("; "):
        output_of("runuser", "-u", "postgres", "--", "psql", "-qc", statement)
    manage("migrate", "--noinput")
    manage("users", "add", "lab", "--superuser", "--passwd", "lab")
    manage("tokens", "add", "--user", "lab", "--secret", SECRET)
    manage("workers", "add", "lab")
    configuration = CONFIGURATION.parent / "dispatcher.d/lab/dispatcher.yaml"
    configuration.parent.mkdir()
    configuration.write_text("dispatcher_ip: 127.0.0.1\n")
    add_devices(rack)
    token = manage("shell", "-c", "from lava_scheduler_app.models import Device, Worker; "
                   "Device.objects.update(health=Device.HEALTH_GOOD); "
                   "print(Worker.objects.get(hostname='lab').token)").split()[-1]
    with contextlib.ExitStack() as stack:
        def start(*words):
            log = tmp_path / f"{pathlib.Path(words[0]).name}.{len(words)}.log"
            stack.enter_context(started(*words, stdout=log.open("wb"), stderr=log.open("ab")))

        start("gunicorn3", "lava_server.wsgi", "-u", "lavaserver", "-g", "lavaserver",
              "--worker-class", "eventlet", "--workers", "2", "--bind", "127.0.0.1:8000")
        start("runuser", "-u", "lavaserver", "--", "lava-server", "manage", "lava-scheduler",
              "--log-file", "-")
        start("lava-worker", "--name", "lab", "--url", URL, "--token", token,
              "--ping-interval", "2", "--log-file", str(tmp_path / "worker.log"))
        assert eventually(lambda: get("workers/lab/").json().get("state") == "Online", 60)
        say("started", began)
        yield
        stack.close()
    output_of("pg_ctlcluster", version, "main", "stop", "--mode", "immediate")


def get(path):
    with contextlib.suppress(requests.ConnectionError):
        return requests.get(f"{URL}/api/v0.2/{path}", timeout=60,
                            headers={"Authorization": f"Token {SECRET}"})
    answer = requests.Response()
    answer._content = b"{}"
    return answer


def submit(what):
    answer = requests.post(f"{URL}/api/v0.2/jobs/", timeout=60, json={
        "definition": yaml.safe_dump(what)}, headers={"Authorization": f"Token {SECRET}"})
    assert answer.status_code == 201, answer.text
    return answer.json()["job_ids"][0]


def test_six_jobs_on_three_devices(server, tmp_path):
    repository = lava.make_repository(tmp_path / "repository")
    began = time.monotonic()
    jobs = [submit(lava.job(kind, repository, (name,), ARGUMENTS="--timeout 60 demo/Bringup"))
            for kind in ("ssh", "ssh", "adb") for name in ("signals", "lines")]

    finished = eventually(lambda: all(
        get(f"jobs/{job}/").json()["state"] == "Finished" for job in jobs), 300)
    say("six jobs", began)
    print(f"resident: {memory_of_all()} MiB", flush=True)

    assert finished, content(tmp_path / "worker.log")[-3000:]
    devices, measured = set(), []
    for job in jobs:
        what = get(f"jobs/{job}/").json()
        assert what["health"] == "Complete", get(f"jobs/{job}/logs/").text[-3000:]
        devices.add(what["actual_device"])
        root = xml.etree.ElementTree.fromstring(get(f"jobs/{job}/junit/").content)
        cases = {case.get("name"): case for case in root.iter("testcase")}
        failed = {name for name, case in cases.items() if case.find("failure") is not None}
        assert failed - {"run"} == {
            "Bringup/DeadPixel", "Bringup/FingerWait", "Bringup/QuietRun"}
        assert {"Bringup/SpiCheck", "Bringup/Volts"} < set(cases)
        tests = {test["name"]: (test["result"], test["measurement"], test["unit"])
                 for test in get(f"jobs/{job}/tests/?limit=100").json()["results"]}
        result, seconds, units = tests["Bringup/DeadPixel"]
        assert (result, units) == ("fail", "s") and 0 < float(seconds) < 60
        if "Bringup/Volts/vcore" in tests:  # by signals
            result, volts, units = tests["Bringup/Volts/vcore"]
            assert (result, float(volts), units) == ("pass", 1.18, "V")
            measured.append(job)
    assert len(measured) == 3
    assert len(devices) == 3
