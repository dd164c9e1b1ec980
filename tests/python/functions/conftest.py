"""Shared fixtures for the tests of the module functions: morsels of every
column kind the brisel stand-in builds, and small written files."""

import pytest

import korvo.korvo_native as native
from brisel import Morsel, Vector

TIMESTAMP = {"kind": 3, "unit": 2, "offset_minutes": -90}
DECIMAL = {"kind": 4, "precision": 30, "scale": 2}


def _ints(n, lo, hi):
    span = hi - lo + 1
    return [None if i % 7 == 3 else lo + (i * 2654435761) % span for i in range(n)]


def _dictionary(n):
    # Codes that never all equal their rows, so that even a short column is
    # written with its selection.
    values = ["red", "green", "blue"] if n else []
    return Vector.dictionary(Vector(60, values), [(i + 1) % 3 for i in range(n)])


# (name, builder of an n-row Vector); every kind the stand-in can build.
COLUMN_KINDS = [
    ("i8", lambda n: Vector(1, _ints(n, -128, 127))),
    ("i16", lambda n: Vector(2, _ints(n, -32768, 32767))),
    ("i32", lambda n: Vector(3, _ints(n, -2**31, 2**31 - 1))),
    ("i64", lambda n: Vector(4, _ints(n, -2**63, 2**63 - 1))),
    ("t5", lambda n: Vector(5, _ints(n, 0, 10**12), logical=TIMESTAMP)),
    ("u8", lambda n: Vector(104, _ints(n, 0, 255))),
    ("u16", lambda n: Vector(105, _ints(n, 0, 65535))),
    ("u32", lambda n: Vector(106, _ints(n, 0, 2**32 - 1))),
    ("u64", lambda n: Vector(107, _ints(n, 0, 2**64 - 1))),
    ("f32", lambda n: Vector(20, [None if i % 5 == 1 else i * 0.5 for i in range(n)])),
    ("f64", lambda n: Vector(21, [None if i % 5 == 1 else i / 3 for i in range(n)])),
    ("d30", lambda n: Vector(30, _ints(n, -1000, 1000))),
    ("t40", lambda n: Vector(40, _ints(n, 0, 10**15), logical=TIMESTAMP)),
    ("t41", lambda n: Vector(41, _ints(n, 0, 86400), logical=TIMESTAMP)),
    ("t42", lambda n: Vector(42, _ints(n, 0, 10**12), logical=TIMESTAMP)),
    ("iv43", lambda n: Vector(43, [None if i % 4 == 2 else (i, -i) for i in range(n)])),
    ("fx102", lambda n: Vector(102, [None if i % 3 == 0 else bytes([i % 256] * 4) for i in range(n)],
                               logical={"kind": 5, "dimension": 2})),
    ("i128", lambda n: Vector(103, [None if i % 6 == 0 else (i - n // 2) * 2**90 for i in range(n)],
                              logical=DECIMAL)),
    ("b", lambda n: Vector(50, [None if i % 9 == 4 else i % 3 == 0 for i in range(n)])),
    ("s60", lambda n: Vector(60, [None if i % 8 == 5 else ("w%d" % (i % 17)) * (1 + i % 5)
                                  for i in range(n)])),
    ("s63", lambda n: Vector(63, [None if i % 8 == 5 else bytes([255 - i % 256]) * (i % 20)
                                  for i in range(n)])),
    ("s64", lambda n: Vector(64, ["v%d" % (i % 11) for i in range(n)])),
    ("s65", lambda n: Vector(65, ["long enough to leave the slot %d" % i for i in range(n)])),
    ("arr", lambda n: Vector.array([i * 2 for i in range(n + 1)], Vector(4, list(range(2 * n))))),
    ("nul", lambda n: Vector(101, [None] * n)),
    ("const", lambda n: Vector.constant(4, 42, n)),
    ("dict", lambda n: _dictionary(n)),
]


def every_kind_morsel(n):
    return Morsel([(name, build(n)) for name, build in COLUMN_KINDS])


def simple_morsel(n=6, offset=0):
    return Morsel({"a": Vector(4, [offset + i for i in range(n)]),
                   "b": Vector(60, ["row %d" % (offset + i) for i in range(n)])})


@pytest.fixture
def kinds():
    """Access to the morsel builders from the test modules."""

    class Kinds:
        column_kinds = COLUMN_KINDS
        every_kind_morsel = staticmethod(every_kind_morsel)
        simple_morsel = staticmethod(simple_morsel)

    return Kinds


@pytest.fixture
def small_file():
    """A file of one row group with the columns a (i64) and b (string)."""
    return native.write_morsel(simple_morsel())


@pytest.fixture
def two_group_file():
    writer = native.KorvoWriter()
    writer.add_row_group(simple_morsel(6, 0))
    writer.add_row_group(simple_morsel(4, 100))
    return writer.finish()
