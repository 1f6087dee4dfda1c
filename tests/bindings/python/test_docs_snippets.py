"""The Python code blocks of README.md and docs/*.md, each run as pasted in
this interpreter (the venv the package is installed in), in a folder of its
own, its printed output checked where the documentation shows it. The
blocks are found, and run, by tests/docs/snippets.py, which runs the C, C++,
Octave and shell blocks under ctest."""

import importlib.util
import sys
from pathlib import Path

import pytest

REPO = Path(__file__).resolve().parents[3]
_spec = importlib.util.spec_from_file_location("maxtrace_doc_snippets", REPO / "tests" / "docs" / "snippets.py")
snippets = importlib.util.module_from_spec(_spec)
sys.modules[_spec.name] = snippets  # dataclasses look their module up by name
_spec.loader.exec_module(snippets)

BLOCKS = [b for b in snippets.blocks() if b.language == "python" and not b.fragment]


class _Options:
    python = sys.executable


def test_the_documentation_has_python_blocks_to_run():
    assert BLOCKS, "no Python block found in README.md or docs/"


@pytest.mark.parametrize("block", BLOCKS, ids=[b.where for b in BLOCKS])
def test_python_block_runs_as_pasted(block, tmp_path):
    if "torch" in block.code:
        pytest.importorskip("torch")
    if "dask" in block.code:
        pytest.importorskip("dask.array")
    try:
        snippets.run_block(block, tmp_path, _Options())
    except snippets.Failure as failure:
        pytest.fail(f"{block.where}: {failure}")
