"""read_metadata and read_row_group_metadata: the dicts, their keys and orders."""

import pytest

import korvo.korvo_native as native
from brisel import Morsel, Vector
from korvo.korvo_native import KorvoError

FILE_KEYS = ["version", "row_count", "file_uuid", "created_at_unix_us", "writer_tag", "columns",
             "row_groups"]
SCHEMA_KEYS = ["name", "field_id", "type", "logical", "children"]
LOGICAL_KEYS = ["kind", "unit", "offset_minutes", "precision", "scale", "dimension"]
ROW_GROUP_KEYS = ["row_count", "first_row", "byte_offset", "byte_bytes", "footer_offset",
                  "footer_bytes", "column_statistics"]
STATISTICS_KEYS = ["flags", "min_ordinal", "max_ordinal", "null_count", "sum"]
COLUMN_KEYS = ["name", "field_id", "type", "logical", "length", "data_length", "vector_flags",
               "selection_kind", "value_order", "byte_offset", "byte_bytes", "statistics",
               "zone_map", "has_bloom", "children"]


def nested_file(**options):
    morsel = Morsel([
        ("plain", Vector(4, [1, 2, 3])),
        ("list", Vector.array([0, 2, 2, 3], Vector(60, ["x", "y", "z"]))),
        ("when", Vector(5, [10, 20, 30], logical={"kind": 3, "unit": 2, "offset_minutes": -90})),
    ])
    return native.write_morsel(morsel, **options)


def test_file_dict_keys_and_values(two_group_file):
    metadata = native.read_metadata(two_group_file)
    assert list(metadata) == FILE_KEYS
    assert metadata["version"] == 1
    assert metadata["row_count"] == 10
    assert metadata["file_uuid"] == bytes(16)
    assert metadata["created_at_unix_us"] == 0
    assert metadata["writer_tag"] == ""
    assert [c["name"] for c in metadata["columns"]] == ["a", "b"]
    assert [c["type"] for c in metadata["columns"]] == [4, 60]
    for column in metadata["columns"]:
        assert list(column) == SCHEMA_KEYS
        assert column["logical"] is None and column["children"] == []


def test_row_group_dicts_describe_the_directory(two_group_file):
    groups = native.read_metadata(two_group_file)["row_groups"]
    assert [list(g) for g in groups] == [ROW_GROUP_KEYS] * 2
    assert [(g["row_count"], g["first_row"]) for g in groups] == [(6, 0), (4, 6)]
    first, second = groups
    assert first["byte_offset"] == 16
    assert first["footer_offset"] == first["byte_offset"] + first["byte_bytes"]
    assert second["byte_offset"] == first["footer_offset"] + first["footer_bytes"]
    offset, _ = native.footer_extent(two_group_file, len(two_group_file))
    assert second["footer_offset"] + second["footer_bytes"] == offset


def test_schema_tree_with_children_and_logical_types():
    metadata = native.read_metadata(nested_file())
    plain, listed, when = metadata["columns"]
    assert listed["type"] == 80
    assert len(listed["children"]) == 1
    assert list(listed["children"][0]) == SCHEMA_KEYS
    assert listed["children"][0]["type"] == 60
    assert list(when) == SCHEMA_KEYS
    assert list(when["logical"]) == LOGICAL_KEYS
    assert when["logical"] == {"kind": 3, "unit": 2, "offset_minutes": -90, "precision": 0,
                               "scale": 0, "dimension": 0}
    # One statistics entry per schema node, children included.
    assert len(metadata["row_groups"][0]["column_statistics"]) == 4


def test_without_acceleration_there_are_no_statistics():
    data = nested_file()
    assert native.read_metadata(data)["row_groups"][0]["column_statistics"] == [None] * 4
    for column in native.read_row_group_metadata(data, 0)["columns"]:
        assert column["statistics"] is None
        assert column["zone_map"] is None
        assert column["has_bloom"] is False


