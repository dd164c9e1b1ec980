"""write_morsel and the eight keyword-only write options."""

import subprocess
import sys

import pytest

import korvo.korvo_native as native
from brisel import Morsel, Vector
from korvo.korvo_native import KorvoError


def morsel():
    return Morsel({"a": Vector(4, list(range(50))), "b": Vector(60, ["v%d" % i for i in range(50)])})


class Name(str):
    pass


class Level(int):
    pass


def test_defaults_write_a_plain_file():
    data = native.write_morsel(morsel())
    assert isinstance(data, bytes)
    metadata = native.read_metadata(data)
    assert metadata["created_at_unix_us"] == 0
    assert metadata["writer_tag"] == ""
    assert metadata["file_uuid"] == bytes(16)
    assert len(metadata["row_groups"]) == 1
    assert native.read_morsel(data, 0).to_pydict() == morsel().to_pydict()


@pytest.mark.parametrize("accelerate", [False, True])
def test_defaults_equal_the_explicit_options(accelerate):
    explicit = native.write_morsel(
        morsel=morsel(), read_acceleration=accelerate, codec="none", zstd_level=0,
        bloom_columns=None, bloom_false_positive_rate=0.05, field_ids=None, created_at_unix_us=0,
        writer_tag="")
    assert explicit == native.write_morsel(morsel(), read_acceleration=accelerate)
    if accelerate:
        # The rate shapes the file (column b gets a filter), so the default is 0.05 itself.
        assert explicit != native.write_morsel(morsel(), read_acceleration=True,
                                               bloom_false_positive_rate=0.01)


class RefusedTruth(Exception):
    pass


class NoTruth:
    def __bool__(self):
        raise RefusedTruth("no truth value")


@pytest.mark.parametrize("options", [
    {"codec": "zstd"},
    {"codec": "zstd", "zstd_level": 23},
    {"codec": "none", "zstd_level": 3},
    {"codec": "lz4", "zstd_level": 1},
    {"field_ids": [1]},
])
def test_the_library_refuses_disagreeing_options(options):
    with pytest.raises(KorvoError) as caught:
        native.write_morsel(morsel(), **options)
    assert caught.value.code == "Malformed"


def test_zstd_level_zero_has_the_library_text():
    with pytest.raises(KorvoError, match="codec is zstd but zstd_level is 0"):
        native.write_morsel(morsel(), codec="zstd")


@pytest.mark.parametrize("options", [
    {"codec": "zstd", "zstd_level": 3},
    {"codec": Name("zstd"), "zstd_level": 3.9},
    {"codec": "lz4"},
    {"codec": "none", "zstd_level": False},
    {"codec": "zstd", "zstd_level": True},
    {"codec": "zstd", "zstd_level": Level(22)},
    {"created_at_unix_us": 1.5},
    {"field_ids": [Level(1), 2.9]},
    {"created_at_unix_us": 2**64 - 1},
    {"bloom_false_positive_rate": 2.0},
    {"bloom_false_positive_rate": 1},
    {"read_acceleration": None},
    {"read_acceleration": []},
    {"writer_tag": "a\x00b"},
    {"bloom_columns": []},
    {"bloom_columns": "ab"},
    {"field_ids": (5, True)},
])
def test_accepted_options(options):
    data = native.write_morsel(morsel(), **options)
    assert native.read_morsel(data, 0).to_pydict() == morsel().to_pydict()


def test_codec_refusals_name_the_object():
    for codec, shown in [("ZSTD", "'ZSTD'"), (None, "None"), (b"zstd", "b'zstd'")]:
        with pytest.raises(ValueError) as caught:
            native.write_morsel(morsel(), codec=codec)
        assert str(caught.value) == (
            f"unknown section codec {shown} \u2014 expected 'none', 'zstd' or 'lz4'")


def test_the_options_are_examined_in_order():
    # codec before created_at_unix_us, the morsel's type before the codec.
    with pytest.raises(ValueError):
        native.write_morsel(morsel(), codec="gzip", created_at_unix_us=-1)
    with pytest.raises(TypeError, match="morsel"):
        native.write_morsel(None, codec="gzip")
    # zstd_level before the writer tag, the tag before bloom columns and field ids.
    with pytest.raises(OverflowError):
        native.write_morsel(morsel(), zstd_level=2**31, writer_tag=b"x")
    with pytest.raises(AttributeError):
        native.write_morsel(morsel(), writer_tag=b"x", bloom_columns=[b"a"], field_ids=[-1])
    with pytest.raises(AttributeError):
        native.write_morsel(morsel(), bloom_columns=[b"a"], field_ids=[-1])


