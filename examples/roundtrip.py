"""Write brisel morsels to a korvo file and read them back.

Builds three row groups of a small table with several column kinds, writes
them through KorvoWriter with zstd compression and read acceleration
(ordering, statistics, zone maps and bloom filters), prints the schema and
each row group's statistics from the file footer, then reads every row group
back and checks it equals what was written.

    python examples/roundtrip.py [output.korvo]
"""

import os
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
        ("note", Vector(60, [None if i % 4 else "inspected by station %d" % (i % 13)
                             for i in ids])),
        ("samples", Vector.array([3 * k for k in range(rows + 1)],
                                 Vector(3, [(i * 7 + j) % 100 for i in ids for j in range(3)]))),
    ])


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
    print(line)
    print("  ".join("-" * w for w in widths))
    for row in rows:
        print("  ".join("%-*s" % (w, x) for w, x in zip(widths, row)))


def print_schema(metadata):
    print("\nschema (%d rows, format version %d, writer tag %r)"
          % (metadata["row_count"], metadata["version"], metadata["writer_tag"]))
    rows = []
    for path, entry in flatten(metadata["columns"]):
        logical = entry["logical"]
        rows.append((path, type_text(entry),
                     "-" if logical is None else "kind %d unit %d" % (logical["kind"], logical["unit"])))
    print_table(("column", "type", "logical"), rows)


def print_statistics(metadata, data):
    paths = [path for path, _ in flatten(metadata["columns"])]
    for index, group in enumerate(metadata["row_groups"]):
        print("\nrow group %d: %d rows from row %d, %d data bytes, %d footer bytes"
              % (index, group["row_count"], group["first_row"], group["byte_bytes"],
                 group["footer_bytes"]))
        if all(stats is None for stats in group["column_statistics"]):
            print("  no statistics: written without read acceleration")
            continue
        columns = {c["name"]: c for c in read_row_group_metadata(data, index)["columns"]}
        rows = []
        for path, stats in zip(paths, group["column_statistics"]):
            top = columns.get(path)
            extras = "-"
            if top is not None:
                zone = top["zone_map"]
                parts = (["zone map %d chunk(s)" % len(zone["chunks"])] if zone else []) \
                    + (["bloom"] if top["has_bloom"] else [])
                extras = " ".join(parts) or "-"
            if stats is None:
                rows.append((path, "-", "-", "-", "-", extras))
            else:
                def shown(key, flag):
                    return stats[key] if stats["flags"] & flag else "-"

                rows.append((path, shown("null_count", HAS_NULL_COUNT), shown("min_ordinal", HAS_MIN),
                             shown("max_ordinal", HAS_MAX), shown("sum", HAS_SUM), extras))
        print_table(("column", "nulls", "min ordinal", "max ordinal", "sum", "index"), rows)


def main():
    if len(sys.argv) > 1:
        path = sys.argv[1]
    else:
        path = os.path.join(tempfile.mkdtemp(prefix="korvo-example-"), "readings.korvo")
    parts = [row_group(0, 5000), row_group(5000, 3000), row_group(8000, 2000)]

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
    print_statistics(metadata, data)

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
