"""KorvoWriter: the streaming writer, its states and its file output."""

import copy
import os
import pickle
import subprocess
import sys
import threading

import pytest

import korvo.korvo_native as native
from brisel import Morsel, Vector
from korvo.korvo_native import KorvoError, KorvoWriter

ALREADY = ("Malformed", "Malformed: this KorvoWriter is already finished")


def morsel(n=20, offset=0):
    return Morsel({"a": Vector(4, [offset + i for i in range(n)]),
                   "s": Vector(60, ["text %d" % (offset + i) for i in range(n)])})


def error_of(call):
    with pytest.raises(KorvoError) as caught:
        call()
    return caught.value.code, str(caught.value)


def test_a_fresh_writer():
    writer = KorvoWriter()
    assert writer.nbytes == 16
    assert writer.row_group_count == 0


def test_construction_options():
    assert error_of(lambda: KorvoWriter(codec="zstd"))[0] == "Malformed"
    KorvoWriter(codec="zstd", zstd_level=3)
    with pytest.raises(TypeError):
        KorvoWriter(True)
    with pytest.raises(TypeError):
        KorvoWriter(colour="red")
    with pytest.raises(ValueError):
        KorvoWriter(codec="gzip")
    with pytest.raises(OverflowError):
        KorvoWriter(created_at_unix_us=-1)


def test_an_options_own_exception_reaches_the_caller():
    class RefusedTruth(Exception):
        pass

    class NoTruth:
        def __bool__(self):
            raise RefusedTruth("no truth value")

    with pytest.raises(RefusedTruth, match="^no truth value$"):
        KorvoWriter(read_acceleration=NoTruth())


@pytest.mark.parametrize("options", [{}, {"codec": "lz4"}, {"codec": "zstd", "zstd_level": 5},
                                     {"writer_tag": "t", "created_at_unix_us": 9,
                                      "field_ids": [3, 4]}])
def test_one_row_group_equals_write_morsel(options):
    writer = KorvoWriter(**options)
    writer.add_row_group(morsel())
    data = writer.finish()
    assert data == native.write_morsel(morsel(), **options)
    assert writer.nbytes == len(data)
    assert writer.row_group_count == 1


def test_several_row_groups_read_back():
    writer = KorvoWriter(codec="lz4")
    parts = [morsel(10, 0), morsel(1, 10), morsel(0, 11), morsel(30, 11)]
    for part in parts:
        writer.add_row_group(morsel=part)
    data = writer.finish()
    assert writer.row_group_count == 4
    assert native.read_metadata(data)["row_count"] == 41
    for index, part in enumerate(parts):
        assert native.read_morsel(data, index).to_pydict() == part.to_pydict()


def test_finish_without_row_groups_leaves_the_writer_open():
    writer = KorvoWriter()
    code, _ = error_of(writer.finish)
    assert code == "Malformed"
    writer.add_row_group(morsel())
    assert native.read_morsel(writer.finish(), 0).to_pydict() == morsel().to_pydict()


def test_a_finished_writer_refuses_more(tmp_path):
    writer = KorvoWriter()
    writer.add_row_group(morsel())
    writer.finish()
    assert error_of(writer.finish) == ALREADY
    assert error_of(lambda: writer.write_to(str(tmp_path / "x.korvo"))) == ALREADY
    code, text = error_of(lambda: writer.add_row_group(morsel()))
    assert code == "Malformed" and "FileWriter::add_row_group after finish()" in text
    assert not (tmp_path / "x.korvo").exists()

    other = KorvoWriter()
    other.add_row_group(morsel())
    other.write_to(str(tmp_path / "y.korvo"))
    assert error_of(other.finish) == ALREADY


def test_a_divergent_schema_is_refused_and_the_writer_goes_on():
    writer = KorvoWriter()
    writer.add_row_group(morsel())
    with pytest.raises(KorvoError):
        writer.add_row_group(Morsel({"other": Vector(3, [1])}))
    writer.add_row_group(morsel(5, 100))
    data = writer.finish()
    assert writer.row_group_count == 2
    assert native.read_morsel(data, 1).to_pydict() == morsel(5, 100).to_pydict()


