import concurrent.futures
import copy
import pickle
import traceback

import pytest

import korvo.korvo_native as native
import korvo._testing as testing

KorvoError = native.KorvoError

CODE_NAMES = {
    1: "NotKorvo", 2: "Truncated", 3: "UnsupportedVersion", 4: "WrongEndianness",
    5: "UnknownChecksum", 6: "ChecksumMismatch", 7: "Malformed", 8: "UnsupportedSection",
    9: "UnsupportedEncoding", 10: "UnsupportedType", 11: "OutOfMemory",
}


def test_code_names_table():
    assert type(native._CODE_NAMES) is dict
    assert list(native._CODE_NAMES.items()) == list(CODE_NAMES.items())
    assert 0 not in native._CODE_NAMES


def test_korvo_error_class():
    assert KorvoError.__mro__ == (KorvoError, Exception, BaseException, object)
    assert KorvoError.__doc__ == "A korvo read or write failed. `code` is the Status code name."
    assert KorvoError.__module__ == "korvo.korvo_native"
    assert KorvoError.__qualname__ == KorvoError.__name__ == "KorvoError"
    assert type(KorvoError) is type


class Formatted:
    def __format__(self, spec):
        return f"formatted[{spec}]"

    def __repr__(self):
        return "repr-not-used"


@pytest.mark.parametrize("code, message, text", [
    ("Malformed", "x", "Malformed: x"),
    (7, b"x", "7: b'x'"),
    (1.5, "y", "1.5: y"),
    ("Truncated", "", "Truncated: "),
    (Formatted(), 3, "formatted[]: 3"),
    (None, ["a"], "None: ['a']"),
])
def test_korvo_error_text(code, message, text):
    error = KorvoError(code, message)
    assert error.code is code
    assert error.args == (text,)
    assert str(error) == text


def test_korvo_error_by_keyword_is_the_same():
    by_position = KorvoError("Malformed", "x")
    by_keyword = KorvoError(code="Malformed", message="x")
    assert by_keyword.args == by_position.args and by_keyword.code == "Malformed"
    assert not hasattr(by_keyword, "message")


@pytest.mark.parametrize("args, kwargs", [
    (("Malformed",), {}),
    ((), {}),
    (("a", "b", "c"), {}),
    (("a",), {"code": "b"}),
    (("a", "b"), {"other": 1}),
])
def test_korvo_error_argument_errors(args, kwargs):
    with pytest.raises(TypeError):
        KorvoError(*args, **kwargs)


def test_korvo_error_subclass_and_raise():
    class Mine(KorvoError):
        pass

    with pytest.raises(KorvoError) as caught:
        raise Mine("Malformed", "m")
    assert caught.value.code == "Malformed"


class Subclassed(KorvoError):
    def __init__(self, detail):
        super().__init__("Malformed", detail)


def pickle_round_trip(error):
    return pickle.loads(pickle.dumps(error))


@pytest.mark.parametrize("make", [
    lambda: KorvoError("Malformed", "x"),
    lambda: KorvoError(7, b"x"),
    lambda: Subclassed("own __init__"),
])
@pytest.mark.parametrize("duplicate", [pickle_round_trip, copy.copy, copy.deepcopy])
def test_korvo_error_survives_pickling_and_copying(make, duplicate):
    error = make()
    error.add_note("a note")
    twin = duplicate(error)
    assert type(twin) is type(error) and twin is not error
    assert twin.code == error.code
    assert twin.args == error.args and str(twin) == str(error)
    assert twin.__notes__ == ["a note"]
    assert not hasattr(twin, "message")


def test_korvo_error_reaches_the_caller_of_a_process_pool():
    with concurrent.futures.ProcessPoolExecutor(max_workers=1) as pool:
        future = pool.submit(native.probe_version, b"")
        with pytest.raises(KorvoError) as caught:
            future.result(timeout=60)
    assert caught.value.code == "Truncated"
    assert str(caught.value) == "Truncated: empty buffer"