@pytest.mark.parametrize("options, error", [
    ({"zstd_level": 2**31}, OverflowError),
    ({"zstd_level": -2**31 - 1}, OverflowError),
    ({"zstd_level": "3"}, TypeError),
    ({"created_at_unix_us": -1}, OverflowError),
    ({"created_at_unix_us": 2**64}, OverflowError),
    ({"bloom_false_positive_rate": "0.1"}, TypeError),
    ({"writer_tag": None}, AttributeError),
    ({"writer_tag": b"tag"}, AttributeError),
    ({"writer_tag": "\udc80"}, UnicodeEncodeError),
    ({"bloom_columns": [b"a"]}, AttributeError),
    ({"bloom_columns": 3}, TypeError),
    ({"field_ids": [-1]}, OverflowError),
    ({"field_ids": [2**32]}, OverflowError),
    ({"field_ids": ["1"]}, TypeError),
    ({"read_acceleration": NoTruth()}, RefusedTruth),
    ({"colour": "red"}, TypeError),
])
def test_refused_options(options, error):
    with pytest.raises(error):
        native.write_morsel(morsel(), **options)


def test_an_option_by_position_is_refused():
    with pytest.raises(TypeError):
        native.write_morsel(morsel(), True)


def test_the_morsel_argument():
    class MyMorsel(Morsel):
        pass

    data = native.write_morsel(MyMorsel({"a": Vector(4, [1])}))
    assert native.read_morsel(data, 0).to_pydict() == {"a": [1]}
    for value in (None, {"a": Vector(4, [1])}, Vector(4, [1])):
        with pytest.raises(TypeError, match="'morsel'"):
            native.write_morsel(value)


def test_bad_data_is_the_library_error():
    # A timestamp type without its logical descriptor cannot be stored.
    with pytest.raises(KorvoError) as caught:
        native.write_morsel(Morsel({"t": Vector(5, [1, 2])}))
    assert caught.value.code == "Malformed"
    assert "LogicalType" in str(caught.value)


def test_a_bloom_column_list_may_change_while_it_is_walked():
    names = ["a", "b"]

    class Shrinking:
        def encode(self, encoding):
            names.clear()
            return b"a"

    names.insert(0, Shrinking())
    native.write_morsel(morsel(), bloom_columns=names)


def test_docstring():
    assert native.write_morsel.__doc__ == (
        "Serialize a brisel Morsel to .korvo bytes.\n"
        "\n"
        "    read_acceleration=True enables value ordering + statistics + zone maps\n"
        "    (the writer's for_storage posture); the default is the spill posture.\n"
        "\n"
        "    codec selects the per-section general-purpose compressor: \"none\" (the\n"
        "    default), \"zstd\" (ratio-first, and the only one zstd_level applies to), or\n"
        "    \"lz4\" (read-first \u2014 ~70% of zstd's ratio decoding ~2.7x faster). A\n"
        "    zstd_level given without codec=\"zstd\" is an error rather than a silently\n"
        "    ignored argument.\n"
        "    ")


def test_converted_values_are_the_truncated_ints():
    assert (native.write_morsel(morsel(), codec="zstd", zstd_level=3.9)
            == native.write_morsel(morsel(), codec="zstd", zstd_level=3))
    data = native.write_morsel(morsel(), created_at_unix_us=1.9, field_ids=[Level(4), 5.5])
    metadata = native.read_metadata(data)
    assert metadata["created_at_unix_us"] == 1
    assert [c["field_id"] for c in metadata["columns"]] == [4, 5]