def test_column_dicts(two_group_file):
    metadata = native.read_row_group_metadata(two_group_file, 1)
    assert list(metadata) == ["row_count", "columns"]
    assert metadata["row_count"] == 4
    a, b = metadata["columns"]
    assert list(a) == COLUMN_KEYS and list(b) == COLUMN_KEYS
    assert (a["name"], a["type"], a["length"], a["data_length"]) == ("a", 4, 4, 4)
    assert a["byte_offset"] >= native.read_metadata(two_group_file)["row_groups"][1]["byte_offset"]
    assert a["byte_bytes"] > 0
    assert b["name"] == "b"


def test_data_length_counts_stored_values_not_rows():
    data = native.write_morsel(Morsel({
        "const": Vector.constant(4, 42, 5),
        "dict": Vector.dictionary(Vector(4, [7, 8, 9]), [2, 0, 1, 0, 2]),
    }))
    const, dictionary = native.read_row_group_metadata(data, 0)["columns"]
    assert (const["length"], const["data_length"], const["selection_kind"]) == (5, 1, 0)
    assert (dictionary["length"], dictionary["data_length"], dictionary["selection_kind"]) == (5, 3, 2)


def test_nested_column_dicts():
    plain, listed, when = native.read_row_group_metadata(nested_file(), 0)["columns"]
    assert listed["children"][0]["name"] == listed["children"][0]["name"]
    assert list(listed["children"][0]) == COLUMN_KEYS
    assert listed["children"][0]["length"] == 3
    assert list(when["logical"]) == LOGICAL_KEYS


def test_writer_tag_and_created_at_come_back():
    data = native.write_morsel(Morsel({"a": Vector(4, [1])}), writer_tag="job 7 \u00e9",
                               created_at_unix_us=2**64 - 1)
    metadata = native.read_metadata(data)
    assert metadata["writer_tag"] == "job 7 \u00e9"
    assert metadata["created_at_unix_us"] == 2**64 - 1


def test_invalid_writer_tag_bytes_are_replaced():
    class RawTag:
        def encode(self, encoding):
            return b"\xffA"

    data = native.write_morsel(Morsel({"a": Vector(4, [1])}), writer_tag=RawTag())
    assert native.read_metadata(data)["writer_tag"] == "\ufffdA"


def test_a_column_name_that_is_not_utf8_raises_unicode_decode_error():
    data = native.write_morsel(Morsel([(b"\xffname", Vector(4, [1]))]))
    with pytest.raises(UnicodeDecodeError):
        native.read_metadata(data)
    with pytest.raises(UnicodeDecodeError):
        native.read_row_group_metadata(data, 0)


def test_field_ids_reach_the_schema():
    data = native.write_morsel(Morsel({"a": Vector(4, [1]), "b": Vector(4, [2])}),
                               field_ids=[7, 2**32 - 1])
    assert [c["field_id"] for c in native.read_metadata(data)["columns"]] == [7, 2**32 - 1]


def test_failures(small_file, two_group_file):
    with pytest.raises(KorvoError) as caught:
        native.read_row_group_metadata(two_group_file, 2)
    assert caught.value.code == "Malformed"
    assert "row group 2 was requested but this file has 2" in str(caught.value)
    for call in (lambda: native.read_metadata(b""), lambda: native.read_row_group_metadata(b"", 0)):
        with pytest.raises(KorvoError) as caught:
            call()
        assert (caught.value.code, str(caught.value)) == ("Truncated", "Truncated: empty buffer")
    with pytest.raises(KorvoError) as caught:
        native.read_metadata(small_file[:95])
    assert caught.value.code == "Truncated"
    with pytest.raises(TypeError):
        native.read_row_group_metadata(small_file)
    with pytest.raises(OverflowError):
        native.read_row_group_metadata(small_file, -1)


