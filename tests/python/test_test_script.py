"""scripts/test.sh's set-up and its outcome when pytest collects nothing.

The script runs from a copy of the repository's layout whose set-up, format
check, fuzzing, CMake, CTest and pytest are stand-ins that record their
arguments; pytest exits with the code the test gives it, so nothing is built
or run.
"""

import pathlib
import shutil
import subprocess

import pytest

TEST_SCRIPT = pathlib.Path(__file__).resolve().parents[2] / "scripts" / "test.sh"
pytestmark = pytest.mark.skipif(not TEST_SCRIPT.exists(), reason="run from a source tree")

RECORD = '#!/bin/sh\necho "{name} $*" >> "{root}/calls"\n'


@pytest.fixture
def repository(tmp_path):
    """A repository holding the real test.sh beside recording stand-ins."""
    root = tmp_path / "repository"
    (root / "scripts").mkdir(parents=True)
    (root / ".venv" / "bin").mkdir(parents=True)
    shutil.copy(TEST_SCRIPT, root / "scripts" / "test.sh")
    for name in ("setup.sh", "format.sh", "fuzz.sh"):
        (root / "scripts" / name).write_text(RECORD.format(name=name, root=root))
    for name in ("cmake", "ctest"):
        tool = root / ".venv" / "bin" / name
        tool.write_text(RECORD.format(name=name, root=root))
        tool.chmod(0o755)
    pytest_tool = root / ".venv" / "bin" / "pytest"
    pytest_tool.write_text(RECORD.format(name="pytest", root=root) + f'exit "$(cat {root}/pytest-exit)"\n')
    pytest_tool.chmod(0o755)
    return root


# pytest's own failures pass through; its exit 5, no test collected, is a
# failure too, with a message saying why.
@pytest.mark.parametrize("pytest_exit, message", [(0, False), (1, False), (5, True)])
def test_the_run_ends_with_pytests_exit_code(repository, pytest_exit, message):
    (repository / "pytest-exit").write_text(f"{pytest_exit}\n")
    completed = subprocess.run(["bash", str(repository / "scripts" / "test.sh")],
                               capture_output=True, text=True, timeout=60)
    calls = (repository / "calls").read_text().splitlines()
    assert completed.returncode == pytest_exit, completed.stderr
    assert ("pytest collected no test" in completed.stderr) == message
    assert calls[0] == "setup.sh --tests"
    assert calls[-1].startswith("pytest ")
