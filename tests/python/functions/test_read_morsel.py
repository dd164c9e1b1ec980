"""read_morsel: row groups back as morsels, narrowed by column names."""

import gc
import subprocess
import sys

import pytest

import korvo.korvo_native as native
from brisel import Morsel, Vector
from korvo.korvo_native import KorvoError


def three_columns():
    return native.write_morsel(Morsel({"a": Vector(4, [1, 2, 3]),
                                       "b": Vector(60, ["x", "y", None]),
                                       "c": Vector(50, [True, None, False])}))


def test_every_column_by_default():
    data = three_columns()
    for morsel in (native.read_morsel(data, 0), native.read_morsel(data, 0, None),
                   native.read_morsel(data, 0, []), native.read_morsel(data, 0, ())):
        assert isinstance(morsel, Morsel)
        assert morsel.names == ("a", "b", "c")
        assert morsel.to_pydict() == {"a": [1, 2, 3], "b": ["x", "y", None],
                                      "c": [True, None, False]}


def test_columns_narrow_and_order():
    data = three_columns()
    assert native.read_morsel(data, 0, ["c", "a"]).names == ("c", "a")
    twice = native.read_morsel(data, 0, ["a", "a"])
    assert twice.names == ("a", "a")
    assert twice[0].to_pylist() == twice[1].to_pylist() == [1, 2, 3]
    names = (n for n in ["b"])
    assert native.read_morsel(data, 0, names).names == ("b",)
    assert list(names) == []
    assert native.read_morsel(data, 0, "ca").names == ("c", "a")


def test_a_missing_column_fails_the_call():
    with pytest.raises(KorvoError) as caught:
        native.read_morsel(three_columns(), 0, ["a", "zz"])
    assert caught.value.code == "Malformed"
    assert "zz" in str(caught.value)


@pytest.mark.parametrize("columns, error", [
    ([b"a"], AttributeError),
    (5, TypeError),
    (["\ud800"], UnicodeEncodeError),
    ([None], AttributeError),
])
def test_column_items_must_encode(columns, error):
    with pytest.raises(error):
        native.read_morsel(three_columns(), 0, columns)


def test_an_encode_returning_no_bytes_is_a_type_error():
    class Odd:
        def encode(self, encoding):
            return 5

    with pytest.raises(TypeError):
        native.read_morsel(three_columns(), 0, [Odd()])


def test_a_str_subclass_and_bytearray_encodings_work():
    class Name(str):
        pass

    class ArrayName:
        def encode(self, encoding):
            assert encoding == "utf-8"
            return bytearray(b"b")

    assert native.read_morsel(three_columns(), 0, [Name("a"), ArrayName()]).names == ("a", "b")


def test_an_error_while_iterating_propagates():
    def names():
        yield "a"
        raise LookupError("stop")

    with pytest.raises(LookupError, match="stop"):
        native.read_morsel(three_columns(), 0, names())


def test_the_empty_buffer_is_refused_before_columns_are_examined():
    with pytest.raises(KorvoError, match="empty buffer"):
        native.read_morsel(b"", 0, 5)


def test_arguments(two_group_file):
    with pytest.raises(TypeError):
        native.read_morsel(two_group_file)
    with pytest.raises(TypeError):
        native.read_morsel(two_group_file, 0, None, 1)
    with pytest.raises(OverflowError):
        native.read_morsel(two_group_file, -1)
    with pytest.raises(KorvoError) as caught:
        native.read_morsel(two_group_file, 2)
    assert caught.value.code == "Malformed"
    second = native.read_morsel(two_group_file, row_group=1, columns=["a"])
    assert second.to_pydict() == {"a": [100, 101, 102, 103]}
    assert native.read_morsel(file=two_group_file, row_group=True).to_pydict()["a"] == [
        100, 101, 102, 103]


