import array
import struct

import numpy as np
import pytest

from brisel import Vector
from brisel.vectors import vector as vector_module

DIM3 = {"kind": 1, "dimension": 3}
DECIMAL = {"kind": 2, "precision": 30, "scale": 4}


def test_type_shape():
    assert vector_module.Vector is Vector
    assert Vector.__basicsize__ == 40
    assert type(Vector.__dict__["__native_methods__"]).__name__ == "PyCapsule"


# (type, values, logical, stored bytes of the values)
DENSE_CASES = [
    (1, [-128, 0, 127], None, struct.pack("<3b", -128, 0, 127)),
    (2, [-32768, 5], None, struct.pack("<2h", -32768, 5)),
    (3, [1, -2, 3], None, struct.pack("<3i", 1, -2, 3)),
    (4, [-(2**63), 2**63 - 1], None, struct.pack("<2q", -(2**63), 2**63 - 1)),
    (5, [7], {"kind": 9}, struct.pack("<q", 7)),
    (30, [19000], None, struct.pack("<i", 19000)),
    (40, [10**15], {"unit": 3}, struct.pack("<q", 10**15)),
    (104, [255, 0], None, bytes([255, 0])),
    (105, [65535], None, struct.pack("<H", 65535)),
    (106, [2**32 - 1], None, struct.pack("<I", 2**32 - 1)),
    (107, [2**64 - 1], None, struct.pack("<Q", 2**64 - 1)),
    (20, [1.5, -0.25], None, struct.pack("<2f", 1.5, -0.25)),
    (21, [1e300], None, struct.pack("<d", 1e300)),
    (43, [(1, -2)], None, struct.pack("<2q", 1, -2)),
    (103, [-1, 2**64, -(2**127)], DECIMAL,
     (2**128 - 1).to_bytes(16, "little") + (2**64).to_bytes(16, "little")
     + (2**127).to_bytes(16, "little")),
    (102, [b"abcdef", b"\x00" * 6], DIM3, b"abcdef" + b"\x00" * 6),
    (50, [True, False, True], None, bytes([0b101])),
]


@pytest.mark.parametrize("type_code, values, logical, stored", DENSE_CASES,
                         ids=[str(c[0]) for c in DENSE_CASES])
def test_dense_vector_round_trip(type_code, values, logical, stored):
    vector = Vector(type_code, values, logical=logical)
    assert vector.type == type_code
    assert len(vector) == vector.length == vector.data_length == len(values)
    assert vector.flags == 3
    assert vector.selection == list(range(len(values)))
    assert vector.validity is None
    assert vector.data == stored
    assert vector.to_pylist() == values
    assert vector.child is None and vector.string_body is None
    if logical is not None:
        expected = {"kind": 0, "unit": 0, "offset_minutes": 0, "precision": 0, "scale": 0,
                    "dimension": 0}
        expected.update(logical)
        assert vector.logical == expected
    else:
        assert vector.logical is None


def test_none_marks_null_rows():
    vector = Vector(3, [None, 5, None, 6, 7, 8, 9, 10, None])
    assert vector.validity == bytes([0b11111010, 0b00000000])
    assert vector.to_pylist() == [None, 5, None, 6, 7, 8, 9, 10, None]
    assert vector.data[:4] == b"\x00\x00\x00\x00"


def test_null_type_and_empty_vectors():
    nulls = Vector(101, [1, "x", None])
    assert nulls.data is None and nulls.validity == b"\x00"
    assert nulls.to_pylist() == [None, None, None]
    empty = Vector(3, [])
    assert len(empty) == 0 and empty.data == b"" and empty.to_pylist() == []
    assert empty.flags == 3 and empty.selection == []


@pytest.mark.parametrize("type_code, values, logical, exception", [
    (1, [128], None, OverflowError),
    (104, [-1], None, OverflowError),
    (107, [2**64], None, OverflowError),
    (103, [2**127], DECIMAL, OverflowError),
    (3, ["1"], None, TypeError),
    (43, [(1, 2, 3)], None, ValueError),
    (102, [b"abc"], DIM3, ValueError),
    (102, [b"ab"], None, ValueError),
    (80, [1], None, ValueError),
    (61, [1], None, ValueError),
    (3, [1], {"kind": 256}, OverflowError),
    (3, [1], {"colour": 1}, ValueError),
    (3, 5, None, TypeError),
    (60, [5], None, TypeError),
])
def test_dense_vector_refusals(type_code, values, logical, exception):
    with pytest.raises(exception):
        Vector(type_code, values, logical=logical)


