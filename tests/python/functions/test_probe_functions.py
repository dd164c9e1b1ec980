"""probe_version, footer_extent and the argument rules every file function follows."""

import array
import mmap

import numpy as np
import pytest

import korvo.korvo_native as native
from korvo.korvo_native import KorvoError


def head_of(version):
    return b"KORV" + version.to_bytes(2, "little") + b"\x00\x00"


class IntSubclass(int):
    pass


class WithInt:
    def __init__(self, value):
        self.value = value

    def __int__(self):
        return self.value


class BadInt:
    def __int__(self):
        return "3"


def test_probe_version_reads_the_head(small_file):
    assert native.probe_version(small_file) == 1
    assert native.probe_version(small_file[:8]) == 1
    assert native.probe_version(head=small_file) == 1


def test_probe_version_reports_versions_this_build_cannot_read():
    assert native.probe_version(b"KORV\x07\x00\x00\x00") == 7
    assert native.probe_version(head_of(65535)) == 65535


@pytest.mark.parametrize("data, code, text", [
    (b"", "Truncated", "Truncated: empty buffer"),
    (b"KORV\x01\x00\x00", "Truncated", "probe_version: need at least 8 bytes, got 7"),
    (b"PAR1\x01\x00\x00\x00", "NotKorvo", None),
])
def test_probe_version_failures(data, code, text):
    with pytest.raises(KorvoError) as caught:
        native.probe_version(data)
    assert caught.value.code == code
    if text is not None:
        assert text in str(caught.value)


def test_empty_buffer_error_has_exactly_that_text():
    with pytest.raises(KorvoError) as caught:
        native.probe_version(bytearray())
    assert caught.value.args == ("Truncated: empty buffer",)


def test_every_one_dimensional_byte_buffer_is_accepted(small_file, tmp_path):
    path = tmp_path / "f.korvo"
    path.write_bytes(small_file)
    with open(path, "rb") as handle:
        read_only_map = mmap.mmap(handle.fileno(), 0, access=mmap.ACCESS_READ)
    accepted = [
        small_file,
        bytearray(small_file),
        memoryview(small_file),
        memoryview(small_file).cast("c"),
        memoryview(small_file).cast("?"),
        array.array("B", small_file),
        np.frombuffer(small_file, dtype=np.uint8),
        np.frombuffer(small_file, dtype=np.dtype("<u1")),
        read_only_map,
    ]
    for buffer in accepted:
        assert native.probe_version(buffer) == 1
        assert native.footer_extent(buffer, len(small_file)) == native.footer_extent(
            small_file, len(small_file))
        assert native.read_metadata(buffer) == native.read_metadata(small_file)
    read_only_map.close()


