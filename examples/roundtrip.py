"""Write brisel morsels to a korvo file and read them back.

Builds three row groups of a small table with several column kinds, writes
them through KorvoWriter with zstd compression and read acceleration
(ordering, statistics, zone maps and bloom filters), prints the schema and
each row group's statistics from the file footer and every zone map (kept for
columns of more than 8192 rows: each column of the last row group, and the
array elements everywhere), then reads every row group back and checks it
equals what was written.

Statistics and zone maps store minimum and maximum as ordinals: signed 64-bit
keys that order like the values. They are shown decoded back into the values
they stand for (numbers as numbers, strings by their leading bytes,
timestamps as dates), with the stored ordinal in brackets where it is not
the value itself.

    python examples/roundtrip.py [output.korvo]

Without a path the file goes to a temporary folder that is removed at the end.
"""

import argparse
import datetime
import os
import struct
import sys
import tempfile

from brisel import Morsel, Vector
from korvo import KorvoWriter, read_metadata, read_morsel, read_row_group_metadata

TYPE_NAMES = {1: "int8", 2: "int16", 3: "int32", 4: "int64", 5: "timestamp", 20: "float32",
              21: "float64", 50: "bool", 60: "string", 63: "binary", 80: "array", 101: "null",
              104: "uint8", 105: "uint16", 106: "uint32", 107: "uint64"}
MICROSECONDS_UTC = {"kind": 3, "unit": 2}
# Statistics flags: which fields of a statistics dict hold a value.
HAS_MIN, HAS_MAX, HAS_NULL_COUNT, HAS_SUM = 0x01, 0x02, 0x04, 0x08
# A zone-map chunk without a non-null row holds this (minimum, maximum) pair.
ALL_NULL_CHUNK = (2**63 - 1, -2**63)
SIGNED_TYPES = {1, 2, 3, 4, 30, 40, 41, 42}
UNSIGNED_SMALL_TYPES = {104, 105, 106}
STRING_TYPES = {60, 63, 64}
EPOCH = datetime.datetime(1970, 1, 1, tzinfo=datetime.timezone.utc)
CITIES = ["Lisbon", "Oslo", "Kyoto", "Quito", "Accra", "Perth"]


def row_group(first, rows):
    """One morsel of `rows` readings starting at reading number `first`."""
    ids = list(range(first, first + rows))
    return Morsel([
        ("reading_id", Vector(4, ids)),
        ("taken_at", Vector(5, [1_700_000_000_000_000 + i * 60_000_000 for i in ids],
                            logical=MICROSECONDS_UTC)),
        ("celsius", Vector(21, [None if i % 11 == 0 else round(12 + (i * 37 % 250) / 10, 1)
                                for i in ids])),
        ("ok", Vector(50, [i % 7 != 3 for i in ids])),
        ("city", Vector.dictionary(Vector(60, CITIES), [(i * 5 + 1) % len(CITIES) for i in ids])),
        ("note", Vector(60, [None if i % 4 else "S%02d inspected" % (i % 13) for i in ids])),
        ("samples", Vector.array([3 * k for k in range(rows + 1)],
                                 Vector(3, [(i * 7 + j) % 100 for i in ids for j in range(3)]))),
    ])


def decode_ordinal(type_code, ordinal):
    """The value an ordinal stands for, or None for a type without ordinals.

    Integers map to themselves (u64 is shifted by 2**63), a float's ordinal is
    its bit pattern with every bit but the sign flipped for negative values, a
    boolean's is 0 or 1, and a string's is its first eight bytes, big-endian,
    shifted right by one bit. A string ordinal therefore gives back only the
    leading bytes: the exact ones as bytes, followed by True when the string
    may go on (its eighth byte is set, and that byte has lost its lowest bit),
    else by False. A timestamp (type 5) comes back as its integer count; see
    `timestamp_text` for the date.
    """
    if type_code in SIGNED_TYPES or type_code in UNSIGNED_SMALL_TYPES or type_code == 5:
        return ordinal
    if type_code == 107:
        return ordinal + 2**63
    if type_code in (20, 21):
        bits = ordinal ^ 0x7FFFFFFFFFFFFFFF if ordinal < 0 else ordinal
        return struct.unpack("<d", struct.pack("<q", bits))[0]
    if type_code == 50:
        return bool(ordinal)
    if type_code in STRING_TYPES:
        leading = (ordinal << 1).to_bytes(8, "big")
        if leading[7]:
            return leading[:7], True
        return leading.rstrip(b"\0"), False
    if type_code == 43:  # an interval, as microseconds with 30 days to a month
        return ordinal
    return None


