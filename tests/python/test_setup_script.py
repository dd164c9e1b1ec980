"""scripts/setup.sh's packages for each job, and its system packages while
another package manager holds the locks.

The script runs from a copy of the repository's layout whose dpkg reports
every package missing and whose apt-get, sudo, sleep and Python are stand-ins:
apt-get answers each call from a plan (a refused lock, another failure, or
success) and records it, and Python passes the version check, finds no
package importable and records its arguments, so the test neither installs
nor waits for anything.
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
[ "$1" != install ] || echo "$*" >> "$root/installs"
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
    python.write_text(PYTHON)
    python.chmod(0o755)
    return root


PYTHON = r'''#!/bin/sh
root="$(dirname "$0")/../.."
echo python >> "$root/calls"
echo "$*" >> "$root/python-calls"
case "$1 $2" in
  "-c "*version_info*) exit 0;;
  "-c "*) exit 1;;
esac
'''


def run_setup(repository, plan, *arguments, **environment):
    (repository / "plan").write_text("".join(answer + "\n" for answer in plan))
    env = {"PATH": f"{repository / 'bin'}:/usr/bin:/bin", "LC_ALL": "de_DE.UTF-8", **environment}
    completed = subprocess.run(["bash", str(repository / "scripts" / "setup.sh"), *arguments],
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


def recorded(repository, name):
    path = repository / name
    return path.read_text().splitlines() if path.exists() else []


MAIN_APT = {"build-essential", "cmake", "pkg-config", "libzstd-dev", "liblz4-dev", "libxxhash-dev"}
TEST_APT = {"clang-format-14", "libgtest-dev", "libbenchmark-dev", "clang-14", "libclang-rt-14-dev"}
BUILD_PIP = {"scikit-build-core", "cmake", "ninja"}


# What each job's set-up installs: the main job's leaves the test tools out,
# and builds the package without korvo._testing unless an earlier set-up for
# the tests installed it, so that the two set-ups do not rebuild it in turn.
@pytest.mark.parametrize("arguments, installed_before, apt, pip, testing_extension", [
    ([], False, MAIN_APT, BUILD_PIP, "OFF"),
    ([], True, MAIN_APT, BUILD_PIP, "ON"),
    (["--tests"], False, MAIN_APT | TEST_APT, BUILD_PIP | {"pytest", "numpy"}, "ON"),
    (["--bench"], False, MAIN_APT, BUILD_PIP | {"numpy"}, "ON"),
])
def test_each_job_gets_its_own_packages(repository, arguments, installed_before, apt, pip,
                                        testing_extension):
    if installed_before:
        package = repository / ".venv" / "lib" / "python3.13" / "site-packages" / "korvo"
        package.mkdir(parents=True)
        (package / "_testing.cpython-313-x86_64-linux-gnu.so").write_text("")
    completed, _ = run_setup(repository, ["ok", "ok"], *arguments)
    assert completed.returncode == 0, completed.stderr
    [apt_install] = recorded(repository, "installs")
    assert set(apt_install.split()) - {"install", "-y", "-qq"} == apt
    pip_installs = [c.split() for c in recorded(repository, "python-calls") if c.startswith("-m pip install")]
    packages = next(c[4:] for c in pip_installs if "scikit-build-core" in c)
    assert set(packages) == pip
    assert pip_installs[-1][-2:] == [f"cmake.define.KORVO_PYTHON_TESTING={testing_extension}", "."]


@pytest.mark.parametrize("arguments", [["--test"], ["--tests", "--bench"], [""]])
def test_an_unknown_argument_is_refused_before_any_set_up(repository, arguments):
    completed, calls = run_setup(repository, [], *arguments)
    assert completed.returncode == 2
    assert "setup: unknown arguments" in completed.stderr
    assert calls == []
