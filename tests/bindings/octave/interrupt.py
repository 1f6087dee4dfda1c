"""Ctrl-C in the middle of a long module call: SIGINT sent to octave-cli
(pinned to one CPU) while QH_MEX_MAXTRACE_BATCH solves a stack that takes
seconds there. The call must end within a tenth of a second, leave its
output unassigned (R keeps its old value), and the session must go on: the
next statement runs, and the module works again.

    interrupt.py OCTAVE_CLI MODULE_DIR

Exits 0 when every case passes, 1 otherwise; prints the latencies.
"""

import os
import signal
import subprocess
import sys
import time

octave_cli, module_dir = sys.argv[1], sys.argv[2]

# The script, read by octave-cli from its standard input a line at a time:
# after an interrupt Octave goes on with the next line.
SCRIPT = """\
A = repmat({cls}(randn(3)), [1 1 {pages}]); R = 7; info = 7;
printf("ready\\n"); fflush(stdout); tic; [R, info] = QH_MEX_MAXTRACE_BATCH(A, 0, 50); printf("finished %g\\n", toc); fflush(stdout);
B = QH_MEX_MAXTRACE_BATCH(eye(3), 0, 50); printf("after %d %d %d\\n", isequal(R, 7), isequal(info, 7), isequal(B, eye(3))); fflush(stdout);
exit(0);
"""

# (class, pages): on one CPU, 1 to 3 seconds of work.
CASES = [("double", 3 * 10**6), ("single", 4 * 10**6)]


def run(cls, pages, cpu):
    command = ["taskset", "-c", str(cpu), octave_cli, "--no-gui", "--quiet", "--norc", "--no-history",
               "--path", module_dir]
    child = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             text=True)
    try:
        child.stdin.write(SCRIPT.format(cls=cls, pages=pages))
        child.stdin.flush()
        line = child.stdout.readline()
        if line.strip() != "ready":
            return f"expected 'ready', got {line!r}"
        time.sleep(0.3)  # well into the call
        sent = time.monotonic()
        child.send_signal(signal.SIGINT)
        line = child.stdout.readline()
        latency = time.monotonic() - sent
        output, errors = child.communicate(timeout=60)
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()
    words = line.split()
    if words[:1] != ["after"]:
        return f"the call was not interrupted: {line!r} {output!r} {errors!r}"
    if words[1:] != ["1", "1", "1"]:
        return f"R, info unchanged and the module working again: {words[1:]} (expected 1 1 1)"
    if child.returncode != 0:
        return f"octave-cli exited with {child.returncode}: {errors!r}"
    print(f"{cls} pages: the prompt back {1e3 * latency:.1f} ms after SIGINT")
    # About a round (20 ms) and the signal's delivery, on a CPU shared with
    # the rest of the machine.
    if latency >= 0.1:
        return f"{latency:.3f} s from SIGINT to the next statement"
    return None


def main():
    cpu = min(os.sched_getaffinity(0))
    failures = 0
    for cls, pages in CASES:
        problem = run(cls, pages, cpu)
        if problem is not None:
            print(f"{cls} pages: FAILED: {problem}")
            failures += 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
