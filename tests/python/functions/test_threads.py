"""The interpreter lock: released around the library's encoding and decoding,
kept for the cheap calls, and several threads writing and reading at once."""

import subprocess
import sys
import threading
import time

import pytest

import korvo.korvo_native as native
from brisel import Morsel, Vector
from korvo.korvo_native import KorvoWriter


def big_morsel(seed, rows=200_000):
    return Morsel({"n": Vector(4, [(i * 7919 + seed) % 100_003 for i in range(rows)]),
                   "s": Vector(60, ["value %d of %d" % (i % 5000, seed) for i in range(rows)])})


class Ticker:
    """A thread that counts each time it gets the interpreter lock and at once
    hands it back, so it is nearly always waiting for it. With a switch
    interval of minutes the main thread hands the lock over only when it
    releases it explicitly, so a count that moves across a call shows that the
    call released the lock."""

    def __init__(self):
        self.count = 0
        self.stop = False
        self.thread = threading.Thread(target=self.run)

    def run(self):
        while not self.stop:
            self.count += 1
            time.sleep(0)  # hands the lock back at once and waits for it again

    def moved_during(self, call, attempts=None, seconds=30.0):
        # A short call may end before the waiting thread wakes up, the more
        # often the busier the machine, so a call is retried for a while
        # rather than a fixed number of times; one that keeps the lock never
        # lets the count move, however often it runs.
        deadline = time.monotonic() + seconds
        tries = 0
        while attempts is None or tries < attempts:
            tries += 1
            before = self.count
            call()
            if self.count != before:
                return True
            if attempts is None and time.monotonic() > deadline:
                break
        return False


@pytest.fixture
def ticker():
    interval = sys.getswitchinterval()
    ticker = Ticker()
    ticker.thread.start()
    time.sleep(0.01)
    sys.setswitchinterval(300)
    try:
        yield ticker
    finally:
        sys.setswitchinterval(interval)
        ticker.stop = True
        ticker.thread.join()


@pytest.fixture(scope="module")
def big_file():
    return native.write_morsel(big_morsel(1), codec="zstd", zstd_level=3)


def test_decoding_and_encoding_release_the_lock(ticker, big_file, tmp_path):
    morsel = big_morsel(2)
    assert ticker.moved_during(lambda: native.read_morsel(big_file, 0))
    assert ticker.moved_during(lambda: native.read_metadata(big_file))
    assert ticker.moved_during(lambda: native.read_row_group_metadata(big_file, 0))
    assert ticker.moved_during(lambda: native.write_morsel(morsel, codec="zstd", zstd_level=3))

    def add():
        writer = KorvoWriter(codec="zstd", zstd_level=3)
        writer.add_row_group(morsel)

    assert ticker.moved_during(add)

    def write(path=str(tmp_path / "f.korvo")):
        writer = KorvoWriter()
        writer.add_row_group(Morsel({"a": Vector(4, [1])}))
        writer.write_to(path)

    assert ticker.moved_during(write)


def test_the_cheap_calls_keep_the_lock(ticker, big_file):
    def cheap():
        for _ in range(200):
            native.probe_version(big_file)
            native.footer_extent(big_file, len(big_file))
            KorvoWriter().nbytes

    assert not ticker.moved_during(cheap, attempts=5)


def test_threads_write_and_read_different_files_at_once(tmp_path):
    seeds = range(4)
    morsels = {seed: big_morsel(seed, rows=60_000) for seed in seeds}

    def work(seed, results):
        writer = KorvoWriter(codec="lz4" if seed % 2 else "none")
        writer.add_row_group(morsels[seed])
        writer.add_row_group(morsels[(seed + 1) % 4])
        path = str(tmp_path / ("part-%d.korvo" % seed))
        writer.write_to(path)
        with open(path, "rb") as handle:
            data = handle.read()
        one_shot = native.write_morsel(morsels[seed])
        results[seed] = (
            data,
            native.read_metadata(data),
            native.read_row_group_metadata(data, 1),
            native.read_morsel(data, 0).to_pydict(),
            native.read_morsel(data, 1, ["s"]).to_pydict(),
            one_shot,
        )

    alone = {}
    for seed in seeds:
        work(seed, alone)

    together = {}
    stop = threading.Event()
    python_steps = [0]

    def busy_python():
        total = 0
        while not stop.is_set():
            total += sum(range(100))
            python_steps[0] += 1

    spinner = threading.Thread(target=busy_python)
    workers = [threading.Thread(target=work, args=(seed, together)) for seed in seeds]
    spinner.start()
    for worker in workers:
        worker.start()
    for worker in workers:
        worker.join()
    stop.set()
    spinner.join()

    assert python_steps[0] > 0
    assert together.keys() == alone.keys()
    for seed in seeds:
        assert together[seed] == alone[seed]
    assert together[0][3] == morsels[0].to_pydict()


# Daemon threads busy inside korvo calls when the main thread returns: at
# exit the interpreter ends each thread that tries to take the lock back by
# unwinding its stack, through the binding's frames.
DAEMON_EXIT_CHILD = r'''
import sys, threading, time
import numpy as np
import korvo.korvo_native as native
from brisel import Morsel, Vector

workload = sys.argv[1]
ints = Morsel({"v": Vector.from_buffer(4, np.arange(5_000_000, dtype=np.int64))})  # 40 MB
# Far more arena bytes than a writer guesses from the counts.
texts = Morsel({"s": Vector(60, [("%d " % i) * 900 for i in range(2000)])})
data = native.write_morsel(ints)

def one_shot():
    native.write_morsel(ints)
    native.read_morsel(data, 0)

def streaming():
    writer = native.KorvoWriter()
    writer.add_row_group(texts)
    writer.add_row_group(texts)
    writer.finish()

def loop(work=one_shot if workload == "one_shot" else streaming):
    while True:
        work()

for _ in range(6):
    threading.Thread(target=loop, daemon=True).start()
time.sleep(0.5)
'''


@pytest.mark.parametrize("workload", ["one_shot", "streaming"])
def test_daemon_threads_inside_korvo_calls_let_the_interpreter_exit(workload):
    for run in range(5):
        completed = subprocess.run([sys.executable, "-c", DAEMON_EXIT_CHILD, workload],
                                   capture_output=True, text=True, timeout=120)
        assert completed.returncode == 0, (run, completed.returncode, completed.stderr[-2000:])
