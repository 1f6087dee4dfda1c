#!/usr/bin/env python3
"""The code blocks of README.md and docs/*.md, run as pasted.

Every fenced block tagged c, cpp, c++, python, octave, matlab, sh, bash or
shell is a program a reader may paste: it is run, in a temporary folder of
its own, exactly as it stands. A block is left alone only when the last
non-blank line before its fence is a marker saying why:

    <!-- fragment: the lines of a larger program -->

A block tagged `output` that follows a runnable block is what that block
prints: its standard output must be the same, line for line (trailing spaces
aside). A block that fails to build, exits with a non-zero status or prints
something else fails the test, with its file and line.

    snippets.py list
    snippets.py run --languages c,cpp,octave,sh [--include DIR] [--library LIB]
                    [--mex DIR] [--python EXE] [--octave EXE] [--source DIR]

C is compiled with `cc -std=c99`, C++ with `c++ -std=c++17` (Eigen's headers
on the path), both with warnings as errors, against the library LIB of a
build and the headers of include/; Python runs in the interpreter given
(the Python tests run it from their venv, tests/bindings/python); Octave and
MATLAB blocks in Octave with the build's modules on the path; shell blocks in
bash -e, from a temporary folder, with MAXTRACE_SOURCE naming the checkout. A
language whose tool is missing is reported as skipped.
"""

import argparse
import os
import re
import shutil
import shlex
import subprocess
import sys
import tempfile
from dataclasses import dataclass, field
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]

LANGUAGES = {
    "c": "c", "cpp": "cpp", "c++": "cpp", "python": "python",
    "octave": "octave", "matlab": "octave", "sh": "sh", "bash": "sh", "shell": "sh",
}
FENCE = re.compile(r"^```\s*([A-Za-z0-9+_-]*)\s*$")
FRAGMENT = re.compile(r"^<!--\s*fragment\b.*-->\s*$")


@dataclass
class Block:
    path: Path
    line: int          # of the opening fence, counted from 1
    language: str      # one of LANGUAGES' values
    code: str
    expected: str = None  # the following output block, if any
    fragment: bool = False
    extra: dict = field(default_factory=dict)

    @property
    def where(self):
        return f"{self.path.relative_to(REPO)}:{self.line}"


def documents():
    """README.md and every Markdown file of docs/, in a fixed order."""
    return [REPO / "README.md"] + sorted((REPO / "docs").glob("*.md"))


def blocks(paths=None):
    """Every fenced block of the runnable languages, with its output block."""
    found = []
    for path in paths or documents():
        lines = path.read_text(encoding="utf-8").split("\n")
        i = 0
        last = None  # the last runnable block of the file
        while i < len(lines):
            m = FENCE.match(lines[i])
            if not m:
                i += 1
                continue
            tag = m.group(1).lower()
            start = i
            j = i + 1
            while j < len(lines) and not lines[j].startswith("```"):
                j += 1
            if j == len(lines):
                raise SystemExit(f"{path}:{start + 1}: a code block that is never closed")
            code = "\n".join(lines[start + 1:j]) + "\n"
            if tag == "output":
                if last is None or last.expected is not None:
                    raise SystemExit(f"{path}:{start + 1}: an output block with no program before it")
                last.expected = code
            elif tag in LANGUAGES:
                k = start - 1
                while k >= 0 and not lines[k].strip():
                    k -= 1
                block = Block(path, start + 1, LANGUAGES[tag], code,
                              fragment=k >= 0 and bool(FRAGMENT.match(lines[k].strip())))
                found.append(block)
                last = block
            else:
                last = None
            i = j + 1
    return found


def same_output(printed, expected):
    clean = lambda text: [line.rstrip() for line in text.rstrip("\n").split("\n")]
    return clean(printed) == clean(expected)


class Failure(Exception):
    pass


def run(command, cwd, env=None, timeout=600):
    result = subprocess.run(command, cwd=cwd, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            text=True, timeout=timeout)
    return result.returncode, result.stdout