def timestamp_text(count, logical):
    """A timestamp count as a date, for the unit this example writes."""
    if logical is None or any(logical[key] != MICROSECONDS_UTC[key] for key in MICROSECONDS_UTC):
        return str(count)
    try:
        moment = EPOCH + datetime.timedelta(microseconds=count)
    except OverflowError:
        return str(count)
    return moment.strftime("%Y-%m-%d %H:%M:%S" + (".%f" if moment.microsecond else "") + " UTC")


def ordinal_text(entry, ordinal):
    """An ordinal shown as its value, with the ordinal itself in brackets
    where the two differ in more than form."""
    type_code = entry["type"]
    value = decode_ordinal(type_code, ordinal)
    if value is None:
        return str(ordinal)
    if type_code == 5:
        return timestamp_text(value, entry["logical"])
    if type_code in STRING_TYPES:
        leading, goes_on = value
        text = repr(leading.decode("utf-8", "replace")) + ("..." if goes_on else "")
        return "%s [%d]" % (text, ordinal)
    if type_code == 20:
        return "%.7g [%d]" % (value, ordinal)
    if type_code in (21, 107):
        return "%r [%d]" % (value, ordinal)
    return str(value)


def open_writer():
    """A streaming writer with zstd and read acceleration (ordering,
    statistics, zone maps and bloom filters)."""
    return KorvoWriter(read_acceleration=True, codec="zstd", zstd_level=3,
                       writer_tag="examples/roundtrip.py")


def type_text(entry):
    text = TYPE_NAMES.get(entry["type"], "type %d" % entry["type"])
    if entry["children"]:
        text += "<%s>" % type_text(entry["children"][0])
    return text


def flatten(columns, depth=0):
    """Schema entries in pre-order (the order of the statistics), children
    indented under their column."""
    for entry in columns:
        yield "  " * depth + entry["name"], entry
        yield from flatten(entry["children"], depth + 1)


def print_table(headers, rows):
    widths = [max(len(str(x)) for x in column) for column in zip(headers, *rows)]
    line = "  ".join("%-*s" % (w, h) for w, h in zip(widths, headers))
    print(line.rstrip())
    print("  ".join("-" * w for w in widths))
    for row in rows:
        print("  ".join("%-*s" % (w, x) for w, x in zip(widths, row)).rstrip())


def print_schema(metadata):
    print("\nschema (%d rows, format version %d, writer tag %r)"
          % (metadata["row_count"], metadata["version"], metadata["writer_tag"]))
    rows = []
    for path, entry in flatten(metadata["columns"]):
        logical = entry["logical"]
        rows.append((path, type_text(entry),
                     "-" if logical is None else "kind %d unit %d" % (logical["kind"], logical["unit"])))
    print_table(("column", "type", "logical"), rows)


def flatten_columns(columns):
    """Row-group column dicts in pre-order, matching `flatten` of the schema."""
    for column in columns:
        yield column
        yield from flatten_columns(column["children"])


