"""Every column kind the stand-in builds, written and read back from Python."""

import pytest

import korvo.korvo_native as native
from brisel import Morsel, Vector
from korvo.korvo_native import KorvoWriter

CODECS = [{}, {"codec": "zstd", "zstd_level": 3}, {"codec": "lz4"}]


def both_postures(kinds, accelerate):
    return {"read_acceleration": accelerate}


@pytest.mark.parametrize("accelerate", [False, True])
@pytest.mark.parametrize("codec", CODECS, ids=["none", "zstd", "lz4"])
def test_one_row_group_of_every_kind(kinds, codec, accelerate):
    options = dict(codec, **both_postures(kinds, accelerate))
    morsel = kinds.every_kind_morsel(3000)
    data = native.write_morsel(morsel, **options)
    back = native.read_morsel(data, 0)
    assert back.names == morsel.names
    assert back.to_pydict() == morsel.to_pydict()
    metadata = native.read_metadata(data)
    assert [c["name"] for c in metadata["columns"]] == list(morsel.names)
    assert metadata["row_count"] == 3000


@pytest.mark.parametrize("accelerate", [False, True])
@pytest.mark.parametrize("codec", CODECS, ids=["none", "zstd", "lz4"])
def test_several_row_groups_of_every_kind(kinds, codec, accelerate):
    options = dict(codec, **both_postures(kinds, accelerate))
    sizes = [1000, 1, 0, 257]
    writer = KorvoWriter(**options)
    parts = [kinds.every_kind_morsel(n) for n in sizes]
    for part in parts:
        writer.add_row_group(part)
    data = writer.finish()
    groups = native.read_metadata(data)["row_groups"]
    assert [g["row_count"] for g in groups] == sizes
    for index, part in enumerate(parts):
        assert native.read_morsel(data, index).to_pydict() == part.to_pydict()
        assert native.read_row_group_metadata(data, index)["row_count"] == sizes[index]




def test_each_kind_alone_narrowed_by_name(kinds):
    morsel = kinds.every_kind_morsel(100)
    data = native.write_morsel(morsel, codec="lz4")
    for name, _ in kinds.column_kinds:
        back = native.read_morsel(data, 0, [name])
        assert back.names == (name,)
        assert back[0].to_pylist() == morsel[name].to_pylist()
        assert back[0].type == morsel[name].type
        assert back[0].logical == morsel[name].logical


def test_compression_shrinks_repetitive_columns(kinds):
    morsel = Morsel([(name, build(5000)) for name, build in kinds.column_kinds
                     if name in ("s64", "const", "dict", "i64")])
    plain = native.write_morsel(morsel)
    assert len(native.write_morsel(morsel, codec="zstd", zstd_level=3)) < len(plain)
    assert len(native.write_morsel(morsel, codec="lz4")) < len(plain)


def test_acceleration_keeps_the_values(kinds):
    morsel = kinds.every_kind_morsel(2000)
    data = native.write_morsel(morsel, read_acceleration=True, bloom_columns=["s60"],
                               bloom_false_positive_rate=0.01)
    assert native.read_morsel(data, 0).to_pydict() == morsel.to_pydict()
    columns = native.read_row_group_metadata(data, 0)["columns"]
    assert [c["name"] for c in columns if c["has_bloom"]] == ["s60"]


@pytest.mark.parametrize("accelerate", [False, True])
@pytest.mark.parametrize("values, codes, rows", [
    (Vector(4, [9, 8]), [0], [9]),
    (Vector(60, ["first", "a value longer than twelve", "third"]), [0, 1],
     ["first", "a value longer than twelve"]),
], ids=["one_row_code_zero", "first_rows_of_strings"])
def test_dictionary_whose_codes_read_as_the_identity(values, codes, rows, accelerate):
    # More stored values than rows: the column keeps its selection.
    column = Vector.dictionary(values, codes)
    data = native.write_morsel(Morsel({"d": column}), read_acceleration=accelerate)
    assert native.read_morsel(data, 0)[0].to_pylist() == rows
    if not accelerate:
        described = native.read_row_group_metadata(data, 0)["columns"][0]
        assert (described["selection_kind"], described["data_length"]) == (2, values.length)
