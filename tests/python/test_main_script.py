"""scripts/main.sh's arguments: usage, refusals and the caller's relative path.

The script runs from a copy of the repository's layout whose set-up and
Python are stand-ins that record what they were given, so the test neither
sets up the machine nor writes a korvo file.
"""

import pathlib
import shutil
import subprocess

import pytest

MAIN_SCRIPT = pathlib.Path(__file__).resolve().parents[2] / "scripts" / "main.sh"
pytestmark = pytest.mark.skipif(not MAIN_SCRIPT.exists(), reason="run from a source tree")


@pytest.fixture
def repository(tmp_path):
    """A repository holding the real main.sh beside a recording setup.sh and Python."""
    root = tmp_path / "repository"
    (root / "scripts").mkdir(parents=True)
    (root / ".venv" / "bin").mkdir(parents=True)
    shutil.copy(MAIN_SCRIPT, root / "scripts" / "main.sh")
    (root / "scripts" / "setup.sh").write_text('echo set-up "$@" >> "$(dirname "$0")/../calls"\n')
    python = root / ".venv" / "bin" / "python"
    python.write_text('#!/bin/sh\nfor a in "$@"; do echo "python $a"; done >> "$(dirname "$0")/../../calls"\n')
    python.chmod(0o755)
    return root


def run_main(repository, cwd, *arguments):
    completed = subprocess.run(["bash", str(repository / "scripts" / "main.sh"), *arguments],
                               cwd=cwd, capture_output=True, text=True, timeout=60)
    calls = repository / "calls"
    return completed, calls.read_text().splitlines() if calls.exists() else []


def test_help_prints_the_usage_and_runs_nothing(repository, tmp_path):
    for flag in ("--help", "-h"):
        completed, calls = run_main(repository, tmp_path, flag)
        assert completed.returncode == 0, completed.stderr
        assert completed.stdout.startswith("usage: bash scripts/main.sh [PATH]")
        assert calls == []
    assert sorted(p.name for p in tmp_path.iterdir()) == ["repository"]


@pytest.mark.parametrize("arguments, message", [
    (["--keep"], "unknown option '--keep'"),
    (["-o", "out.korvo"], "unknown option '-o'"),
    (["a.korvo", "b.korvo"], "one path at most"),
    ([""], "the path is empty"),
])
def test_a_wrong_argument_is_refused_before_any_set_up(repository, tmp_path, arguments, message):
    completed, calls = run_main(repository, tmp_path, *arguments)
    assert completed.returncode == 2
    assert message in completed.stderr
    assert "usage: bash scripts/main.sh" in completed.stderr
    assert calls == []


def test_a_relative_path_is_the_callers(repository, tmp_path):
    caller = tmp_path / "caller"
    caller.mkdir()
    _, calls = run_main(repository, caller, "kept/out.korvo")
    assert calls == ["set-up", "python examples/roundtrip.py", f"python {caller.resolve()}/kept/out.korvo"]


@pytest.mark.parametrize("arguments, passed", [([], []), (["/abs/out.korvo"], ["/abs/out.korvo"])])
def test_no_path_or_an_absolute_one_is_passed_as_given(repository, tmp_path, arguments, passed):
    _, calls = run_main(repository, tmp_path, *arguments)
    assert calls == ["set-up", "python examples/roundtrip.py"] + [f"python {p}" for p in passed]