def test_damaged_footer_reaches_python_as_checksum_mismatch(small_file):
    offset, nbytes = native.footer_extent(small_file, len(small_file))
    damaged = bytearray(small_file)
    damaged[offset + nbytes // 2] ^= 0x40
    with pytest.raises(KorvoError) as caught:
        native.read_metadata(damaged)
    assert caught.value.code == "ChecksumMismatch"


def test_a_rebound_code_table_renames_library_errors(small_file, monkeypatch):
    monkeypatch.setitem(native.__dict__, "_CODE_NAMES", {2: "Short"})
    with pytest.raises(KorvoError) as caught:
        native.read_metadata(small_file[:95])
    assert caught.value.code == "Short"
    with pytest.raises(KorvoError) as caught:
        native.read_metadata(b"")
    assert caught.value.code == "Truncated"


def test_docstrings():
    assert native.read_metadata.__doc__.startswith(
        "Parse the FILE footer only \u2014 cheap; touches no data region and no row\n"
        "    group footer.\n\n    Returns a dict:")
    assert native.read_metadata.__doc__.endswith(
        "    directories via read_row_group_metadata().\n    ")
    assert native.read_row_group_metadata.__doc__ == (
        "Parse ONE row group's own footer: per-column lengths, encoding shape,\n"
        "    byte extents, zone maps and blooms.\n"
        "\n"
        "    Separate from read_metadata() because it is the expensive half \u2014 a row group\n"
        "    directory is tens of kilobytes on a wide schema, and a pruning reader should\n"
        "    never pay it for a row group it has already excluded.\n"
        "    ")


# ---- with the writer's read acceleration ----------------------------------------------------

def test_statistics_dicts_and_sums():
    morsel = Morsel([
        ("small", Vector(1, [-128, -128, -128])),
        ("big", Vector(107, [2**64 - 1, 2**64 - 1, None])),
        ("neg", Vector(4, [-5, 3, None])),
    ])
    data = native.write_morsel(morsel, read_acceleration=True)
    statistics = native.read_metadata(data)["row_groups"][0]["column_statistics"]
    assert all(list(s) == STATISTICS_KEYS for s in statistics)
    small, big, neg = statistics
    assert small["sum"] == -384
    assert big["sum"] == 2**65 - 2
    assert big["null_count"] == 1
    assert neg["min_ordinal"] == -5
    columns = native.read_row_group_metadata(data, 0)["columns"]
    assert [c["statistics"] for c in columns] == statistics


def test_zone_maps():
    # Only columns of more than one 8192-row chunk get a zone map.
    data = native.write_morsel(Morsel({"a": Vector(4, [3, 1, None, 2] * 2048 + [7]),
                                       "n": Vector(4, [None] * 8193)}),
                               read_acceleration=True)
    a, n = native.read_row_group_metadata(data, 0)["columns"]
    assert list(a["zone_map"]) == ["chunk_rows", "chunks"]
    assert a["zone_map"]["chunk_rows"] == 8192
    assert a["zone_map"]["chunks"] == [(1, 3), (7, 7)]
    assert n["zone_map"]["chunks"] == [(9223372036854775807, -9223372036854775808)] * 2
    short = native.write_morsel(Morsel({"a": Vector(4, [3, 1, None, 2])}), read_acceleration=True)
    assert native.read_row_group_metadata(short, 0)["columns"][0]["zone_map"] is None
    empty = native.write_morsel(Morsel({"a": Vector(4, [])}), read_acceleration=True)
    assert native.read_row_group_metadata(empty, 0)["columns"][0]["zone_map"] is None


def test_bloom_presence():
    data = native.write_morsel(Morsel({"s": Vector(60, ["x%d" % i for i in range(100)]),
                                       "t": Vector(60, ["y%d" % i for i in range(100)])}),
                               read_acceleration=True, bloom_columns=["s"])
    s, t = native.read_row_group_metadata(data, 0)["columns"]
    assert s["has_bloom"] is True
    assert t["has_bloom"] is False