def print_statistics(metadata, data):
    schema = list(flatten(metadata["columns"]))
    for index, group in enumerate(metadata["row_groups"]):
        print("\nrow group %d: %d rows from row %d, %d data bytes, %d footer bytes"
              % (index, group["row_count"], group["first_row"], group["byte_bytes"],
                 group["footer_bytes"]))
        if all(stats is None for stats in group["column_statistics"]):
            print("  no statistics: written without read acceleration")
            continue
        columns = list(flatten_columns(read_row_group_metadata(data, index)["columns"]))
        rows = []
        for (path, entry), stats, column in zip(schema, group["column_statistics"], columns):
            zone = column["zone_map"]
            parts = (["zone map (%d)" % len(zone["chunks"])] if zone else []) \
                + (["bloom"] if column["has_bloom"] else [])
            extras = " ".join(parts) or "-"
            if stats is None:
                rows.append((path, "-", "-", "-", "-", extras))
                continue

            def shown(key, flag):
                if not stats["flags"] & flag:
                    return "-"
                if key in ("min_ordinal", "max_ordinal"):
                    return ordinal_text(entry, stats[key])
                return stats[key]

            rows.append((path, shown("null_count", HAS_NULL_COUNT), shown("min_ordinal", HAS_MIN),
                         shown("max_ordinal", HAS_MAX), shown("sum", HAS_SUM), extras))
        print_table(("column", "nulls", "min", "max", "sum", "index"), rows)


def print_zone_maps(metadata, data):
    """Every zone map of the file, chunk by chunk, minimum and maximum decoded."""
    schema = list(flatten(metadata["columns"]))
    for index in range(len(metadata["row_groups"])):
        columns = list(flatten_columns(read_row_group_metadata(data, index)["columns"]))
        rows = []
        for (path, entry), column in zip(schema, columns):
            zone = column["zone_map"]
            if not zone:
                continue
            step = zone["chunk_rows"]
            for number, chunk in enumerate(zone["chunks"]):
                first = number * step
                last = min(first + step, column["length"]) - 1
                if chunk == ALL_NULL_CHUNK:
                    low = high = "(all null)"
                else:
                    low, high = (ordinal_text(entry, ordinal) for ordinal in chunk)
                rows.append((path if number == 0 else "", number, "%d-%d" % (first, last), low, high))
        if rows:
            print("\nzone maps of row group %d (chunks of %d rows; a column of %d rows or fewer "
                  "has none)" % (index, step, step))
            print_table(("column", "chunk", "rows", "min", "max"), rows)


def main():
    # argparse refuses an unknown option or a second path instead of taking
    # it for the name of the file to write.
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("path", nargs="?",
                        help="keep the file there; without it the file goes to a temporary "
                             "folder that is removed at the end")
    path = parser.parse_args().path
    if path is not None:
        return round_trip(path)
    with tempfile.TemporaryDirectory(prefix="korvo-example-") as folder:
        status = round_trip(os.path.join(folder, "readings.korvo"))
    print("removed %s (give a path to keep the file)" % folder)
    return status


def round_trip(path):
    # The last row group is long enough (over 8192 rows) to carry zone maps.
    parts = [row_group(0, 5000), row_group(5000, 3000), row_group(8000, 12000)]

    writer = open_writer()
    for part in parts:
        writer.add_row_group(part)
    written = writer.write_to(path)
    print("wrote %d row groups, %d bytes, to %s (zstd, read acceleration on)"
          % (writer.row_group_count, written, path))

    with open(path, "rb") as handle:
        data = handle.read()
    metadata = read_metadata(data)
    print_schema(metadata)
    print("\nstatistics: min and max decoded from their ordinals; [n] is the stored ordinal")
    print_statistics(metadata, data)
    print_zone_maps(metadata, data)

    print()
    failures = 0
    for index, part in enumerate(parts):
        back = read_morsel(data, index)
        same = back.names == part.names and back.to_pydict() == part.to_pydict()
        failures += not same
        print("row group %d read back: %s" % (index, "equal" if same else "DIFFERENT"))
    if failures:
        print("round trip FAILED for %d row group(s)" % failures)
        return 1
    print("round trip OK: every row group equals what was written")
    return 0


if __name__ == "__main__":
    sys.exit(main())
