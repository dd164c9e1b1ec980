"""korvo: writes and reads korvo columnar files from brisel morsels.

Everything lives in the extension module ``korvo.korvo_native``; the names
below are re-exported for convenience.
"""

from korvo.korvo_native import (
    KorvoError,
    KorvoWriter,
    footer_extent,
    probe_version,
    read_metadata,
    read_morsel,
    read_row_group_metadata,
    write_morsel,
)

__all__ = [
    "KorvoError",
    "KorvoWriter",
    "footer_extent",
    "probe_version",
    "read_metadata",
    "read_morsel",
    "read_row_group_metadata",
    "write_morsel",
]
