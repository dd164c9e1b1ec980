"""Where benchmarks/compare.py writes: only a full run replaces the published figures."""

import pathlib

import pytest

REPOSITORY = pathlib.Path(__file__).resolve().parents[2]
COMPARE = REPOSITORY / "benchmarks" / "compare.py"
pytestmark = pytest.mark.skipif(not COMPARE.exists(), reason="run from a source tree")

# compare.py sets thread variables for the peers as it loads, so it loads in a child.
LOAD_COMPARE = f"""
import importlib.util, sys
spec = importlib.util.spec_from_file_location("compare", {str(COMPARE)!r})
compare = sys.modules["compare"] = importlib.util.module_from_spec(spec)
spec.loader.exec_module(compare)
"""


# (arguments, the folder the run writes to: under the repository unless --out names one)
@pytest.mark.parametrize("argv, folder", [
    ([], REPOSITORY / "benchmarks" / "results"),
    (["--repeat", "3"], REPOSITORY / "benchmarks" / "results"),
    (["--quick"], REPOSITORY / "build" / "benchmark-results"),
    (["--only", "table20"], REPOSITORY / "build" / "benchmark-results"),
    (["--quick", "--out", "/elsewhere"], pathlib.Path("/elsewhere")),
    (["--only", "table20", "--out", "benchmarks/results"], pathlib.Path("benchmarks/results")),
])
def test_only_a_full_run_writes_the_published_figures(run_child, argv, folder):
    code = LOAD_COMPARE + f"""
args = compare.parse_args({argv!r})
print(compare.output_folder(args.out, args.quick, args.only or list(compare.DATASETS)))
"""
    result = run_child(code, cwd=REPOSITORY)
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == str(folder)


def test_a_run_of_every_data_set_named_with_only_is_a_full_run(run_child):
    code = LOAD_COMPARE + """
argv = [word for name in compare.DATASETS for word in ("--only", name)]
args = compare.parse_args(argv)
print(compare.output_folder(args.out, args.quick, args.only))
"""
    result = run_child(code, cwd=REPOSITORY)
    assert result.stdout.strip() == str(REPOSITORY / "benchmarks" / "results"), result.stderr


@pytest.mark.parametrize("quick", [False, True])
def test_a_smoke_run_says_so_in_its_table(run_child, quick):
    code = LOAD_COMPARE + f"print(compare.markdown([], 'a machine', {quick}))"
    result = run_child(code, cwd=REPOSITORY)
    assert result.returncode == 0, result.stderr
    assert result.stdout.startswith("**Smoke run**") == quick
    assert "Machine: a machine." in result.stdout
