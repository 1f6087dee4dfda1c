"""Ctrl-C interrupts a long call: SIGINT sent to a process in the middle of a
stack that would take many seconds raises KeyboardInterrupt there within a
fraction of a second, returns no result, and leaves no thread working; the
package then works as before.

The stacks cost no memory: one matrix broadcast (a stride of zero) as input,
and for the exact route one output matrix written over and over.

The latency does not grow with the thread count: on one CPU, where every
thread asked for takes turns with the others, Ctrl-C is answered within a
tenth of a second at every count from 1 to 1024.
"""

import os
import signal
import subprocess
import sys
import time

import pytest

CHILD = r"""
import os, sys, threading, time
import numpy as np
import maxtrace

routine, threads, n = sys.argv[1], int(sys.argv[2]) or None, int(sys.argv[3])
if len(sys.argv) > 4:
    os.sched_setaffinity(0, {int(sys.argv[4])})
A = np.broadcast_to(np.random.default_rng(1).normal(size=(3, 3)), (n, 3, 3))

def cpu_seconds():
    fields = open(f"/proc/{os.getpid()}/stat").read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

def written_over(shape):
    # One element's memory, written over and over by every problem of the stack.
    return np.lib.stride_tricks.as_strided(np.zeros(shape[1:]), shape=shape, strides=(0,) * len(shape),
                                           writeable=True)

if routine == "optimal_rotation":
    one = np.zeros((3, 3))
    out = np.lib.stride_tricks.as_strided(one, shape=(n, 3, 3), strides=(0, 24, 8), writeable=True)
    call = lambda: maxtrace.optimal_rotation(A, out=out, threads=threads)
elif routine == "jvp":
    out = (written_over((n, 3, 3)), written_over((n, 3, 3)))
    call = lambda: maxtrace.ufunc.optimal_rotation_jvp(A, A, out=out)
elif routine == "align":
    P = np.broadcast_to(np.random.default_rng(2).normal(size=(50, 3)), (n, 50, 3))
    out = (written_over((n, 3, 3)), written_over((n, 3)), written_over((n,)))
    call = lambda: maxtrace.align(P, P, out=out, threads=threads)
else:
    call = lambda: maxtrace.solve(A, threads=threads)
print("ready", flush=True)
result = "no exception"
try:
    result = call()
    print("finished", flush=True)
except KeyboardInterrupt:
    caught = time.monotonic()
    before = cpu_seconds()
    time.sleep(0.3)
    idle = cpu_seconds() - before
    again = maxtrace.optimal_rotation(np.eye(3))
    print(f"interrupted {caught!r} {idle!r} {bool(np.array_equal(again, np.eye(3)))}", flush=True)
"""


def interrupt(routine, threads, n, cpu=None):
    """Runs the routine on a stack of n in a child (pinned to one CPU if cpu
    is given), sends SIGINT half a second into the call; returns the latency
    in seconds, after checking that the call ended with KeyboardInterrupt, no
    thread working afterwards and the package still working."""
    arguments = [sys.executable, "-c", CHILD, routine, str(threads), str(n)]
    if cpu is not None:
        arguments.append(str(cpu))
    child = subprocess.Popen(arguments, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        assert child.stdout.readline().strip() == "ready"
        time.sleep(0.5)  # well into the call (which would take tens of seconds)
        sent = time.monotonic()
        child.send_signal(signal.SIGINT)
        output, errors = child.communicate(timeout=60)
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()
    words = output.split()
    assert words[:1] == ["interrupted"], output + errors
    latency, idle, works = float(words[1]) - sent, float(words[2]), words[3]
    assert idle < 0.05, f"{idle:.3f} s of CPU used by the process after the interrupt"
    assert works == "True"
    return latency


@pytest.mark.parametrize(
    "routine, threads, n",
    [("solve", 1, 10**7), ("solve", 3, 3 * 10**7), ("optimal_rotation", 1, 10**9), ("jvp", 0, 10**9),
     ("align", 2, 10**8)],
    ids=["solve_one_thread", "solve_three_threads", "optimal_rotation_one_thread", "ufunc_jvp_default_threads",
         "align_two_threads"],
)
def test_ctrl_c_stops_a_long_call_at_once_with_no_result_and_no_thread_left(routine, threads, n):
    latency = interrupt(routine, threads, n)
    # About a round of work (milliseconds) and the signal's delivery; the
    # bound leaves room for a loaded machine, far below the call's length.
    assert latency < 1.0, f"KeyboardInterrupt {latency:.3f} s after SIGINT"
    print(f"{routine}, {threads} thread(s): KeyboardInterrupt {1e3 * latency:.1f} ms after SIGINT")


# Stacks that take tens of seconds on one CPU whatever the thread count.
LATENCY_TABLE = [(routine, threads) for routine in ("solve", "optimal_rotation") for threads in (1, 16, 64, 1024)]


@pytest.mark.skipif(not hasattr(os, "sched_setaffinity"), reason="needs os.sched_setaffinity")
@pytest.mark.parametrize("routine, threads", LATENCY_TABLE, ids=[f"{r}_{t}_threads" for r, t in LATENCY_TABLE])
def test_ctrl_c_latency_on_one_cpu_does_not_grow_with_the_thread_count(routine, threads):
    cpu = min(os.sched_getaffinity(0))
    n = 10**8 if routine == "solve" else 10**10
    latency = interrupt(routine, threads, n, cpu)
    # A round is about 20 ms; the rest is the signal's delivery and the
    # interpreter's handler, on a CPU shared with the rest of the machine.
    assert latency < 0.1, f"{routine}, {threads} threads on one CPU: KeyboardInterrupt {latency:.3f} s after SIGINT"
    print(f"{routine}, {threads} thread(s) on one CPU: KeyboardInterrupt {1e3 * latency:.1f} ms after SIGINT")