def test_write_to_is_atomic_and_leaves_no_temporary(tmp_path):
    target = tmp_path / "out.korvo"
    target.write_bytes(b"old content")
    writer = KorvoWriter(codec="zstd", zstd_level=1)
    writer.add_row_group(morsel())
    written = writer.write_to(path=str(target))
    assert written == writer.nbytes == target.stat().st_size
    assert os.listdir(tmp_path) == ["out.korvo"]
    assert native.read_morsel(target.read_bytes(), 0).to_pydict() == morsel().to_pydict()


def test_write_to_refuses_anything_but_a_str(tmp_path):
    class Path(str):
        pass

    writer = KorvoWriter()
    writer.add_row_group(morsel())
    for path in (tmp_path / "p.korvo", None, Path(str(tmp_path / "p.korvo")),
                 str(tmp_path / "p.korvo").encode()):
        with pytest.raises(TypeError, match="path"):
            writer.write_to(path)
    with pytest.raises(UnicodeEncodeError):
        writer.write_to(str(tmp_path) + "/\udc80")
    with pytest.raises(TypeError):
        writer.write_to()
    # Still open after every refusal.
    assert writer.write_to(str(tmp_path / "p.korvo")) == writer.nbytes


def test_write_to_refuses_a_nul_before_finishing(tmp_path):
    writer = KorvoWriter()
    writer.add_row_group(morsel())
    with pytest.raises(ValueError, match="null"):
        writer.write_to(str(tmp_path / "a\x00b.korvo"))
    assert os.listdir(tmp_path) == []
    assert native.read_morsel(writer.finish(), 0).to_pydict() == morsel().to_pydict()


def test_a_failed_write_leaves_the_writer_finished(tmp_path):
    writer = KorvoWriter()
    writer.add_row_group(morsel())
    finished_size = len(native.write_morsel(morsel()))
    missing = tmp_path / "no such folder" / "f.korvo"
    code, text = error_of(lambda: writer.write_to(str(missing)))
    assert code == "Malformed"
    assert str(missing) + ".korvo-partial" in text
    assert writer.nbytes == finished_size
    assert error_of(writer.finish) == ALREADY


def test_add_row_group_arguments():
    writer = KorvoWriter()
    for value in (None, {"a": Vector(4, [1])}):
        with pytest.raises(TypeError, match="morsel"):
            writer.add_row_group(value)
    with pytest.raises(TypeError):
        writer.add_row_group()
    with pytest.raises(TypeError):
        writer.add_row_group(morsel(), morsel())
    with pytest.raises(TypeError):
        writer.finish(1)

    class MyMorsel(Morsel):
        pass

    writer.add_row_group(MyMorsel({"a": Vector(4, [1])}))
    assert writer.row_group_count == 1


def test_pickling_and_copying_are_refused():
    writer = KorvoWriter()
    for attempt in (pickle.dumps, copy.copy, copy.deepcopy):
        with pytest.raises(TypeError):
            attempt(writer)


