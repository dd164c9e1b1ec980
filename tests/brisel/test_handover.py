"""The CxxMorsel hand-over through morsel_to_cxx and cxx_to_morsel."""

import pytest

from brisel import Morsel, Vector
import korvo
import korvo._testing as testing


def every_kind_of_column():
    return [
        ("dense", Vector(4, [1, None, 3])),
        ("bools", Vector(50, [True, False, None])),
        ("constant", Vector.constant(60, "a constant long string", 3)),
        ("dictionary", Vector.dictionary(Vector.strings(["x", "a longer string value"]), [1, 0, 1])),
        ("array", Vector.array([0, 1, 1, 3], Vector(3, [7, 8, 9]))),
        ("nulls", Vector(101, [None] * 3)),
        ("decimal", Vector(103, [1, 2, 3], logical={"kind": 2, "precision": 20})),
        ("elided", Vector.strings(["p", "q", "a string past twelve"], elide=True)),
    ]


def test_morsel_to_cxx_hands_over_sized_buffers():
    morsel = Morsel(every_kind_of_column())
    described = testing.describe(morsel)
    assert described["names"] == [name.encode() for name, _ in every_kind_of_column()]
    assert described["row_count"] == 0 and described["reserved"] == 0
    for column in described["columns"]:
        assert column["sizes_ok"], column
        assert column["has_owner"]
    assert [c["has_child"] for c in described["columns"]] == [False] * 4 + [True] + [False] * 3
    assert testing.describe(Morsel([], row_count=9))["row_count"] == 9


def test_morsel_to_cxx_returns_the_one_pointer_or_an_error():
    morsel = Morsel({"a": Vector(3, [1])})
    assert testing.to_cxx(morsel) == testing.to_cxx(morsel)
    with pytest.raises(TypeError, match="brisel Morsel"):
        testing.to_cxx([1])


def test_round_trip_shares_the_morsel():
    morsel = Morsel(every_kind_of_column())
    back = testing.roundtrip(morsel)
    assert back is not morsel and type(back) is Morsel
    assert testing.to_cxx(back) == testing.to_cxx(morsel)
    assert back.names == morsel.names
    for a, b in zip(back.columns, morsel.columns):
        assert (a.type, a.length, a.data_length, a.flags, a.logical) == \
               (b.type, b.length, b.data_length, b.flags, b.logical)
        assert a.string_body == b.string_body
    expected = {n: v.to_pylist() for n, v in every_kind_of_column() if n != "elided"}
    got = {n: v.to_pylist() for n, v in zip(back.names, back.columns) if n != "elided"}
    assert got == expected


def test_cxx_to_morsel_keeps_what_the_reader_builds():
    morsel, address = testing.reader_morsel("mixed")
    assert testing.to_cxx(morsel) == address  # kept, not copied
    assert morsel.names == ("ints", "const", b"\xff\xfe", "text")
    assert morsel.to_pydict() == {
        "ints": [7, -8, 9], "const": [42, 42, 42], b"\xff\xfe": [None, None, None],
        "text": ["ab", None, "abcdefghijklmnopqrst"],
    }
    assert morsel["const"].data_length == 1 and morsel["const"].flags == 0
    assert morsel[b"\xff\xfe"].data is None
    described = testing.describe(morsel)
    assert described["names"][2] == b"\xff\xfe"
    assert [c["shared_selection"] for c in described["columns"]] == [True] * 4


def test_cxx_to_morsel_edge_shapes():
    empty_constant, _ = testing.reader_morsel("empty_constant")
    column = empty_constant["c"]
    assert (len(empty_constant), column.length, column.data_length) == (0, 0, 1)
    assert column.to_pylist() == []
    no_columns, _ = testing.reader_morsel("no_columns")
    assert len(no_columns) == 7 and no_columns.names == ()
    with pytest.raises(ValueError, match="1 columns but 0 names"):
        testing.reader_morsel("name_mismatch")


def test_handed_over_columns_outlive_the_morsel():
    morsel, _ = testing.reader_morsel("mixed")
    text = morsel["text"]
    del morsel
    assert text.to_pylist() == ["ab", None, "abcdefghijklmnopqrst"]


def test_every_extension_shares_the_selections_the_writer_knows():
    # The stand-in's vectors and the vectors read back by the module carry
    # one process-wide identity and zero selection, which the writer knows
    # without reading their codes; a dictionary's own codes it must read.
    morsel = Morsel({
        "dense": Vector(4, list(range(3000))),
        "constant": Vector.constant(4, 7, 3000),
        "dictionary": Vector.dictionary(Vector(4, [1, 2]), [0, 1] * 1500),
    })
    read_back = korvo.read_morsel(korvo.write_morsel(morsel), 0)
    for shown in (morsel, read_back):
        known = [column["known_selection"] for column in testing.describe(shown)["columns"]]
        assert known == ["identity", "zero", None]