def test_a_damaged_section_is_a_checksum_mismatch(small_file):
    column = native.read_row_group_metadata(small_file, 0)["columns"][0]
    damaged = bytearray(small_file)
    damaged[column["byte_offset"] + column["byte_bytes"] - 1] ^= 0x01
    with pytest.raises(KorvoError) as caught:
        native.read_morsel(damaged, 0)
    assert caught.value.code == "ChecksumMismatch"
    # The metadata of the row group does not open data sections.
    assert native.read_row_group_metadata(damaged, 0)["row_count"] == 6


def test_the_morsel_outlives_the_file_bytes():
    data = bytearray(three_columns())
    morsel = native.read_morsel(data, 0)
    data[:] = b"\x00" * len(data)
    del data
    gc.collect()
    assert morsel.to_pydict()["b"] == ["x", "y", None]


def test_docstring():
    assert native.read_morsel.__doc__ == (
        "Reconstruct ONE row group as a Morsel. `columns` narrows to those\n"
        "    identities (a missing name is an error, not a silently absent column).\n"
        "\n"
        "    `row_group` is required and has no default: a default of 0 would silently\n"
        "    read one row group of a packed file and hand back a perfectly well-formed\n"
        "    morsel holding a fraction of the data.\n"
        "    ")


def test_the_file_stays_exported_while_columns_are_taken():
    # The names are taken after the buffer was converted and before the
    # library runs: a bytearray cannot be resized under the call.
    data = bytearray(three_columns())
    outcomes = []

    def names():
        try:
            data.append(0)
        except BufferError:
            outcomes.append("refused")
        yield "a"

    assert native.read_morsel(data, 0, names()).names == ("a",)
    assert outcomes == ["refused"]
    data.append(0)  # released again once the call is over


def test_failures_name_the_function_in_the_traceback():
    with pytest.raises(KorvoError) as caught:
        native.read_morsel(three_columns(), 0, ["zz"])
    names = [entry.name for entry in caught.traceback]
    assert "korvo.korvo_native.read_morsel" in names
    assert "korvo.korvo_native._check" in names


# A child that makes vectors of several large sizes in the stand-in, so that
# its allocator keeps the freed blocks, and then reads columns of the same
# sizes, twice over, with its address space held about 200 MB above what it
# has mapped: within one cache of freed blocks for the process the reads fit,
# with a second cache of korvo's own beside it they would not. The sizes lie
# above what malloc takes from its heap, so every block is a mapping of its
# own, and a quarter apart, so that no block serves another size. It prints
# the outcome.
ONE_CACHE_CHILD = r'''
import gc, resource
import korvo.korvo_native as native
from brisel import Morsel, Vector

MiB = 1 << 20

def mapped_bytes():
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith("VmSize:"):
                return int(line.split()[1]) * 1024

sizes = []
size = 33 * MiB
while size <= 128 * MiB:
    sizes.append(size)
    size = size * 5 // 4 // 4096 * 4096
files = []
for size in sizes:
    vector = Vector.from_buffer(4, bytes(size))
    files.append(native.write_morsel(Morsel({"a": vector}), codec="zstd", zstd_level=1))
    del vector
gc.collect()
soft, hard = resource.getrlimit(resource.RLIMIT_AS)
resource.setrlimit(resource.RLIMIT_AS, (mapped_bytes() + 200 * MiB, hard))
outcome = "read"
try:
    for _ in range(2):
        for size, data in zip(sizes, files):
            read = native.read_morsel(data, 0)
            assert read["a"].length == size // 8
            del read
except native.KorvoError as error:
    outcome = str(error)
resource.setrlimit(resource.RLIMIT_AS, (soft, hard))
print(outcome)
'''


# The buffers a read decodes are allocated and released through the
# stand-in's vector allocator, as its own vectors' are: the process keeps one
# bounded cache of freed blocks, not one per extension.
def test_reads_and_vectors_share_one_cache_of_freed_blocks():
    completed = subprocess.run([sys.executable, "-W", "ignore", "-c", ONE_CACHE_CHILD],
                               capture_output=True, text=True, timeout=120)
    assert completed.returncode == 0, completed.stderr[-2000:]
    assert completed.stdout.strip() == "read"
