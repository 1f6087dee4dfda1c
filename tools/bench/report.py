#!/usr/bin/env python3
"""Turns the benchmark JSON of scripts/bench and callgrind's instruction
counts into the markdown tables of docs/benchmarks.md.

    report.py BENCH_JSON RELAXED_JSON CALLGRIND_LOOP SMOKE(0|1) CALLGRIND(0|1) REPORT_MD
"""
import concurrent.futures
import json
import os
import re
import subprocess
import sys
import tempfile

json_path, relaxed_path, loop_exe, smoke, use_callgrind, report_path = sys.argv[1:7]
smoke = smoke == "1"
use_callgrind = use_callgrind == "1" and not smoke

ROUTINES = ["maxtrace_newton", "maxtrace_svd", "optimal_rotation", "qcp", "higham_quaternion",
            "eigen_jacobi_svd", "horn_quaternion", "higham_polar", "lapack_dgesvd"]
LABELS = {
    "maxtrace_newton": "maxtrace, method 0",
    "maxtrace_svd": "maxtrace, method 1",
    "optimal_rotation": "optimal_rotation",
    "qcp": "(e) QCP (Theobald; Liu, Agrafiotis & Theobald)",
    "higham_quaternion": "(f) Higham-Noferini quaternion + det fix",
    "eigen_jacobi_svd": "(a) Eigen JacobiSVD",
    "horn_quaternion": "(b) Horn, Eigen 4x4 eigensolver",
    "higham_polar": "(c) Higham scaled Newton polar",
    "lapack_dgesvd": "(d) LAPACK dgesvd",
}
FAMILIES = ["dense", "near_rotation", "deformation_gradient", "det_negative", "symmetric"]
REFERENCE = "maxtrace_newton"
EXACT = "optimal_rotation"

with open(json_path) as f:
    data = json.load(f)