def run_block(block, folder, options):
    """Runs one block in folder; raises Failure with what went wrong."""
    folder = Path(folder)
    env = dict(os.environ)
    if block.language in ("c", "cpp"):
        library = Path(options.library).resolve()
        suffix = ".c" if block.language == "c" else ".cpp"
        source = folder / ("snippet" + suffix)
        source.write_text(block.code)
        # The build's own compiler and flags, so that a sanitizer build's
        # library is linked into a program built with the same run time.
        if block.language == "c":
            compiler = [options.cc, "-std=c99"] + shlex.split(options.cflags)
        else:
            compiler = [options.cxx, "-std=c++17", "-I/usr/include/eigen3"] + shlex.split(options.cxxflags)
        command = compiler + ["-Wall", "-Wextra", "-Werror", "-I", str(Path(options.include).resolve()),
                              source.name, str(library), f"-Wl,-rpath,{library.parent}", "-pthread",
                              "-o", "snippet"]
        status, text = run(command, folder)
        if status != 0:
            raise Failure(f"does not compile:\n{' '.join(command)}\n{text}")
        command = ["./snippet"]
    elif block.language == "python":
        (folder / "snippet.py").write_text(block.code)
        command = [os.path.abspath(options.python), "snippet.py"]  # a venv's link, not resolved
    elif block.language == "octave":
        (folder / "snippet.m").write_text(block.code)
        command = [options.octave, "--no-gui", "--quiet", "--norc", "--no-history",
                   "--path", str(Path(options.mex).resolve()), "snippet.m"]
    else:
        (folder / "snippet.sh").write_text(block.code)
        env["MAXTRACE_SOURCE"] = str(REPO)
        command = ["bash", "-e", "snippet.sh"]
    status, text = run(command, folder, env)
    if status != 0:
        raise Failure(f"exits with status {status}:\n{text}")
    if block.expected is not None and not same_output(text, block.expected):
        raise Failure(f"prints\n{text}\ninstead of\n{block.expected}")


def tool_missing(language, options):
    if language == "c":
        return None if shutil.which(options.cc) else "no cc"
    if language == "cpp":
        return None if shutil.which(options.cxx) else "no c++"
    if language == "octave":
        if not options.mex or not (shutil.which(options.octave) and Path(options.mex).is_dir()):
            return "no Octave or no built modules"
    return None


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("mode", choices=["list", "run"])
    parser.add_argument("--languages", default="c,cpp,python,octave,sh")
    parser.add_argument("--include", default=str(REPO / "include"))
    parser.add_argument("--library")
    parser.add_argument("--cc", default=os.environ.get("CC", "cc"))
    parser.add_argument("--cxx", default=os.environ.get("CXX", "c++"))
    parser.add_argument("--cflags", default="", help="flags of the build, one string")
    parser.add_argument("--cxxflags", default="", help="flags of the build, one string")
    parser.add_argument("--mex")
    parser.add_argument("--python", default=sys.executable)
    parser.add_argument("--octave", default="octave-cli")
    options = parser.parse_args(argv)
    languages = options.languages.split(",")
    every = blocks()
    if options.mode == "list":
        for b in every:
            state = "fragment" if b.fragment else ("run, output checked" if b.expected is not None else "run")
            print(f"{b.where}: {b.language}: {state}")
        return 0
    failed = 0
    ran = 0
    for language in languages:
        chosen = [b for b in every if b.language == language and not b.fragment]
        missing = tool_missing(language, options)
        if chosen and missing:
            print(f"maxtrace-test-skipped: {len(chosen)} {language} blocks ({missing})")
            continue
        for block in chosen:
            with tempfile.TemporaryDirectory(prefix="maxtrace-snippet-") as folder:
                try:
                    run_block(block, folder, options)
                    print(f"ok: {block.where} ({language})")
                    ran += 1
                except (Failure, subprocess.TimeoutExpired) as e:
                    print(f"FAILED: {block.where} ({language}) {e}")
                    failed += 1
    print(f"{ran} blocks ran as pasted, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
