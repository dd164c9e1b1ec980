"""Write and read throughput of the Python module's main paths.

Not a test: prints figures. The columns mirror the C++ benchmarks
(benchmarks/write_benchmark.cpp and read_benchmark.cpp: 10 million int64
values, 1 million short strings) and rates are given the same way, in GB/s
(10^9 bytes per second) of column bytes, so the binding's overhead over the
library is visible. When built benchmarks are found under build/, their
figures are printed beside these.

    .venv/bin/python benchmarks/python_benchmark.py [--quick]
"""

import glob
import json
import os
import subprocess
import sys
import tempfile
import time
import warnings

import numpy as np

warnings.filterwarnings("ignore", "korvo.korvo_native was built for", RuntimeWarning)

from brisel import Morsel, Vector  # noqa: E402
import korvo  # noqa: E402

QUICK = "--quick" in sys.argv
INT64_ROWS = 1_000_000 if QUICK else 10_000_000
STRING_ROWS = 100_000 if QUICK else 1_000_000
STRING_SLOT_BYTES = 16
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def int64_morsel():
    # Slowly rising values with low-order noise, as in the C++ read benchmark,
    # so the codecs find some redundancy.
    noise = np.random.default_rng(7).integers(0, 16, INT64_ROWS, dtype=np.int64)
    values = np.arange(INT64_ROWS, dtype=np.int64) * 16 + noise
    return Morsel({"v": Vector.from_buffer(4, values)}), values.nbytes


def string_morsel():
    # 5 to 12 bytes each, inline in their slots, like the C++ benchmark.
    texts = ["s%d" % (i * 7919 % 100_000_000) for i in range(STRING_ROWS)]
    return Morsel({"s": Vector(60, texts)}), STRING_ROWS * STRING_SLOT_BYTES


def best_seconds(call, repeat=5):
    best = float("inf")
    for _ in range(repeat):
        start = time.perf_counter()
        call()
        best = min(best, time.perf_counter() - start)
    return best


def rate(nbytes, seconds):
    return nbytes / seconds / 1e9


def built_benchmark(name):
    """The path of a built C++ benchmark outside the sanitizer builds, or None."""
    candidates = sorted(glob.glob(os.path.join(ROOT, "build", "*", "benchmarks", name)))
    candidates = [c for c in candidates if "asan" not in c and "sanitize" not in c]
    return candidates[0] if candidates else None


def run_cpp_benchmark(name, pattern):
    """GB/s of a built C++ benchmark's cases matching `pattern`, by case name."""
    binary = built_benchmark(name)
    if binary is None:
        return {}
    try:
        completed = subprocess.run([binary, "--benchmark_format=json",
                                    "--benchmark_filter=" + pattern],
                                   capture_output=True, text=True, timeout=900, check=True)
        report = json.loads(completed.stdout)
    except (OSError, subprocess.SubprocessError, ValueError) as error:
        print("(%s gave no figures: %s)" % (binary, error))
        return {}
    figures = {}
    for case in report.get("benchmarks", []):
        # Both counters are stored as bytes per second.
        per_second = case.get("GB/s", case.get("bytes_per_second"))
        if per_second is not None:
            figures[case["name"]] = per_second / 1e9
    return figures


def cpp_figures():
    figures = run_cpp_benchmark("write_benchmark", "BM_Write")
    figures.update(run_cpp_benchmark("read_benchmark", "BM_Read"))
    return figures


# The C++ case measuring the same work as (column, codec, path).
CPP_CASES = {
    ("int64", "none", "write_morsel"): "BM_WriteInt64Plain",
    ("strings", "none", "write_morsel"): "BM_WriteShortStrings",
    ("int64", "none", "read_morsel"): "BM_ReadInt64Plain/real_time",
    ("int64", "lz4", "read_morsel"): "BM_ReadInt64Lz4/real_time",
    ("int64", "zstd", "read_morsel"): "BM_ReadInt64Zstd/real_time",
    ("strings", "none", "read_morsel"): "BM_ReadShortStrings/real_time",
}


def main():
    print("building morsels (%d int64 rows, %d short strings)..." % (INT64_ROWS, STRING_ROWS))
    int64, int64_bytes = int64_morsel()
    strings, string_bytes = string_morsel()
    cpp = {} if QUICK else cpp_figures()
    rows = []
    with tempfile.TemporaryDirectory() as folder:
        for label, morsel, nbytes in (("int64", int64, int64_bytes),
                                      ("strings", strings, string_bytes)):
            for codec in ({}, {"codec": "lz4"}, {"codec": "zstd", "zstd_level": 3}):
                codec_name = codec.get("codec", "none")
                data = korvo.write_morsel(morsel, **codec)

                def streaming(path=os.path.join(folder, "f.korvo")):
                    writer = korvo.KorvoWriter(**codec)
                    writer.add_row_group(morsel)
                    writer.write_to(path)

                figures = [
                    ("write_morsel", best_seconds(lambda: korvo.write_morsel(morsel, **codec))),
                    ("KorvoWriter.write_to", best_seconds(streaming)),
                    ("read_morsel", best_seconds(lambda: korvo.read_morsel(data, 0))),
                    ("read_metadata", best_seconds(lambda: korvo.read_metadata(data))),
                ]
                for path, seconds in figures:
                    reference = cpp.get(CPP_CASES.get((label, codec_name, path), ""))
                    rows.append((label, codec_name, path, len(data), seconds, rate(nbytes, seconds),
                                 reference))

    print("\n%-8s %-5s %-22s %12s %10s %9s %9s" % ("column", "codec", "path", "file bytes", "ms",
                                                   "GB/s", "C++ GB/s"))
    for label, codec_name, path, size, seconds, gbs, reference in rows:
        print("%-8s %-5s %-22s %12d %10.2f %9.2f %9s" % (
            label, codec_name, path, size, seconds * 1e3, gbs,
            "-" if reference is None else "%.2f" % reference))
    if QUICK:
        print("\n(no C++ figures: --quick skips them; run without it to see them beside these)")
    elif not cpp and not any(map(built_benchmark, ("write_benchmark", "read_benchmark"))):
        print("\n(no C++ figures: no benchmarks built under build/; a release build makes them: "
              "cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo && "
              "cmake --build build/release)")
    print("\nread_metadata parses the file footer only; its rate is given against the column bytes"
          " for comparison, not as a decoding speed.")


if __name__ == "__main__":
    main()