# A child that writes one int64 column of 1 Mi rows under a name of
# NAME_BYTES bytes. The first estimate of the image counts no names, so the
# image outgrows it twice: once out of the bytes object made at the estimate,
# and once more in the block it moved to. With SCARCE, the address space is
# held to what the child maps plus a headroom that grows by 1 MiB after each
# MemoryError, so that some try has room for what a growth needs but not for
# the larger size it asks first; the allocator then takes every block from
# the top of its heap, where a write past a block's end meets unmapped memory
# at once instead of another block.
IMAGE_GROWTH_CHILD = r'''
import ctypes, resource
import numpy as np
import korvo.korvo_native as native
from brisel import Morsel, Vector

M_TOP_PAD, M_MMAP_THRESHOLD = -2, -3

def mapped_bytes():
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith("VmSize:"):
                return int(line.split()[1]) * 1024

name = "n" * NAME_BYTES
values = np.arange(1 << 20, dtype=np.int64)
morsel = Morsel({name: Vector.from_buffer(4, values)})
if SCARCE:
    libc = ctypes.CDLL(None)
    assert libc.mallopt(M_MMAP_THRESHOLD, 1 << 30) == 1 and libc.mallopt(M_TOP_PAD, 0) == 1
    soft, hard = resource.getrlimit(resource.RLIMIT_AS)
    headroom = 1 << 20
    data = None
    while data is None:
        resource.setrlimit(resource.RLIMIT_AS, (mapped_bytes() + headroom, hard))
        try:
            data = native.write_morsel(morsel)
        except MemoryError:
            headroom += 1 << 20
        finally:
            resource.setrlimit(resource.RLIMIT_AS, (soft, hard))
else:
    data = native.write_morsel(morsel)
[column] = native.read_metadata(data)["columns"]
assert column["name"] == name
assert native.read_morsel(data, 0).columns[0].data == values.tobytes()
print("read back")
'''


@pytest.mark.parametrize("name_bytes, scarce", [(40_000_000, False), (6_000_000, True)])
def test_an_image_outgrowing_its_estimate_twice_reads_back(run_child, name_bytes, scarce):
    result = run_child(f"NAME_BYTES = {name_bytes}\nSCARCE = {scarce}\n" + IMAGE_GROWTH_CHILD)
    assert result.returncode == 0, result.stderr[-2000:]
    assert result.stdout.strip() == "read back"


# A child that writes a morsel of the shape it is given with its address
# space held 48 MB above what it has mapped, then lifts the limit, writes the
# morsel again and checks both images against one written before. It prints
# the outcome of the write under the limit.
SCARCE_MEMORY_CHILD = r'''
import resource, sys
import numpy as np
import korvo.korvo_native as native
from brisel import Morsel, Vector

def mapped_bytes():
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith("VmSize:"):
                return int(line.split()[1]) * 1024

shape = sys.argv[1]
if shape == "unmet guess":  # a guess of 165 MB for an image of a few hundred bytes
    morsel = Morsel({"a": Vector.constant(4, 7, 20_000_000),
                     "b": Vector.constant(4, 8, 20_000_000)})
elif shape == "outgrown guess":  # the name alone, twice in the footers, outgrows it
    morsel = Morsel({"x" * 300_000: Vector(4, [1, 2, 3])})
else:  # 40 MB of values: no room for both the image and its bytes
    morsel = Morsel({"a": Vector.from_buffer(4, np.arange(5_000_000, dtype=np.int64))})
expected = native.write_morsel(morsel)
soft, hard = resource.getrlimit(resource.RLIMIT_AS)
resource.setrlimit(resource.RLIMIT_AS, (mapped_bytes() + (48 << 20), hard))
try:
    data = native.write_morsel(morsel)
    outcome = "written"
except MemoryError:
    data, outcome = expected, "refused"
resource.setrlimit(resource.RLIMIT_AS, (soft, hard))
assert data == expected
assert native.write_morsel(morsel) == expected
print(outcome)
'''


# The image starts in the bytes object made at the guess, or, when that
# cannot be had or falls short, in a block of the library's own: either way
# the bytes are the file's, and memory that runs out fails the call with
# MemoryError and leaves nothing behind that a later write trips on.
@pytest.mark.parametrize("shape, outcome", [
    ("unmet guess", "written"),
    ("outgrown guess", "written"),
    ("large image", "refused"),
])
def test_memory_running_out_fails_only_the_call(shape, outcome):
    completed = subprocess.run([sys.executable, "-W", "ignore", "-c", SCARCE_MEMORY_CHILD, shape],
                               capture_output=True, text=True, timeout=120)
    assert completed.returncode == 0, completed.stderr[-2000:]
    assert completed.stdout.strip() == outcome
