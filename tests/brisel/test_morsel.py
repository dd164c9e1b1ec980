import numpy as np
import pytest

from brisel import Morsel, Vector
from brisel.morsels import morsel as morsel_module


def test_type_shape():
    assert morsel_module.Morsel is Morsel
    assert Morsel.__basicsize__ == 80
    assert type(Morsel.__dict__["__native_methods__"]).__name__ == "PyCapsule"
    table = morsel_module.__native_api__
    assert sorted(table) == ["cxx_to_morsel", "morsel_to_cxx"]


def test_from_dict_and_pairs():
    a, b = Vector(3, [1, 2]), Vector.strings(["x", None])
    morsel = Morsel({"a": a, "b": b})
    assert morsel.names == ("a", "b") and morsel.columns == (a, b)
    assert len(morsel) == morsel.row_count == 2
    assert morsel[0] is a and morsel[-1] is b and morsel["b"] is b and morsel[b"a"] is a
    assert morsel.to_pydict() == {"a": [1, 2], "b": ["x", None]}

    repeated = Morsel([("a", a), ("a", b), (b"\xff", a)])
    assert repeated.names == ("a", "a", b"\xff")
    assert repeated["a"] is a and repeated[1] is b and repeated[b"\xff"] is a
    with pytest.raises(ValueError, match="repeats"):
        repeated.to_pydict()


def test_without_columns():
    assert len(Morsel({})) == 0
    empty = Morsel([], row_count=12)
    assert Morsel([], row_count=np.int64(12)).row_count == 12
    assert len(empty) == 12 and empty.names == () and empty.to_pydict() == {}


@pytest.mark.parametrize("call, exception", [
    (lambda: Morsel({"a": Vector(3, [1]), "b": Vector(3, [1, 2])}), ValueError),
    (lambda: Morsel({"a": Vector(3, [1])}, row_count=2), ValueError),
    (lambda: Morsel({"a": [1]}), TypeError),
    (lambda: Morsel({1: Vector(3, [1])}), TypeError),
    (lambda: Morsel([("a",)]), ValueError),
    (lambda: Morsel([], row_count=2**32), OverflowError),
    (lambda: Morsel({"\ud800": Vector(3, [1])}), UnicodeEncodeError),
])
def test_refusals(call, exception):
    with pytest.raises(exception):
        call()


def test_indexing_errors():
    morsel = Morsel({"a": Vector(3, [1])})
    with pytest.raises(IndexError):
        morsel[1]
    with pytest.raises(KeyError):
        morsel["b"]


def test_subclass_and_attributes():
    class Tagged(Morsel):
        pass

    tagged = Tagged({"a": Vector(3, [1])})
    tagged.note = "kept"
    assert isinstance(tagged, Morsel) and tagged.note == "kept" and len(tagged) == 1