def test_dropping_an_unfinished_writer_writes_nothing(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    writer = KorvoWriter()
    writer.add_row_group(morsel())
    del writer
    assert os.listdir(tmp_path) == []


def test_a_subclass_writes_like_the_base():
    class Tagged(KorvoWriter):
        pass

    writer = Tagged(writer_tag="sub")
    writer.add_row_group(morsel())
    assert native.read_metadata(writer.finish())["writer_tag"] == "sub"


def test_a_writer_busy_in_another_thread_is_refused():
    big = Morsel({"a": Vector(4, list(range(400_000))),
                  "s": Vector(60, ["value number %d" % i for i in range(400_000)])})
    writer = KorvoWriter(codec="zstd", zstd_level=9)
    refusals = []
    done = threading.Event()

    def poll():
        while not done.is_set():
            try:
                writer.nbytes
            except RuntimeError as error:
                refusals.append(str(error))

    poller = threading.Thread(target=poll)
    poller.start()
    try:
        for _ in range(5):
            writer.add_row_group(big)
            if refusals:
                break
    finally:
        done.set()
        poller.join()
    assert refusals and "in use" in refusals[0]
    # Once the call is over the writer is free again.
    assert writer.nbytes > 16


# Each probe is refused while the writer is busy and otherwise fails on its
# argument, so it never changes the writer.
@pytest.mark.parametrize("probe", [lambda writer: writer.add_row_group(None),
                                   lambda writer: writer.write_to(None)],
                         ids=["add_row_group", "write_to"])
def test_a_method_called_while_another_runs_is_refused(probe):
    big = Morsel({"a": Vector(4, list(range(400_000))),
                  "s": Vector(60, ["value number %d" % i for i in range(400_000)])})
    writer = KorvoWriter(codec="zstd", zstd_level=9)
    refusals = []
    done = threading.Event()

    def poll():
        while not done.is_set():
            try:
                probe(writer)
            except RuntimeError as error:
                refusals.append(str(error))
            except TypeError:
                pass

    poller = threading.Thread(target=poll)
    poller.start()
    try:
        for _ in range(5):
            writer.add_row_group(big)
            if refusals:
                break
    finally:
        done.set()
        poller.join()
    assert refusals and "in use" in refusals[0]
    with pytest.raises(TypeError):  # free again once the call is over
        probe(writer)


def test_docstrings():
    assert KorvoWriter.__doc__.startswith(
        "Builds a .korvo file of one or more row groups, a row group at a time.\n\n")
    assert '        writer = KorvoWriter(read_acceleration=True, codec="lz4")\n' in KorvoWriter.__doc__
    assert KorvoWriter.__doc__.endswith("than written into a file whose index does not describe it.\n    ")
    assert KorvoWriter.finish.__doc__ == (
        "Complete the file and return it as bytes.\n"
        "\n"
        "        This COPIES the whole image. Prefer write_to() for anything large \u2014 a\n"
        "        packed file of a wide schema is hundreds of megabytes and this doubles\n"
        "        the peak for no reason.\n"
        "        ")
    assert KorvoWriter.write_to.__doc__ == (
        "Complete the file and write it to `path`, with no intermediate copy.\n"
        "\n"
        "        Writes to a temporary alongside the target and renames, so a concurrent\n"
        "        reader never observes a half-written file.\n"
        "        ")
    assert KorvoWriter.nbytes.__doc__ == (
        "Bytes written so far. Meaningful before finish() as well as after \u2014\n"
        "        it is what a caller watches to decide a file is big enough.")
    assert KorvoWriter.add_row_group.__doc__ is None
    assert KorvoWriter.row_group_count.__doc__ is None


def test_many_small_row_groups():
    writer = KorvoWriter()
    for index in range(300):
        writer.add_row_group(morsel(3, 3 * index))
    data = writer.finish()
    assert writer.row_group_count == 300
    assert native.read_metadata(data)["row_count"] == 900
    assert native.read_morsel(data, 299).to_pydict() == morsel(3, 897).to_pydict()


def test_two_processes_writing_one_path_each_leave_a_whole_file(tmp_path):
    path = str(tmp_path / "shared.korvo")
    morsels = [morsel(n=40_000), morsel(n=30_000, offset=7)]
    images = [native.write_morsel(m) for m in morsels]
    for round_number in range(20):
        # Both writers wait on one pipe, so that closing it starts them together.
        start_read, start_write = os.pipe()
        children = []
        for m in morsels:
            child = os.fork()
            if child == 0:
                status = 1
                try:
                    writer = KorvoWriter()
                    writer.add_row_group(m)
                    os.close(start_write)
                    os.read(start_read, 1)
                    writer.write_to(path)
                    status = 0
                finally:
                    os._exit(status)
            children.append(child)
        os.close(start_read)
        os.close(start_write)
        for child in children:
            assert os.waitpid(child, 0)[1] == 0, round_number
        with open(path, "rb") as handle:
            assert handle.read() in images, round_number
        assert os.listdir(tmp_path) == ["shared.korvo"], round_number


def long_texts(n, offset):
    # Far more arena bytes per row than a writer guesses from the counts, so
    # the image must grow past its first size while the row group is written.
    return Morsel({"a": Vector(4, [offset + i for i in range(n)]),
                   "s": Vector(60, [("%d " % (offset + i)) * 900 for i in range(n)])})


@pytest.mark.parametrize("options", [{}, {"codec": "lz4"}])
def test_an_image_that_outgrows_its_guess_across_a_refused_row_group(tmp_path, options):
    parts = [long_texts(200, 0), long_texts(150, 200)]

    def add_all(writer):
        writer.add_row_group(parts[0])
        before = writer.nbytes
        with pytest.raises(KorvoError):  # refused after its sections were written
            writer.add_row_group(Morsel({"other": Vector(60, ["y" * 5000] * 100)}))
        assert writer.nbytes > before
        writer.add_row_group(parts[1])

    writer = KorvoWriter(**options)
    add_all(writer)
    data = writer.finish()
    kept = bytes(data)
    assert len(data) == writer.nbytes
    assert writer.row_group_count == 2
    for index, part in enumerate(parts):
        assert native.read_morsel(data, index).to_pydict() == part.to_pydict()
    with pytest.raises(KorvoError):
        writer.add_row_group(parts[0])
    assert error_of(writer.finish) == ALREADY
    assert data == kept and writer.nbytes == len(kept)

    other = KorvoWriter(**options)
    add_all(other)
    assert other.write_to(str(tmp_path / "f.korvo")) == len(data)
    assert (tmp_path / "f.korvo").read_bytes() == data

    single = KorvoWriter(**options)
    single.add_row_group(parts[0])
    assert single.finish() == native.write_morsel(parts[0], **options)


# A child that fills a writer, lowers its address-space limit to `headroom`
# bytes above what it has mapped, runs `step` (which adds row groups until
# memory runs out, or adds one that needs more than is left), lifts the limit
# and checks that the file holds every row group the writer accepted. It
# prints the outcome of the step.
SCARCE_MEMORY_CHILD = r'''
import resource, sys
import numpy as np
import korvo.korvo_native as native
from brisel import Morsel, Vector

ROWS = 1_000_000  # two int64 columns: 16 MB a row group

def part(index):
    values = np.arange(index * ROWS, (index + 1) * ROWS, dtype=np.int64)
    return Morsel({"a": Vector.from_buffer(4, values), "b": Vector.from_buffer(4, -values)})

def mapped_bytes():
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith("VmSize:"):
                return int(line.split()[1]) * 1024

def same(read, written):
    for got, expected in zip(read.columns, written.columns):
        assert (got.type, got.length, got.data_length) == (
            expected.type, expected.length, expected.data_length)
        assert got.data == expected.data and got.validity == expected.validity

shape, headroom = sys.argv[1], int(sys.argv[2])
writer = native.KorvoWriter()
accepted = [part(i) for i in range(4)]
for morsel in accepted:
    writer.add_row_group(morsel)
big = Morsel({"a": Vector.constant(4, 7, 20_000_000), "b": Vector.constant(4, 8, 20_000_000)})
nbytes = writer.nbytes
soft, hard = resource.getrlimit(resource.RLIMIT_AS)
resource.setrlimit(resource.RLIMIT_AS, (mapped_bytes() + headroom, hard))
outcome = "accepted"
try:
    if shape == "estimate":
        writer.add_row_group(big)
        accepted.append(big)
    else:
        while True:  # the morsels are made before the limit: only the writer allocates
            morsel = accepted[len(accepted) % 4]
            writer.add_row_group(morsel)
            accepted.append(morsel)
except MemoryError:
    outcome = "refused"
resource.setrlimit(resource.RLIMIT_AS, (soft, hard))
assert writer.row_group_count == len(accepted) and writer.nbytes >= nbytes
if sys.argv[3] == "finish":
    data = writer.finish()
else:
    assert writer.write_to(sys.argv[4]) == writer.nbytes
    with open(sys.argv[4], "rb") as handle:
        data = handle.read()
assert len(data) == writer.nbytes
assert len(native.read_metadata(data)["row_groups"]) == len(accepted)
for index, morsel in enumerate(accepted):
    same(native.read_morsel(data, index), morsel)
print(outcome)
'''


# An estimate that cannot be had costs nothing, and a growth that fails
# leaves the image the writer had: the child lives, the row group is refused
# with MemoryError (or, for the estimate, written without it), and the file
# holds every accepted row group.
@pytest.mark.parametrize("shape, headroom, outcomes", [
    ("estimate", 100 << 20, {"accepted", "refused"}),
    ("growth", 300 << 20, {"refused"}),
])
@pytest.mark.parametrize("ending", ["finish", "write_to"])
def test_memory_running_out_never_costs_the_image(tmp_path, shape, headroom, outcomes, ending):
    completed = subprocess.run(
        [sys.executable, "-c", SCARCE_MEMORY_CHILD, shape, str(headroom), ending,
         str(tmp_path / "f.korvo")],
        capture_output=True, text=True, timeout=120)
    assert completed.returncode == 0, completed.stderr[-2000:]
    assert completed.stdout.strip() in outcomes


# A child that fills a writer with an image of about 64 MB and finishes it.
# "peak": the resident memory that finish() adds, beyond the image the writer
# already holds, is printed in bytes, after the bytes were checked against the
# same row groups written to a file. "scarce": the address space is held
# below what a copy of the image needs, so the bytes object cannot be had;
# once the limit is lifted the file is had by the ending named next ("finish"
# or "write_to" onto the path after it) and every row group is read back.
FINISH_CHILD = r'''
import resource, sys
import numpy as np
import korvo.korvo_native as native
from brisel import Morsel, Vector

ROWS = 1_000_000  # two int64 columns: 16 MB a row group

def part(index):
    values = np.arange(index * ROWS, (index + 1) * ROWS, dtype=np.int64)
    return Morsel({"a": Vector.from_buffer(4, values), "b": Vector.from_buffer(4, values * 3)})

def status_bytes(field):
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1]) * 1024

parts = [part(i) for i in range(4)]
writer = native.KorvoWriter()
for morsel in parts:
    writer.add_row_group(morsel)
if sys.argv[1] == "peak":
    twin = native.KorvoWriter()
    for morsel in parts:
        twin.add_row_group(morsel)
    twin.write_to(sys.argv[2])
    del twin
    with open("/proc/self/clear_refs", "w") as refs:
        refs.write("5")  # the high-water mark starts again from here
    before = status_bytes("VmRSS")
    data = writer.finish()
    added = status_bytes("VmHWM") - before
    with open(sys.argv[2], "rb") as handle:
        assert data == handle.read()
    assert writer.nbytes == len(data)
    print(added)
else:
    soft, hard = resource.getrlimit(resource.RLIMIT_AS)
    resource.setrlimit(resource.RLIMIT_AS, (status_bytes("VmSize") + (16 << 20), hard))
    try:
        writer.finish()
        raise SystemExit("finish() had room for a copy of the image")
    except MemoryError:
        pass
    resource.setrlimit(resource.RLIMIT_AS, (soft, hard))
    if sys.argv[2] == "finish":
        data = writer.finish()
    else:
        assert writer.write_to(sys.argv[3]) == writer.nbytes
        with open(sys.argv[3], "rb") as handle:
            data = handle.read()
    assert len(data) == writer.nbytes
    for index, morsel in enumerate(parts):
        read = native.read_morsel(data, index)
        for got, expected in zip(read.columns, morsel.columns):
            assert got.data == expected.data
    print("refused")
try:
    writer.finish()
    raise SystemExit("a second finish() handed the image out")
except native.KorvoError as e:
    assert str(e) == "Malformed: this KorvoWriter is already finished", str(e)
'''


def run_finish_child(*args):
    completed = subprocess.run([sys.executable, "-c", FINISH_CHILD, *args],
                               capture_output=True, text=True, timeout=120)
    assert completed.returncode == 0, completed.stderr[-2000:]
    return completed.stdout.strip()


# finish() hands the image over without holding two of it: the copy takes the
# writer's pages as it goes, so the process grows by a small part of the
# image, not by a whole second one.
def test_finish_holds_about_one_image(tmp_path):
    if not os.access("/proc/self/clear_refs", os.W_OK):
        pytest.skip("the high-water mark cannot be reset here")
    added = int(run_finish_child("peak", str(tmp_path / "f.korvo")))
    assert added < 24 << 20


# A bytes object that cannot be had is refused before anything of the image
# is given up, and the writer is not finished by it: a later finish() or
# write_to() hands the whole file out, and only then is the writer finished.
@pytest.mark.parametrize("ending", ["finish", "write_to"])
def test_finish_without_room_for_the_bytes_raises_memory_error(tmp_path, ending):
    assert run_finish_child("scarce", ending, str(tmp_path / "f.korvo")) == "refused"