@pytest.mark.parametrize("code", sorted(CODE_NAMES) + [12, -3, 2**31 - 1])
def test_check_every_code(code):
    with pytest.raises(KorvoError) as caught:
        testing.check(code, b"what disagreed")
    name = CODE_NAMES.get(code, str(code))
    assert type(caught.value) is KorvoError
    assert caught.value.code == name
    assert str(caught.value) == f"{name}: what disagreed"


def test_check_ok_raises_nothing():
    assert testing.check(0, b"ignored") is None


@pytest.mark.parametrize("message, text", [
    (b"", "Malformed: "),
    (b"bad \xff byte", "Malformed: bad \ufffd byte"),
    ("cut \u00e9".encode()[:-1], "Malformed: cut \ufffd"),
    ("named '\u00e9'".encode(), "Malformed: named '\u00e9'"),
])
def test_check_decodes_messages_leniently(message, text):
    with pytest.raises(KorvoError) as caught:
        testing.check(7, message)
    assert str(caught.value) == text


def test_check_adds_its_traceback_entry():
    with pytest.raises(KorvoError) as caught:
        testing.check(6, b"m")
    names = [frame.name for frame in traceback.extract_tb(caught.value.__traceback__)]
    assert "korvo.korvo_native._check" in names


def test_check_looks_names_up_at_run_time(monkeypatch):
    monkeypatch.setitem(native._CODE_NAMES, 2, "Short")
    with pytest.raises(KorvoError) as caught:
        testing.check(2, b"m")
    assert caught.value.code == "Short"
    # The binding's own errors carry a constant pair.
    with pytest.raises(KorvoError) as caught:
        testing.raise_own("Truncated", "empty buffer")
    assert caught.value.code == "Truncated"
    assert str(caught.value) == "Truncated: empty buffer"

    monkeypatch.setattr(native, "_CODE_NAMES", {7: "Renamed"})
    with pytest.raises(KorvoError) as caught:
        testing.check(7, b"m")
    assert caught.value.code == "Renamed"

    class Replacement(Exception):
        def __init__(self, code, message):
            super().__init__(code, message)

    monkeypatch.setattr(native, "KorvoError", Replacement)
    with pytest.raises(Replacement) as caught:
        testing.check(7, b"m")
    assert caught.value.args == ("Renamed", "m")


def test_check_errors_propagate_in_place_of_korvo_error(monkeypatch):
    monkeypatch.setattr(native, "_CODE_NAMES", None)
    with pytest.raises(AttributeError):
        testing.check(7, b"m")
    monkeypatch.delattr(native, "_CODE_NAMES")
    with pytest.raises(NameError, match="_CODE_NAMES"):
        testing.check(7, b"m")


@pytest.mark.parametrize("kind, exception, text", [
    ("bad_alloc", MemoryError, "std::bad_alloc"),
    ("bad_array_new_length", MemoryError, "std::bad_array_new_length"),
    ("bad_cast", TypeError, "std::bad_cast"),
    ("bad_typeid", TypeError, "std::bad_typeid"),
    ("domain_error", ValueError, "domain text"),
    ("invalid_argument", ValueError, "argument text"),
    ("ios_failure", OSError, "stream text"),
    ("out_of_range", IndexError, "range text"),
    ("overflow_error", OverflowError, "overflow text"),
    ("range_error", ArithmeticError, "range error text"),
    ("underflow_error", ArithmeticError, "underflow text"),
    ("length_error", RuntimeError, "length text"),
    ("runtime_error", RuntimeError, "runtime text"),
    ("unknown", RuntimeError, "Unknown exception"),
])
def test_native_exception_translation(kind, exception, text):
    with pytest.raises(exception) as caught:
        testing.translate(kind)
    assert type(caught.value) is exception
    assert text in str(caught.value)


def test_pending_python_exception_wins_over_translation():
    with pytest.raises(ValueError, match="pending"):
        testing.translate("bad_alloc", True)


@pytest.mark.parametrize("kind, exception", [
    ("bad_alloc", MemoryError), ("out_of_range", IndexError), ("unknown", RuntimeError),
])
def test_exceptions_of_unlocked_calls_are_translated(kind, exception):
    with pytest.raises(exception):
        testing.unlocked(kind)
    with pytest.raises(KorvoError, match="Malformed: none"):
        testing.unlocked("none")