def representative(benchmarks):
    """Each benchmark's median repetition, by name: the repetitions are
    interleaved with those of every other benchmark (Google Benchmark's
    random interleaving), so slow spells of a shared machine fall on all of
    them alike, and the median ignores the worst of them. A run without
    repetitions (the smoke run) is its own median."""
    reps = {}
    for b in benchmarks:
        if b.get("run_type") == "aggregate":
            continue
        reps.setdefault(b.get("run_name", b["name"]), []).append(b)
    chosen = {}
    for name, runs in reps.items():
        good = [b for b in runs if not b.get("error_occurred") and b.get("items_per_second")]
        if not good:
            chosen[name] = runs[0]
            continue
        good.sort(key=lambda b: b["items_per_second"])
        chosen[name] = good[len(good) // 2]
        chosen[name]["repetitions_timed"] = len(good)
    return chosen

runs = representative(data["benchmarks"])
REPETITIONS = max((b.get("repetitions_timed", 1) for b in runs.values()), default=1)
relaxed = {}
if os.path.exists(relaxed_path):
    with open(relaxed_path) as f:
        relaxed = representative(json.load(f)["benchmarks"])
out = []

def emit(line=""):
    out.append(line)

def ns_per_matrix(b):
    return 1e9 / b["items_per_second"] if b.get("items_per_second") else None

ctx = data["context"]
try:
    model = next(l.split(":", 1)[1].strip() for l in open("/proc/cpuinfo") if l.startswith("model name"))
except (OSError, StopIteration):
    model = "unknown CPU"
try:
    compiler = subprocess.run(["c++", "--version"], capture_output=True, text=True).stdout.splitlines()[0]
except (OSError, IndexError):
    compiler = "unknown compiler"
load = ctx.get("load_avg")
load_text = f"; load average {', '.join(f'{x:.1f}' for x in load)} at the start" if load else ""
emit(f"Machine: {model}, {ctx.get('num_cpus')} hardware threads at {ctx.get('mhz_per_cpu')} MHz; "
     f"{compiler}, Release (-O3, -ffp-contract=off); {ctx.get('date')}{load_text}.")
if smoke:
    emit("Smoke run: one short measurement per benchmark, the times mean nothing.")
emit()

failures = {}     # (routine, family) -> why the 1e-9 gate refused it
solve = {}        # (routine, family) -> the timed run
for name, b in runs.items():
    m = re.match(r"solve/([^/]+)/([^/]+)$", name)
    if not m:
        continue
    key = (m.group(1), m.group(2))
    if b.get("error_occurred"):
        failures[key] = b.get("error_message", "error")
        again = relaxed.get(name)
        if again and not again.get("error_occurred"):
            solve[key] = again
    else:
        solve[key] = b

def by_prefix_all(chosen, prefix):
    return {n: b for n, b in chosen.items() if n.startswith(prefix)}

def by_prefix(prefix):
    return by_prefix_all(runs, prefix)

def cell(routine, family):
    b = solve.get((routine, family))
    if b:
        mark = "*" if (routine, family) in failures else ""
        return f"{ns_per_matrix(b):.0f}{mark}"
    return "check failed" if (routine, family) in failures else "-"

emit(f"Nanoseconds per matrix, single thread (median of {REPETITIONS} interleaved repetitions):")
emit()
emit("| routine | " + " | ".join(FAMILIES) + " |")
emit("|---|" + "---:|" * len(FAMILIES))
for r in ROUTINES:
    emit(f"| {LABELS[r]} | " + " | ".join(cell(r, f) for f in FAMILIES) + " |")
emit()

def ratio(peer, family, reference):
    a, b = solve.get((peer, family)), solve.get((reference, family))
    if not a or not b:
        return "-"
    return f"{ns_per_matrix(a) / ns_per_matrix(b):.2f}"

emit(f"Each routine's time divided by {LABELS[REFERENCE]}'s (above 1: maxtrace is faster):")
emit()
emit("| routine | " + " | ".join(FAMILIES) + " |")
emit("|---|" + "---:|" * len(FAMILIES))
for r in ROUTINES[1:]:
    emit(f"| {LABELS[r]} | " + " | ".join(ratio(r, f, REFERENCE) for f in FAMILIES) + " |")
emit()

emit(f"Each peer's time divided by {LABELS[EXACT]}'s (above 1: the exact route is faster):")
emit()
emit("| routine | " + " | ".join(FAMILIES) + " |")
emit("|---|" + "---:|" * len(FAMILIES))
for r in ROUTINES:
    if r != EXACT:
        emit(f"| {LABELS[r]} | " + " | ".join(ratio(r, f, EXACT) for f in FAMILIES) + " |")
emit()

# The batch kernel of the exact route on one core, on each path, over the
# same 1024 matrices per family.
PATHS = [("0", "default lanes"), ("1", "portable"), ("2", "AVX2 lanes (MAXTRACE_SIMD=avx2)"),
         ("3", "AVX-512 lanes (MAXTRACE_SIMD=avx512)")]
ranges = {}
for n, b in by_prefix_all(runs, "range/optimal_rotation/").items():
    m = re.match(r"range/optimal_rotation/([^/]+)/path:(\d)", n)
    if m and not b.get("error_occurred"):
        ranges[(m.group(1), m.group(2))] = b
if ranges:
    emit("The exact route's batch kernel on one core, nanoseconds per matrix (1024 matrices in cache), "
         "and QCP's single call divided by the default lanes:")
    emit()
    emit("| path | " + " | ".join(FAMILIES) + " |")
    emit("|---|" + "---:|" * len(FAMILIES))
    for path, label in PATHS:
        if any((f, path) in ranges for f in FAMILIES):
            emit(f"| {label} | " + " | ".join(
                f"{ns_per_matrix(ranges[(f, path)]):.1f}" if (f, path) in ranges else "-" for f in FAMILIES) + " |")
    for peer, label in (("0", "float: optimal_rotation_batch's range"), ("1", "float: McAdams et al.")):
        cells = []
        for f in FAMILIES:
            b = runs.get(f"range_f32/optimal_rotation/{f}/peer:{peer}")
            cells.append(f"{ns_per_matrix(b):.1f}" if b and b.get("items_per_second") else "-")
        if any(c != "-" for c in cells):
            emit(f"| {label} | " + " | ".join(cells) + " |")
    qcp_over = []
    for f in FAMILIES:
        a, b = solve.get(("qcp", f)), ranges.get((f, "0"))
        qcp_over.append(f"{ns_per_matrix(a) / ns_per_matrix(b):.2f}" if a and b else "-")
    emit("| QCP single call / default lanes | " + " | ".join(qcp_over) + " |")
    emit()

def run_ns(name):
    b = runs.get(name)
    return ns_per_matrix(b) if b and not b.get("error_occurred") and b.get("items_per_second") else None

def fmt_ratio(a, b):
    return f"{a / b:.2f}" if a and b else "-"

STREAM = "batch/optimal_rotation/dense_1e6/mode:{}/real_time"
stream = {k: run_ns(STREAM.format(k)) for k in range(6)}
copy = run_ns("batch/copy/dense_1e6/real_time")
f32 = run_ns("batch_f32/dense_1e6/peer:0/real_time")
mcadams = run_ns("batch_f32/dense_1e6/peer:1/real_time")
emit("A million distinct dense matrices streamed from memory, nanoseconds per matrix: "
     + ", ".join(f"{label} {stream[k]:.1f}" for k, label in
                 ((0, "default lanes"), (1, "portable"), (2, "AVX2"), (3, "AVX-512"),
                  (5, "optimal_rotation_batch on 1 thread"), (4, "on the default threads"))
                 if stream[k]) + (f"; a plain copy of the same bytes {copy:.1f}" if copy else "") + ".")
emit()

# The goals, each a ratio of two benchmarks of this run.
emit("The goals as ratios of this run (medians; the family columns on 1024 matrices in cache, "
     "the last on 10^6 streamed from memory, which a loaded machine's memory traffic disturbs most):")
emit()
emit("| figure | " + " | ".join(FAMILIES[:4]) + " | streamed 10^6 |")
emit("|---|" + "---:|" * 5)
emit("| AVX-512 lanes / AVX2 lanes | " + " | ".join(
    fmt_ratio(ranges.get((f, "3")) and ns_per_matrix(ranges[(f, "3")]),
              ranges.get((f, "2")) and ns_per_matrix(ranges[(f, "2")])) for f in FAMILIES[:4])
     + f" | {fmt_ratio(stream[3], stream[2])} |")
emit(f"| AVX-512 lanes / plain copy | - | - | - | - | {fmt_ratio(stream[3], copy)} |")
emit("| optimal_rotation single call / QCP | " + " | ".join(
    fmt_ratio(solve.get((EXACT, f)) and ns_per_matrix(solve[(EXACT, f)]),
              solve.get(("qcp", f)) and ns_per_matrix(solve[("qcp", f)])) for f in FAMILIES[:4]) + " | - |")
float_ranges = {}
for n, b in by_prefix_all(runs, "range_f32/optimal_rotation/").items():
    m = re.match(r"range_f32/optimal_rotation/([^/]+)/peer:(\d)", n)
    if m and not b.get("error_occurred") and b.get("items_per_second"):
        float_ranges[(m.group(1), m.group(2))] = ns_per_matrix(b)
def range_ns(f, path):
    b = ranges.get((f, path))
    return ns_per_matrix(b) if b else None
emit("| float batch / double batch (default lanes) | " + " | ".join(
    fmt_ratio(float_ranges.get((f, "0")), range_ns(f, "0")) for f in FAMILIES[:4]) + f" | {fmt_ratio(f32, stream[0])} |")
emit("| float batch / McAdams et al. float SVD | " + " | ".join(
    fmt_ratio(float_ranges.get((f, "0")), float_ranges.get((f, "1"))) for f in FAMILIES[:4]) + f" | {fmt_ratio(f32, mcadams)} |")
emit()
mc = runs.get("batch_f32/dense_1e6/peer:1/real_time")
if mc and mc.get("worst_error") is not None:
    emit(f"McAdams et al.'s largest error over the checked matrices: {mc['worst_error']:.2g} "
         f"(rotation or trace relative to |A|_F); the float batch's meets 2e-6.")
    emit()

# The thread policy: the default count against one thread at every size.
policy = {}
for n, b in runs.items():
    m = re.match(r"threads/(\w+)/n:(\d+)/threads:(\d+)/real_time$", n)
    if m and b.get("items_per_second"):
        policy[(m.group(1), int(m.group(2)), m.group(3))] = b
if policy:
    emit("Threads: each batch with the default count against one thread, microseconds per call "
         "(medians), and the threads the default used:")
    emit()
    emit("| batch | n | one thread | default | default / one | threads used |")
    emit("|---|---:|---:|---:|---:|---:|")
    for batch_name in ("optimal_rotation_batch", "maxtrace_batch"):
        for n in sorted({k[1] for k in policy if k[0] == batch_name}):
            one, default = policy.get((batch_name, n, "1")), policy.get((batch_name, n, "0"))
            if not one or not default:
                continue
            t1, t0 = n / one["items_per_second"] * 1e6, n / default["items_per_second"] * 1e6
            emit(f"| {batch_name} | {n} | {t1:.2f} | {t0:.2f} | {t0 / t1:.2f} | {default.get('threads', 1):.0f} |")
    emit()

allocs = {}
for (r, f), b in solve.items():
    allocs[r] = max(allocs.get(r, 0.0), b.get("allocs_per_call", 0.0))
emit("Global operator new calls per solved matrix (largest over the families): " +
     ", ".join(f"{r} {allocs[r]:g}" for r in ROUTINES if r in allocs) + ".")
emit()

batch = by_prefix("batch/maxtrace")
one = next((b for n, b in batch.items() if "threads:1/" in n and not b.get("error_occurred")), None)
every = next((b for n, b in batch.items() if "threads:0/" in n and not b.get("error_occurred")), None)
if one and every:
    p = every.get("threads", 1)  # the threads the batch used
    speedup = every["items_per_second"] / one["items_per_second"]
    emit(f"Batch, maxtrace_batch method 0 on 10^6 distinct dense matrices: "
         f"{ns_per_matrix(one):.0f} ns per matrix on 1 thread, {ns_per_matrix(every):.1f} ns on "
         f"{p:.0f} threads: {one['items_per_second'] / 1e6:.2f} and {every['items_per_second'] / 1e6:.1f} "
         f"million matrices per second, speed-up {speedup:.1f}, parallel efficiency "
         f"{100 * speedup / p:.0f}%; {every.get('allocs_per_call', 0):.2g} allocations per matrix "
         f"(the threads, once per call).")
    refs = by_prefix("scaling_reference/")
    r1 = next((b for n, b in refs.items() if n.endswith("threads:1")), None)
    rp = next((b for n, b in refs.items() if not n.endswith("threads:1")), None)
    if r1 and rp:
        threads = int(re.search(r"threads:(\d+)$", rp["run_name"] if "run_name" in rp else rp["name"]).group(1))
        ref_eff = rp["items_per_second"] / r1["items_per_second"] / threads
        emit(f"The machine's own ceiling for the same work, {threads} threads each solving the "
             f"dense family with nothing shared: efficiency {100 * ref_eff:.0f}%.")
else:
    for n, b in batch.items():
        if b.get("error_occurred"):
            emit(f"Batch benchmark {n}: {b.get('error_message')}")
emit()

if failures:
    emit("Results that miss the 1e-9 gate (\\* in the tables: timed under the library's "
         "documented bound of 1e-6 instead; \"check failed\": not timed):")
    emit()
    for (r, f), msg in sorted(failures.items()):
        emit(f"- {r} on {f}: {msg}")
    emit()

# Instructions per call: the difference of two callgrind totals, with calls
# N and 2N, divided by N (whole passes over the 1024 inputs, so the mean is
# over the family). The same difference per function gives the stages.
def callgrind_run(routine, family, calls, workdir):
    out_file = os.path.join(workdir, f"{routine}.{family}.{calls}.out")
    subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out_file}",
                    loop_exe, routine, family, str(calls)],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    total = None
    with open(out_file) as f:
        for line in f:
            if line.startswith("summary:") or line.startswith("totals:"):
                total = int(line.split()[1])
    functions = {}
    annotated = subprocess.run(["callgrind_annotate", "--inclusive=yes", "--threshold=100", out_file],
                               capture_output=True, text=True).stdout
    for line in annotated.splitlines():
        # "  1,234 (12.3%)  file:function [object]"; the file is ??? without
        # debug information, the object is missing for inlined pieces.
        m = re.match(r"\s*([\d,]+)\s+\([\s\d.]+%\)\s+[^:]*:(.*?)(?: \[(.*)\])?$", line)
        if m:
            key = (m.group(2), os.path.basename(m.group(3) or ""))
            functions[key] = functions.get(key, 0) + int(m.group(1).replace(",", ""))
    return total, functions

