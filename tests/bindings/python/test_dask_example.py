"""The dask example (examples/python/dask_example.py) on a LocalCluster, and
against a real cluster on this machine: a `dask scheduler` and two `dask
worker` processes, listening on 127.0.0.1 only, started for the test and
always stopped after it."""

import json
import os
import signal
import subprocess
import sys
import time
from pathlib import Path

import dask  # noqa: F401  (the example needs python3-dask and python3-distributed)
import distributed  # noqa: F401
import pytest

EXAMPLE = Path(__file__).resolve().parents[3] / "examples" / "python" / "dask_example.py"
TIMEOUT = 120


def run_example(arguments, cwd, env=None):
    done = subprocess.run([sys.executable, str(EXAMPLE), *arguments], capture_output=True, text=True,
                          timeout=TIMEOUT, cwd=cwd, env=env)
    assert done.returncode == 0, done.stdout + done.stderr
    return done.stdout


def test_the_dask_example_solves_a_chunked_stack_on_a_local_cluster(tmp_path):
    env = {k: v for k, v in os.environ.items() if k != "DASK_SCHEDULER_ADDRESS"}
    output = run_example(["--matrices", "200000", "--chunk", "50000", "--workers", "2"], tmp_path, env)
    assert "200000 matrices in 4 blocks on 2 workers" in output
    assert "blocks identical to direct calls: yes" in output
    assert "matrices identical to single calls: yes" in output


def start(command, directory):
    """A process in a session of its own, so that it and its children (a
    worker's nanny starts the worker) can be stopped together."""
    log = open(directory / (command[3] + ".log"), "ab")
    return subprocess.Popen(command, cwd=directory, stdout=log, stderr=subprocess.STDOUT, start_new_session=True)


def stop(process):
    for sig in (signal.SIGTERM, signal.SIGKILL):
        if process.poll() is not None:
            break
        try:
            os.killpg(process.pid, sig)
        except ProcessLookupError:
            break
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            pass


@pytest.fixture
def cluster(tmp_path):
    """The scheduler's address, once a scheduler and two workers run here."""
    dask_cli = [sys.executable, "-m", "dask"]
    scheduler_file = tmp_path / "scheduler.json"
    common = ["--no-dashboard", "--host", "127.0.0.1"]
    processes = [start(dask_cli + ["scheduler", "--port", "0", "--scheduler-file", str(scheduler_file)] + common,
                       tmp_path)]
    try:
        deadline = time.monotonic() + 60
        while not scheduler_file.exists() and time.monotonic() < deadline:
            assert processes[0].poll() is None, (tmp_path / "scheduler.log").read_text()
            time.sleep(0.1)
        assert scheduler_file.exists(), "the scheduler did not start"
        time.sleep(0.2)  # (the file is written whole, but give it a moment)
        address = json.loads(scheduler_file.read_text())["address"]
        assert address.startswith("tcp://127.0.0.1:")
        for k in range(2):
            processes.append(start(dask_cli + ["worker", address, "--nthreads", "1", "--nworkers", "1",
                                               "--local-directory", str(tmp_path / f"worker{k}"),
                                               "--death-timeout", "60"] + common, tmp_path))
        yield address
    finally:
        for process in reversed(processes):
            stop(process)


def test_the_dask_example_runs_against_a_scheduler_and_two_workers(cluster, tmp_path):
    output = run_example(["--scheduler", cluster, "--matrices", "120000", "--chunk", "30000", "--workers", "2"],
                         tmp_path)
    assert "120000 matrices in 4 blocks on 2 workers" in output
    assert "blocks identical to direct calls: yes" in output
    assert "matrices identical to single calls: yes" in output
    # The address may come from dask's own environment variable instead.
    env = dict(os.environ, DASK_SCHEDULER_ADDRESS=cluster)
    output = run_example(["--matrices", "30000", "--chunk", "10000"], tmp_path, env)
    assert "30000 matrices in 3 blocks on 2 workers" in output


TRAJECTORY_EXAMPLE = EXAMPLE.parent / "trajectory_dask_example.py"


def test_the_trajectory_example_gives_the_single_machine_bits_on_a_scheduler_and_two_workers(cluster, tmp_path):
    done = subprocess.run([sys.executable, str(TRAJECTORY_EXAMPLE), "--scheduler", cluster, "--frames", "3000",
                           "--atoms", "200", "--chunk", "500", "--workers", "2"],
                          capture_output=True, text=True, timeout=TIMEOUT, cwd=tmp_path)
    assert done.returncode == 0, done.stdout + done.stderr
    assert "3000 frames of 200 atoms in 6 chunks on 2 workers" in done.stdout
    assert "rmsd identical to the single-machine call: yes" in done.stdout
    assert "superposition identical to the single-machine call: yes" in done.stdout
