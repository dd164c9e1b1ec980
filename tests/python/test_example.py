"""The main job's example: its decoding of ordinals and its clean-up."""

import importlib.util
import os
import pathlib
import subprocess
import sys

import pytest

from brisel import Morsel, Vector
import korvo

EXAMPLE = pathlib.Path(__file__).resolve().parents[2] / "examples" / "roundtrip.py"
pytestmark = pytest.mark.skipif(not EXAMPLE.exists(), reason="run from a source tree")


@pytest.fixture(scope="module")
def example():
    spec = importlib.util.spec_from_file_location("roundtrip_example", EXAMPLE)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


# (type, three values, expected minimum, expected maximum) as decode_ordinal
# gives them: a string by its leading bytes and whether it may go on.
COLUMNS = [
    (1, [-128, None, 7], -128, 7),
    (4, [0, -(2**63), 2**63 - 1], -(2**63), 2**63 - 1),
    (107, [0, 2**64 - 1, 5], 0, 2**64 - 1),
    (21, [-1.5, 2.25, None], -1.5, 2.25),
    (20, [0.5, -3.25, 0.25], -3.25, 0.5),
    (50, [True, False, True], False, True),
    (60, ["abc", "zebra crossing", "abd"], (b"abc", False), (b"zebra c", True)),
]


def test_ordinals_decode_to_the_values_they_stand_for(example):
    morsel = Morsel([("c%d" % i, Vector(code, values))
                     for i, (code, values, _, _) in enumerate(COLUMNS)])
    statistics = korvo.read_metadata(
        korvo.write_morsel(morsel, read_acceleration=True))["row_groups"][0]["column_statistics"]
    for (code, _, low, high), stats in zip(COLUMNS, statistics):
        decoded = (example.decode_ordinal(code, stats["min_ordinal"]),
                   example.decode_ordinal(code, stats["max_ordinal"]))
        assert decoded == (low, high), code


def test_a_timestamp_reads_as_a_date(example):
    logical = dict(example.MICROSECONDS_UTC, offset_minutes=0, precision=0, scale=0, dimension=0)
    assert example.timestamp_text(1_700_000_000_000_000, logical) == "2023-11-14 22:13:20 UTC"
    assert example.timestamp_text(1_500_000, logical) == "1970-01-01 00:00:01.500000 UTC"


@pytest.mark.parametrize("keep", [False, True])
def test_the_example_leaves_only_a_file_it_was_asked_for(tmp_path, keep):
    scratch = tmp_path / "tmp"
    scratch.mkdir()
    target = tmp_path / "kept.korvo"
    completed = subprocess.run(
        [sys.executable, "-W", "ignore", str(EXAMPLE)] + ([str(target)] if keep else []),
        capture_output=True, text=True, timeout=300,
        env=dict(os.environ, TMPDIR=str(scratch)))
    assert completed.returncode == 0, completed.stderr
    assert "round trip OK" in completed.stdout
    assert "zone maps of row group 2" in completed.stdout
    assert list(scratch.iterdir()) == []
    assert target.exists() == keep