def stage_name(key):
    """Short name of a maxtrace function or a libm function, else None."""
    function, obj = key
    if obj.startswith("libm"):
        return function.split("@")[0]
    if function.startswith("maxtrace::"):
        function = function.replace("(anonymous namespace)::", "")
        return re.sub(r"\(.*$", "", function).split("::")[-1]
    return None

if use_callgrind:
    N = 1024
    jobs = [(r, f) for r in ROUTINES for f in FAMILIES]
    counts, stages = {}, {}
    with tempfile.TemporaryDirectory() as workdir, \
         concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
        futures = {(r, f, n): pool.submit(callgrind_run, r, f, n, workdir)
                   for r, f in jobs for n in (N, 2 * N)}
        for r, f in jobs:
            (t1, f1), (t2, f2) = futures[(r, f, N)].result(), futures[(r, f, 2 * N)].result()
            counts[(r, f)] = (t2 - t1) / N
            if r.startswith("maxtrace") or r == EXACT:
                stages[(r, f)] = {k: (f2[k] - f1.get(k, 0)) / N for k in f2}
    emit("Instructions per call (callgrind, mean over each family):")
    emit()
    emit("| routine | " + " | ".join(FAMILIES) + " |")
    emit("|---|" + "---:|" * len(FAMILIES))
    for r in ROUTINES:
        emit(f"| {LABELS[r]} | " + " | ".join(f"{counts[(r, f)]:.0f}" for f in FAMILIES) + " |")
    emit()
    emit("Where maxtrace's instructions go: inclusive instructions per call of its functions "
         "that remain after inlining and of the mathematics library (2% of the call or more):")
    emit()
    for r in ("maxtrace_newton", "maxtrace_svd", "optimal_rotation"):
        for f in FAMILIES:
            per_call = stages[(r, f)]
            whole = counts[(r, f)]
            parts = sorted(((v, stage_name(k)) for k, v in per_call.items()
                            if v >= 0.02 * whole and stage_name(k)), reverse=True)
            emit(f"- {r} / {f} ({whole:.0f}): " + ", ".join(f"{n} {v:.0f}" for v, n in parts))
    emit()
elif smoke:
    # The driver natively, a few calls of every routine, so that it cannot rot.
    for r in ROUTINES:
        for f in FAMILIES:
            subprocess.run([loop_exe, r, f, "3"], check=True, stdout=subprocess.DEVNULL)
    emit("callgrind driver: ran every routine on every family.")

report = "\n".join(out) + "\n"
with open(report_path, "w") as f:
    f.write(report)
print()
print(report, end="")
