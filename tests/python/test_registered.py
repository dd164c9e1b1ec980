"""The registered functions and the KorvoWriter type as start-up leaves them."""

import copy
import inspect
import pickle

import pytest

import korvo.korvo_native as native
import korvo._testing as testing

KorvoWriter = native.KorvoWriter

FUNCTIONS = ["probe_version", "footer_extent", "read_metadata", "read_row_group_metadata",
             "read_morsel", "write_morsel"]


@pytest.mark.parametrize("name", FUNCTIONS)
def test_function_identity(name):
    function = getattr(native, name)
    assert function.__name__ == function.__qualname__ == name
    assert function.__module__ == "korvo.korvo_native"
    assert function.__doc__


def test_docstrings_keep_their_layout():
    assert native.probe_version.__doc__ == (
        "Format/version probe on the first bytes of a file (needs >= 8 bytes).\n\n"
        "    Succeeds for versions this build cannot read \u2014 dispatch on the result.\n"
        "    Raises KorvoError(NotKorvo) when the bytes are not a korvo file.\n    ")
    assert native.footer_extent.__doc__.endswith("the tail-then-footer remote read path.")
    assert native.write_morsel.__doc__.startswith("Serialize a brisel Morsel to .korvo bytes.\n\n")
    assert KorvoWriter.__doc__.startswith(
        "Builds a .korvo file of one or more row groups, a row group at a time.\n")
    assert '        writer = KorvoWriter(read_acceleration=True, codec="lz4")\n' in KorvoWriter.__doc__
    assert KorvoWriter.__doc__.endswith("whose index does not describe it.\n    ")
    assert KorvoWriter.finish.__doc__.endswith("the peak for no reason.\n        ")
    assert KorvoWriter.nbytes.__doc__.endswith("to decide a file is big enough.")


WRITE_OPTIONS = ("read_acceleration=False, codec='none', zstd_level=0, bloom_columns=None, "
                 "bloom_false_positive_rate=0.05, field_ids=None, created_at_unix_us=0, "
                 "writer_tag=''")


@pytest.mark.parametrize("callable_, signature", [
    (native.probe_version, "(head)"),
    (native.footer_extent, "(tail, file_bytes)"),
    (native.read_metadata, "(file)"),
    (native.read_row_group_metadata, "(file, row_group)"),
    (native.read_morsel, "(file, row_group, columns=None)"),
    (native.write_morsel, f"(morsel, *, {WRITE_OPTIONS})"),
    (KorvoWriter, f"(*, {WRITE_OPTIONS})"),
    (KorvoWriter.add_row_group, "(self, /, morsel)"),
    (KorvoWriter.write_to, "(self, /, path)"),
    (native.KorvoError, "(code, message)"),
])
def test_signatures_are_known(callable_, signature):
    assert str(inspect.signature(callable_)) == signature


def test_text_signatures_stay_out_of_the_docstrings():
    for callable_ in [getattr(native, name) for name in FUNCTIONS] + [KorvoWriter,
                                                                       KorvoWriter.write_to]:
        assert "\n--\n" not in callable_.__doc__
        assert not callable_.__doc__.startswith(callable_.__name__ + "(")
    assert KorvoWriter.add_row_group.__doc__ is None
    assert native.KorvoError.__init__.__doc__ is None


@pytest.mark.parametrize("call", [
    lambda: native.probe_version(head=b"x"),
    lambda: native.footer_extent(b"x", file_bytes=100),
    lambda: native.read_metadata(file=b"x"),
    lambda: native.read_row_group_metadata(b"x", 0),
    lambda: native.read_morsel(b"x", 0),
    lambda: native.read_morsel(b"x", row_group=0, columns=["a"]),
    lambda: native.write_morsel(None, codec="zstd"),
])
def test_functions_take_their_arguments(call):
    # Past argument taking, each call reaches its own checks.
    with pytest.raises((native.KorvoError, TypeError)) as caught:
        call()
    assert "argument" not in str(caught.value) or "morsel" in str(caught.value)


@pytest.mark.parametrize("call, text", [
    (lambda: native.probe_version(), "missing required argument 'head'"),
    (lambda: native.probe_version(b"x", b"y"), "takes exactly 1 positional argument (2 given)"),
    (lambda: native.probe_version(b"x", head=b"y"), "multiple values for argument 'head'"),
    (lambda: native.probe_version(data=b"x"), "unexpected keyword argument 'data'"),
    (lambda: native.footer_extent(b"x"), "missing required argument 'file_bytes'"),
    (lambda: native.read_morsel(b"x"), "missing required argument 'row_group'"),
    (lambda: native.read_morsel(b"x", 0, None, 1), "from 2 to 3 positional arguments (4 given)"),
    (lambda: native.write_morsel(None, False), "takes exactly 1 positional argument (2 given)"),
])
def test_argument_errors_name_the_function(call, text):
    with pytest.raises(TypeError) as caught:
        call()
    assert text in str(caught.value)


def test_writer_type_shape():
    assert KorvoWriter.__module__ == "korvo.korvo_native"
    assert KorvoWriter.__name__ == KorvoWriter.__qualname__ == "KorvoWriter"
    assert KorvoWriter.__dictoffset__ == 0
    assert KorvoWriter.__weakrefoffset__ == 0
    for name in ("add_row_group", "finish", "write_to", "__reduce__", "__setstate__"):
        assert name in KorvoWriter.__dict__
    assert KorvoWriter.add_row_group.__qualname__ == "KorvoWriter.add_row_group"
    assert KorvoWriter.add_row_group.__doc__ is None
    assert KorvoWriter.row_group_count.__doc__ is None


def test_writer_can_be_subclassed():
    class Derived(KorvoWriter):
        pass

    assert issubclass(Derived, KorvoWriter)
    assert Derived.__mro__[1] is KorvoWriter


def test_writer_construction_refuses_positional_arguments():
    with pytest.raises(TypeError):
        KorvoWriter(True)
    with pytest.raises(TypeError):
        KorvoWriter(colour="red")


def test_writer_refuses_pickling_and_copying():
    writer = testing.allocate_bare(KorvoWriter)
    assert writer.nbytes == 0
    assert not hasattr(writer, "__dict__")
    for attempt in (pickle.dumps, copy.copy, copy.deepcopy, lambda w: w.__setstate__(None)):
        with pytest.raises(TypeError, match="cannot be pickled"):
            attempt(writer)