@pytest.mark.parametrize("make, error", [
    (lambda d: "KORV\x01\x00\x00\x00", TypeError),
    (lambda d: 12345, TypeError),
    (lambda d: memoryview(d)[::2], BufferError),
    (lambda d: array.array("b", d), ValueError),
    (lambda d: array.array("H", d), ValueError),
    (lambda d: np.frombuffer(d, dtype=np.uint8).reshape(2, -1), ValueError),
    (lambda d: memoryview(d).cast("B", shape=[2, len(d) // 2]), ValueError),
    (lambda d: np.frombuffer(d, dtype=np.dtype(">u2")), ValueError),
    (lambda d: np.frombuffer(d, dtype=np.int8), ValueError),
])
def test_other_objects_are_refused(small_file, make, error):
    data = small_file[: len(small_file) // 2 * 2]
    with pytest.raises(error):
        native.probe_version(make(data))


def test_a_buffer_stays_exported_for_the_call(small_file):
    # The export is released afterwards: the bytearray can be resized again.
    data = bytearray(small_file)
    native.read_metadata(data)
    data.extend(b"x")


def test_none_buffers_are_refused_by_name():
    for call, name in [
        (lambda: native.probe_version(None), "head"),
        (lambda: native.footer_extent(None, 100), "tail"),
        (lambda: native.read_metadata(None), "file"),
        (lambda: native.read_row_group_metadata(None, 0), "file"),
        (lambda: native.read_morsel(None, 0), "file"),
    ]:
        with pytest.raises(TypeError, match=f"'{name}'"):
            call()


def test_footer_extent_locates_the_footer(small_file):
    size = len(small_file)
    offset, nbytes = native.footer_extent(small_file, size)
    assert (offset, nbytes) == native.footer_extent(small_file[-24:], size)
    assert offset + nbytes + 24 == size
    assert native.footer_extent(tail=small_file[-24:], file_bytes=size) == (offset, nbytes)


@pytest.mark.parametrize("tail, file_bytes, text", [
    (b"x" * 10, 1000, "footer_extent: need the last 24 bytes, got 10"),
    (None, 95, "95"),
])
def test_footer_extent_failures(small_file, tail, file_bytes, text):
    tail = small_file[-24:] if tail is None else tail
    with pytest.raises(KorvoError) as caught:
        native.footer_extent(tail, file_bytes)
    assert caught.value.code == "Truncated"
    assert text in str(caught.value)


def test_footer_extent_at_96_bytes_mentions_both_sizes(small_file):
    with pytest.raises(KorvoError) as caught:
        native.footer_extent(small_file[-24:], 95)
    assert "96" in str(caught.value)


@pytest.mark.parametrize("value, same_as", [
    (True, 1),
    (False, 0),
    (IntSubclass(700), 700),
    (700.9, 700),
    (WithInt(700), 700),
    (np.uint64(700), 700),
    (2**64 - 1, 2**64 - 1),
])
def test_integer_arguments_convert_like_int(small_file, value, same_as):
    tail = small_file[-24:]

    def outcome(v):
        try:
            return native.footer_extent(tail, v)
        except KorvoError as error:
            return (error.code, str(error))

    assert outcome(value) == outcome(same_as)


@pytest.mark.parametrize("value, error", [
    (-1, OverflowError),
    (2**64, OverflowError),
    (-0.5 - 1, OverflowError),
    ("1000", TypeError),
    (b"1000", TypeError),
    (None, TypeError),
    (BadInt(), TypeError),
])
def test_integer_arguments_refused(small_file, value, error):
    with pytest.raises(error):
        native.footer_extent(small_file[-24:], value)


def test_unsigned_32_bit_limits(small_file):
    for value in (-1, 2**32):
        with pytest.raises(OverflowError):
            native.read_row_group_metadata(small_file, value)
    with pytest.raises(KorvoError) as caught:
        native.read_row_group_metadata(small_file, 2**32 - 1)
    assert caught.value.code == "Malformed"
    with pytest.raises(TypeError):
        native.read_row_group_metadata(small_file, "0")
    assert native.read_row_group_metadata(small_file, False) == native.read_row_group_metadata(
        small_file, 0)
    assert native.read_row_group_metadata(small_file, 0.7)["row_count"] == 6


def test_conversion_comes_before_the_none_and_empty_checks():
    with pytest.raises(OverflowError):
        native.footer_extent(None, -1)
    with pytest.raises(OverflowError):
        native.footer_extent(b"", -1)
    with pytest.raises(KorvoError, match="empty buffer"):
        native.footer_extent(b"", 100)


def test_argument_count_and_keywords():
    data = b"KORV\x01\x00\x00\x00"
    for call in [
        lambda: native.footer_extent(data),
        lambda: native.footer_extent(data, 100, tail=data),
        lambda: native.probe_version(),
        lambda: native.probe_version(data, data),
        lambda: native.probe_version(data=data),
    ]:
        with pytest.raises(TypeError):
            call()


def test_docstrings():
    assert native.probe_version.__doc__ == (
        "Format/version probe on the first bytes of a file (needs >= 8 bytes).\n"
        "\n"
        "    Succeeds for versions this build cannot read \u2014 dispatch on the result.\n"
        "    Raises KorvoError(NotKorvo) when the bytes are not a korvo file.\n"
        "    ")
    assert native.footer_extent.__doc__ == (
        "Given the last kFileTailBytes of an object and its total size, return\n"
        "    (offset, nbytes) of the footer \u2014 the tail-then-footer remote read path.")


def test_failures_carry_the_binding_in_the_traceback():
    with pytest.raises(KorvoError) as caught:
        native.probe_version(b"PAR1\x01\x00\x00\x00")
    names = [entry.name for entry in caught.traceback]
    assert "korvo.korvo_native._check" in names
    assert "korvo.korvo_native.probe_version" in names