def test_logical_fields_keep_their_values():
    logical = {"kind": 3, "unit": 2, "offset_minutes": -90, "precision": 18, "scale": 6,
               "dimension": 2**32 - 1}
    assert Vector(42, [1], logical=logical).logical == logical


@pytest.mark.parametrize("data", [
    struct.pack("<3i", 4, 5, 6),
    array.array("i", [4, 5, 6]),
    np.array([4, 5, 6], dtype=np.int32),
    memoryview(struct.pack("<3i", 4, 5, 6)),
])
def test_from_buffer_accepts_any_buffer(data):
    vector = Vector.from_buffer(3, data)
    assert vector.to_pylist() == [4, 5, 6]
    assert vector.flags == 3


def test_from_buffer_length_validity_and_bools():
    vector = Vector.from_buffer(21, np.arange(4, dtype=np.float64), length=3, validity=b"\x05")
    assert vector.to_pylist() == [0.0, None, 2.0]
    bools = Vector.from_buffer(50, b"\x06")
    assert len(bools) == 8 and bools.to_pylist()[:3] == [False, True, True]
    assert Vector.from_buffer(50, b"\x06", length=3).to_pylist() == [False, True, True]
    fixed = Vector.from_buffer(102, b"abcdef", logical=DIM3)
    assert fixed.to_pylist() == [b"abcdef"]


@pytest.mark.parametrize("call", [
    lambda: Vector.from_buffer(3, b"\x00" * 5),                       # not whole values
    lambda: Vector.from_buffer(3, b"\x00" * 8, length=3),             # too short
    lambda: Vector.from_buffer(3, b"\x00" * 8, validity=b""),         # validity too short
    lambda: Vector.from_buffer(50, b"\x00", length=9),
    lambda: Vector.from_buffer(60, b"abc"),
    lambda: Vector.from_buffer(102, b"abcdef"),                        # no dimension
])
def test_from_buffer_refusals(call):
    with pytest.raises(ValueError):
        call()


@pytest.mark.parametrize("type_code, value, logical", [
    (4, -9, None), (21, 2.5, None), (50, True, None), (60, "constant text value", None),
    (103, 2**100, DECIMAL), (43, (3, 4), None),
])
def test_constant(type_code, value, logical):
    vector = Vector.constant(type_code, value, 5, logical=logical)
    assert vector.data_length == 1 and len(vector) == 5 and vector.flags == 0
    assert vector.selection == [0] * 5
    assert vector.to_pylist() == [value] * 5


def test_constant_null_and_empty():
    null = Vector.constant(3, None, 10)
    assert null.validity == b"\x00\x00" and null.to_pylist() == [None] * 10
    assert Vector.constant(101, None, 3).to_pylist() == [None] * 3
    empty = Vector.constant(3, 1, 0)
    assert empty.data_length == 1 and empty.to_pylist() == [] and empty.data == b"\x01\0\0\0"
    with pytest.raises(ValueError):
        Vector.constant(80, None, 1)


def test_dictionary():
    values = Vector.strings(["red", None, "a colour name longer than twelve"])
    vector = Vector.dictionary(values, [2, 0, None, 1, 0])
    assert vector.flags == 0 and vector.data_length == 3 and len(vector) == 5
    assert vector.selection == [2, 0, 0, 1, 0]
    assert vector.to_pylist() == ["a colour name longer than twelve", "red", None, None, "red"]
    assert vector.string_body == values.string_body
    del values  # the stored values live on through the new vector
    assert vector.to_pylist()[0] == "a colour name longer than twelve"
    ints = Vector(3, [10, 20], logical={"kind": 4})
    for codes in (np.array([1, 1, 0], dtype=np.uint32), array.array("I", [1, 1, 0]),
                  struct.pack("<3I", 1, 1, 0)):
        vector = Vector.dictionary(ints, codes)
        assert vector.to_pylist() == [20, 20, 10] and vector.logical["kind"] == 4


