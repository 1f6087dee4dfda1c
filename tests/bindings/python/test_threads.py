"""The threads a call leaves behind: a call asking for far more threads than
the process has CPUs (threads=1024) leaves at most one idle worker per usable
CPU, each with a small stack, so that a process under an address-space limit
(ulimit -v) still has the memory the next calls need. Before, 1023 idle
workers with the system's 8 MiB stacks took the address space, and the next
solve of 46 MiB raised MemoryError.

Run in a child process, whose limit and threads are its own.
"""

import subprocess
import sys

CHILD = r"""
import os, resource
import numpy as np
import maxtrace

def address_space_kib():
    for line in open("/proc/self/status"):
        if line.startswith("VmSize:"):
            return int(line.split()[1])

def threads():
    return len(os.listdir("/proc/self/task"))

before = threads()
# 600 MiB beyond what the interpreter and NumPy have mapped already.
limit = (address_space_kib() + 600 * 1024) * 1024
resource.setrlimit(resource.RLIMIT_AS, (limit, limit))

# Stacks that cost no memory (a broadcast input, one output matrix written
# over and over), long enough for 1024 threads' shares.
A = np.broadcast_to(np.random.default_rng(1).normal(size=(3, 3)), (1 << 25, 3, 3))
one = np.zeros((3, 3))
out = np.lib.stride_tricks.as_strided(one, shape=A.shape, strides=(0, 24, 8), writeable=True)
maxtrace.optimal_rotation(A, out=out, threads=1024)
maxtrace.solve(A[: 1 << 20], threads=1024)
after = threads()

# The next calls, on 46 MiB stacks, as in the report.
B = np.random.default_rng(2).normal(size=(640000, 3, 3))
R, info = maxtrace.solve(B)
R = maxtrace.optimal_rotation(B)
R, dR = maxtrace.optimal_rotation_jvp(B, B)
P = np.random.default_rng(3).normal(size=(100000, 10, 3))
R, t, rmsd = maxtrace.align(P, P)
print(before, after, len(os.sched_getaffinity(0)), flush=True)
"""


def test_a_huge_thread_request_leaves_at_most_a_worker_per_cpu_and_the_memory_for_the_next_calls():
    child = subprocess.run([sys.executable, "-c", CHILD], capture_output=True, text=True, timeout=300)
    assert child.returncode == 0, child.stdout + child.stderr
    before, after, cpus = map(int, child.stdout.split())
    assert after - before <= cpus - 1, f"{after - before} threads left behind on {cpus} CPUs"
