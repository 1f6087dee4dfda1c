"""Ctrl-C interrupts a long call: SIGINT sent to a process in the middle of a
stack that would take many seconds raises KeyboardInterrupt there within a
fraction of a second, returns no result, and leaves no thread working; the
package then works as before.

The stacks cost no memory: one matrix broadcast (a stride of zero) as input,
and for the exact route one output matrix written over and over.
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


@pytest.mark.parametrize(
    "routine, threads, n",
    [("solve", 1, 10**7), ("solve", 3, 3 * 10**7), ("optimal_rotation", 1, 10**9), ("jvp", 0, 10**9),
     ("align", 2, 10**8)],
    ids=["solve_one_thread", "solve_three_threads", "optimal_rotation_one_thread", "ufunc_jvp_default_threads",
         "align_two_threads"],
)
def test_ctrl_c_stops_a_long_call_at_once_with_no_result_and_no_thread_left(routine, threads, n):
    child = subprocess.Popen([sys.executable, "-c", CHILD, routine, str(threads), str(n)],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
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
    # About a round of work a thread (milliseconds) and the signal's delivery;
    # the bound leaves room for a loaded machine, far below the call's length.
    assert latency < 1.0, f"KeyboardInterrupt {latency:.3f} s after SIGINT"
    assert idle < 0.05, f"{idle:.3f} s of CPU used by the process after the interrupt"
    assert works == "True"
    print(f"{routine}, {threads} thread(s): KeyboardInterrupt {1e3 * latency:.1f} ms after SIGINT")