@pytest.mark.parametrize("values, codes, exception", [
    (lambda: Vector(3, [1, 2]), [2], ValueError),
    (lambda: Vector.constant(3, 1, 4), [0], ValueError),
    (lambda: Vector.array([0, 1], Vector(3, [1])), [0], ValueError),
    (lambda: Vector(3, [1]), b"\x00\x00\x00", ValueError),
    (lambda: Vector(3, [1]), np.zeros(2, dtype=np.int64), ValueError),
    (lambda: [1, 2], [0], TypeError),
])
def test_dictionary_refusals(values, codes, exception):
    with pytest.raises(exception):
        Vector.dictionary(values(), codes)


def test_array_and_nesting():
    inner = Vector.array([0, 2, 3], Vector(3, [1, 2, 3]))
    outer = Vector.array([0, 1, 2, 2], inner, validity=b"\x03")
    assert outer.type == 80 and len(outer) == 3
    assert outer.data == struct.pack("<4i", 0, 1, 2, 2)
    assert outer.to_pylist() == [[[1, 2]], [[3]], None]
    assert outer.child.type == 80 and outer.child.child.to_pylist() == [1, 2, 3]
    assert outer.child is outer.child
    del inner
    assert outer.to_pylist()[0] == [[1, 2]]
    assert Vector.array([0], Vector(3, [])).to_pylist() == []


@pytest.mark.parametrize("offsets", [[], [0, 2, 1], [0, 4], [-1, 0]])
def test_array_refusals(offsets):
    with pytest.raises((ValueError, OverflowError)):
        Vector.array(offsets, Vector(3, [1, 2, 3]))


def test_strings_inline_arena_and_bytes():
    values = ["", "twelve bytes", "thirteen byte", None, b"\xff\x00raw", "\u00e9t\u00e9"]
    vector = Vector.strings(values, type=64)
    body = vector.string_body
    assert body["type"] == 64 and body["slot_count"] == 6 and body["payloads_elided"] == 0
    assert body["arena"] == b"thirteen byte" and body["arena_used"] == 13
    slot = body["slots"][32:48]
    assert struct.unpack("<I", slot[:4])[0] == 13 and slot[4:8] == b"thir"
    assert struct.unpack("<I", slot[12:])[0] == 0
    assert vector.to_pylist() == ["", "twelve bytes", "thirteen byte", None, b"\xff\x00raw",
                                  "\u00e9t\u00e9"]
    assert Vector(60, values).string_body == Vector.strings(values).string_body
    assert Vector(65, ["x"], logical={"kind": 7}).logical["kind"] == 7
    with pytest.raises(ValueError):
        Vector.strings(["a"], type=3)


def test_strings_elided():
    vector = Vector.strings(["short", "a string past twelve"], elide=True)
    body = vector.string_body
    assert body["payloads_elided"] == 1 and body["arena_used"] == 0 and body["arena"] is None
    assert struct.unpack("<I", body["slots"][28:32])[0] == 0xFFFFFFFF
    with pytest.raises(ValueError, match="elided"):
        vector.to_pylist()


def test_from_parts_keeps_raw_fields():
    vector = Vector.from_parts(3, data=struct.pack("<2i", 5, 6), selection=[1, 1, 0],
                               data_length=2, length=3, flags=0x31, logical={"kind": 1})
    assert (vector.type, vector.length, vector.data_length, vector.flags) == (3, 3, 2, 0x31)
    assert vector.selection == [1, 1, 0] and vector.to_pylist() == [6, 6, 5]
    # Rule-breaking fields that stay within their buffers are kept.
    broken = Vector.from_parts(3, data=b"\0" * 8, selection=[0, 5], data_length=2, length=2,
                               flags=3)
    assert broken.selection == [0, 5]
    with pytest.raises(ValueError, match="out of range"):
        broken.to_pylist()
    no_selection = Vector.from_parts(3, data=b"\0" * 4, data_length=1, length=2)
    assert no_selection.selection is None
    with pytest.raises(ValueError):
        no_selection.to_pylist()
    odd_type = Vector.from_parts(61, data=b"xyz", length=0)
    assert odd_type.type == 61 and odd_type.data is None


