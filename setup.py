"""Build of maxtrace's Python package (the metadata is in pyproject.toml).

The extension is compiled from the library's sources as listed, one per line,
in cmake/library_sources.txt, with the flags of cmake/arithmetic_flags.txt
(no contraction into fused multiply-adds, no value-changing fast maths): the
same two files every other build of the library reads, so a source added to
the library, or a flag, reaches this package without an edit here. The
version is that of the CMake project, read from CMakeLists.txt. The sdist
carries these files with the sources and headers (MANIFEST.in), so it builds
on its own.

Build with an interpreter that has NumPy (its C headers: the extension
registers NumPy generalised ufuncs with NumPy's C API); on Debian that is
/usr/bin/python3 with python3-numpy (scripts/setup-deps python in a checkout).
Without it the build stops at once with one line saying what is missing and
which Debian package gives it.
"""

import importlib
import os
import re
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent
PACKAGE = Path("bindings") / "python" / "src"


def require(module, debian):
    """Import module, or stop the build with one line naming what is missing
    (and nothing that an sdist does not carry)."""
    try:
        return importlib.import_module(module)
    except ImportError:
        sys.exit(f"maxtrace: cannot build: {sys.executable} has no {module} "
                 f"(use Debian's /usr/bin/python3 with apt install {' '.join(debian)})")


numpy = require("numpy", ["python3-numpy"])

from setuptools import Extension, setup  # noqa: E402
from setuptools.command.build_ext import build_ext  # noqa: E402
from setuptools.command.sdist import sdist  # noqa: E402


class SdistWithoutBuildFolder(sdist):
    """The sdist without the build folder: setuptools adds the SOURCES.txt of
    the metadata that egg_info writes under build/python after MANIFEST.in's
    `prune build`. PKG-INFO at the top carries the metadata."""

    def make_release_tree(self, base_dir, files):
        super().make_release_tree(base_dir, [f for f in files if Path(f).parts[:1] != ("build",)])


def read_list(path):
    """The non-empty lines of a list file that are not comments."""
    lines = (line.strip() for line in (ROOT / path).read_text().splitlines())
    return [line for line in lines if line and not line.startswith("#")]


def project_version():
    """The VERSION of the project(maxtrace ...) call in CMakeLists.txt."""
    text = (ROOT / "CMakeLists.txt").read_text()
    call = re.search(r"project\(\s*maxtrace\b([^)]*)\)", text)
    version = call and re.search(r"\bVERSION\s+([0-9]+(?:\.[0-9]+)*)", call.group(1))
    if not version:
        sys.exit("maxtrace: cannot build: no 'project(maxtrace VERSION ...)' in CMakeLists.txt")
    return version.group(1)


# Paths relative to this folder, as setuptools wants them (the build runs here).
os.chdir(ROOT)
library_sources = read_list(Path("cmake") / "library_sources.txt")
arithmetic_flags = read_list(Path("cmake") / "arithmetic_flags.txt")
# Headers, public and internal: a change to any of them rebuilds the extension.
headers = sorted(str(h) for h in list(Path("src").rglob("*.hpp")) + list(Path("include").rglob("*.h*")))
# Where the objects and the metadata go: MAXTRACE_PYTHON_BUILD_DIR, else
# build/python (beside the CMake build's files, which it does not touch), so
# that the checkout stays as it was.
build_base = os.environ.get("MAXTRACE_PYTHON_BUILD_DIR", str(Path("build") / "python"))
os.makedirs(build_base, exist_ok=True)



class ParallelBuild(build_ext):
    """build_ext with its objects compiled in parallel (MAXTRACE_BUILD_JOBS,
    at most 4 by default)."""

    def finalize_options(self):
        super().finalize_options()
        if not self.parallel:
            self.parallel = int(os.environ.get("MAXTRACE_BUILD_JOBS", min(4, os.cpu_count() or 1)))


# The module exports its initialiser only (the version script hides the
# library's own symbols, which the extension carries inside it).
exports = PACKAGE / "maxtrace" / "_core.map"
extension = Extension(
    "maxtrace._core",
    [str(PACKAGE / "maxtrace" / "_core.cpp")] + library_sources,
    include_dirs=["include", "src", numpy.get_include()],
    language="c++",
    # -O3 as in the CMake build's Release (the interpreter's CFLAGS say -O2,
    # at which the exact route's vector lanes are not inlined and the batch
    # runs four times slower; the bits are the same at every level). The
    # arithmetic flags come last, so that nothing before them (such as the
    # interpreter's own CFLAGS) can switch contraction back on.
    extra_compile_args=["-std=c++17", "-pthread", "-O3", "-fvisibility=hidden", "-Wall", "-Wextra"]
    + arithmetic_flags,
    extra_link_args=["-pthread", f"-Wl,--version-script={exports}"],
    depends=headers + [str(exports)],
)

setup(
    version=project_version(),
    package_dir={"": str(PACKAGE)},
    packages=["maxtrace"],
    package_data={"maxtrace": ["py.typed", "*.pyi"]},
    include_package_data=False,
    zip_safe=False,
    license_files=["LICENSE"],
    ext_modules=[extension],
    cmdclass={"build_ext": ParallelBuild, "sdist": SdistWithoutBuildFolder},
    options={"build": {"build_base": build_base}, "egg_info": {"egg_base": build_base}},
)
