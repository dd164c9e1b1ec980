"""scripts/setup.sh's system packages while another package manager holds the locks.

The script runs from a copy of the repository's layout whose dpkg reports
every package missing and whose apt-get, sudo, sleep and Python are stand-ins:
apt-get answers each call from a plan (a refused lock, another failure, or
success) and records it, so the test neither installs nor waits for anything.
"""

import pathlib
import shutil
import subprocess

import pytest

SETUP_SCRIPT = pathlib.Path(__file__).resolve().parents[2] / "scripts" / "setup.sh"
pytestmark = pytest.mark.skipif(not SETUP_SCRIPT.exists(), reason="run from a source tree")

# Answers the calls in the order of the plan's lines. A refused lock reads as
# apt-get words it: in English only in the C locale.
APT_GET = r'''#!/bin/sh
root="$(dirname "$0")/.."
echo "apt-get $1" >> "$root/calls"
answer="$(head -n 1 "$root/plan")"
sed -i 1d "$root/plan"
case "$answer" in
  refuse\ *)
    if [ "$LC_ALL" = C ]; then
      echo "E: Could not get lock ${answer#refuse }. It is held by process 4242 (apt-get)" >&2
    else
      echo "E: Sperre ${answer#refuse } konnte nicht erlangt werden." >&2
    fi
    echo "E: Unable to lock" >&2
    exit 100;;
  fail) echo "E: Unable to locate package libzstd-dev" >&2; exit 100;;
esac
'''

STAND_INS = {
    "dpkg": "#!/bin/sh\nexit 1\n",
    "apt-get": APT_GET,
    "sudo": '#!/bin/sh\nexec "$@"\n',
    "sleep": '#!/bin/sh\necho "sleep $1" >> "$(dirname "$0")/../calls"\n',
}


@pytest.fixture
def repository(tmp_path):
    """A repository holding the real setup.sh, stand-in system tools and a recording Python."""
    root = tmp_path / "repository"
    (root / "scripts").mkdir(parents=True)
    (root / "bin").mkdir()
    (root / ".venv" / "bin").mkdir(parents=True)
    shutil.copy(SETUP_SCRIPT, root / "scripts" / "setup.sh")
    for name, text in STAND_INS.items():
        (root / "bin" / name).write_text(text)
        (root / "bin" / name).chmod(0o755)
    python = root / ".venv" / "bin" / "python"
    python.write_text('#!/bin/sh\necho python >> "$(dirname "$0")/../../calls"\n')
    python.chmod(0o755)
    return root


def run_setup(repository, plan, **environment):
    (repository / "plan").write_text("".join(answer + "\n" for answer in plan))
    env = {"PATH": f"{repository / 'bin'}:/usr/bin:/bin", "LC_ALL": "de_DE.UTF-8", **environment}
    completed = subprocess.run(["bash", str(repository / "scripts" / "setup.sh")],
                               env=env, capture_output=True, text=True, timeout=60)
    calls = repository / "calls"
    return completed, calls.read_text().splitlines() if calls.exists() else []


LISTS = "/var/lib/apt/lists/lock"
FRONTEND = "/var/lib/dpkg/lock-frontend"


# A refused lock is waited for, each apt-get step again; once the lock is
# free the set-up goes on to the Python steps.
def test_a_held_lock_is_waited_for(repository):
    completed, calls = run_setup(
        repository, [f"refuse {LISTS}", f"refuse {LISTS}", "ok", f"refuse {FRONTEND}", "ok"])
    assert completed.returncode == 0, completed.stderr
    assert [c for c in calls if c != "python"] == [
        "apt-get update", "sleep 5", "apt-get update", "sleep 5", "apt-get update",
        "apt-get install", "sleep 5", "apt-get install"]
    assert "python" in calls
    for path in (LISTS, FRONTEND):
        assert completed.stderr.count(f"setup: another package manager is running "
                                      f"(Could not get lock {path}. It is held by process 4242 "
                                      f"(apt-get)); waiting up to 600 seconds") == 1
    assert "gave up" not in completed.stderr


# A lock still held at the time limit, and any failure but a refused lock,
# end the set-up with apt-get's own messages; only the first says it gave up.
@pytest.mark.parametrize("answer, code, message", [
    (f"refuse {FRONTEND}", 1, "setup: gave up waiting for another package manager after 0 seconds;"
                              " run this script again once it has finished"),
    ("fail", 100, "E: Unable to locate package libzstd-dev"),
])
def test_a_lock_held_too_long_or_another_failure_ends_the_set_up(repository, answer, code, message):
    completed, calls = run_setup(repository, [answer], KORVO_LOCK_WAIT_SECONDS="0")
    assert completed.returncode == code
    assert message in completed.stderr
    assert calls == ["apt-get update"]
    assert ("gave up" in completed.stderr) == (code == 1)