def test_from_parts_strings():
    slot = struct.pack("<I", 13) + b"abcd" + b"\0" * 4 + struct.pack("<I", 10)
    vector = Vector.from_parts(60, slots=slot, arena=b"\0" * 20, arena_used=20, arena_capacity=64,
                               data_length=1, length=1, selection=[0])
    body = vector.string_body
    assert (body["slot_count"], body["arena_used"], body["arena_capacity"]) == (1, 20, 64)
    with pytest.raises(ValueError, match="spans arena bytes"):
        vector.to_pylist()
    nobody = Vector.from_parts(60, data_length=1, length=1, selection=[0])
    assert nobody.string_body is None
    null_slots = Vector.from_parts(60, slot_count=5)
    assert null_slots.string_body["slots"] is None and null_slots.string_body["slot_count"] == 5
    elided = Vector.from_parts(63, slots=slot, payloads_elided=1, slot_count=1)
    assert elided.string_body["payloads_elided"] == 1
    array = Vector.from_parts(80, data=struct.pack("<2i", 0, 1), length=1, selection=[0],
                              data_length=1, child=Vector(3, [4]))
    assert array.to_pylist() == [[4]]
    childless = Vector.from_parts(80, data=struct.pack("<2i", 0, 1), length=1, selection=[0])
    assert childless.child is None
    with pytest.raises(ValueError, match="no child"):
        childless.to_pylist()


@pytest.mark.parametrize("kwargs, text", [
    (dict(type=3, data=b"\0" * 7, data_length=2), "data holds 7 bytes but the view declares 8"),
    (dict(type=3, data_length=1), "data holds 0 bytes but the view declares 4"),
    (dict(type=50, data=b"", data_length=1), "declares 1"),
    (dict(type=80, data=b"\0" * 4, length=1), "declares 8"),
    (dict(type=102, data=b"\0" * 5, data_length=1, logical=DIM3), "declares 6"),
    (dict(type=103, data=b"\0" * 15, data_length=1, logical=DECIMAL), "declares 16"),
    (dict(type=3, selection=[0], length=2), "selection holds 1 codes but length is 2"),
    (dict(type=3, validity=b"\xff", length=9), "validity holds 1 bytes but 9 rows need 2"),
    (dict(type=60, slots=b"\0" * 16, slot_count=2), "slots holds 16 bytes but 2 slots need 32"),
    (dict(type=60, arena=b"\0" * 3, arena_used=4), "arena holds 3 bytes but arena_used is 4"),
    (dict(type=60, data=b"x"), "not data"),
])
def test_from_parts_size_checks(kwargs, text):
    with pytest.raises(ValueError) as caught:
        Vector.from_parts(**kwargs)
    assert text in str(caught.value)


@pytest.mark.parametrize("kwargs", [
    dict(type=3, flags=256), dict(type=3, length=2**32), dict(type=-1),
    dict(type=60, payloads_elided=2**8),
])
def test_from_parts_field_ranges(kwargs):
    with pytest.raises(OverflowError):
        Vector.from_parts(**kwargs)


def test_attributes_are_read_only():
    vector = Vector(3, [1])
    for name in ("type", "length", "data", "selection", "logical"):
        with pytest.raises(AttributeError):
            setattr(vector, name, 1)


class _Shrinking:
    """An item whose conversion empties (or refills) the list it came from."""

    def __init__(self, target, refill=()):
        self.target, self.refill = target, list(refill)

    def __index__(self):
        self.target[:] = self.refill
        return 0

    def __bool__(self):
        self.target[:] = self.refill
        return True


@pytest.mark.parametrize("build", [
    lambda items: Vector(4, items),
    lambda items: Vector(50, items),
    lambda items: Vector.dictionary(Vector(4, [1, 2]), items),
    lambda items: Vector.array(items, Vector(4, [1, 2])),
    lambda items: Vector(43, [items]),
], ids=["int64", "bool", "codes", "offsets", "pair"])
@pytest.mark.parametrize("refill", [[], [0] * 10000], ids=["emptied", "regrown"])
def test_items_changing_their_list_during_conversion(build, refill):
    items = []
    items[:] = [_Shrinking(items, refill), 0]
    vector = build(items)
    # Built from the items as they were when the call began.
    assert len(vector) in (1, 2)


def test_strings_whose_buffer_empties_the_list():
    items = []

    class Emptying:
        def __buffer__(self, flags):
            items.clear()
            return memoryview(b"abc")

    items[:] = [Emptying(), b"x"]
    assert Vector.strings(items).to_pylist() == ["abc", "x"]


def test_float32_out_of_range_is_refused():
    with pytest.raises(OverflowError):
        Vector(20, [1e300])
    assert Vector(20, [float("inf"), 1.5]).to_pylist() == [float("inf"), 1.5]
