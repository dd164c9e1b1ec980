"""Every buffer a Vector allocates is released when the last holder goes.

Runs in a child with the allocation trace on and pairs the traced allocations
with the traced releases; only the process-wide shared selection buffers
(4096 bytes: 1024 u32 entries) may stay allocated.
"""

import os
import re
import subprocess
import sys
import textwrap

CHILD = """
import gc
from brisel import Morsel, Vector
import korvo._testing as testing

def build():
    values = Vector.strings(["red", None, "a colour name longer than twelve"])
    columns = [
        ("dense", Vector(4, [1, None, 3])),
        ("bools", Vector(50, [True, None, False])),
        ("buffer", Vector.from_buffer(3, b"\\1\\0\\0\\0" * 3, validity=b"\\5")),
        ("constant", Vector.constant(60, "a constant long string", 3)),
        ("null constant", Vector.constant(3, None, 3)),
        ("dictionary", Vector.dictionary(values, [2, 0, None])),
        ("array", Vector.array([0, 1, 1, 2], Vector.array([0, 2, 3], Vector(3, [7, 8, 9])))),
        ("nulls", Vector(101, [None] * 3)),
        ("parts", Vector.from_parts(60, slots=b"\\0" * 48, arena=b"x" * 8, arena_used=8,
                                    selection=[0, 1, 2], length=3, data_length=3,
                                    validity=b"\\7")),
        ("elided", Vector.strings(["p", "q", "a string past twelve"], elide=True)),
    ]
    morsel = Morsel(columns)
    back = testing.roundtrip(morsel)
    read, _ = testing.reader_morsel("mixed")
    return [morsel, back, read, read["text"], back["array"].child.child]

kept = build()
[c.to_pylist() for n, c in zip(kept[0].names, kept[0].columns) if n != "elided"]
del kept
gc.collect()
print("done", flush=True)
"""

MALLOC = re.compile(r"BRISEL_MALLOC TRACE: ptr=(0x[0-9a-f]+) req=(\d+) size=\d+")
FREE = re.compile(r"BRISEL_FREE TRACE: ptr=(0x[0-9a-f]+) size=\d+")


def test_every_owned_buffer_is_released(tmp_path):
    env = dict(os.environ, HALVERN_FREE_TRACE="1", PYTHONWARNINGS="ignore")
    env.pop("PYTHONPATH", None)
    completed = subprocess.run([sys.executable, "-c", textwrap.dedent(CHILD)], cwd=tmp_path,
                               env=env, capture_output=True, text=True, timeout=120)
    assert completed.returncode == 0, completed.stderr[-2000:]
    assert "done" in completed.stdout
    live = {}
    allocations = 0
    for line in completed.stderr.splitlines():
        if match := MALLOC.search(line):
            allocations += 1
            live[match.group(1)] = int(match.group(2))
        elif match := FREE.search(line):
            assert live.pop(match.group(1), None) is not None, f"free of an unknown block {line}"
    assert allocations > 20  # the trace saw the vectors' buffers
    assert len(live) >= 1  # the shared identity selection, at least
    assert set(live.values()) == {4096}, live
