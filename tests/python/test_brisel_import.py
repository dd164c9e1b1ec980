"""Start-up against broken brisel packages, each in a child process."""

import pytest

IMPORT = """
import warnings
warnings.simplefilter("ignore", RuntimeWarning)
try:
    import korvo.korvo_native
    print("imported")
except Exception as e:
    import traceback
    print("failed:", type(e).__name__, e)
    print("init entry:", any(f.name == "init korvo.korvo_native"
                             for f in traceback.extract_tb(e.__traceback__)))
"""


def test_missing_brisel_fails_then_recovers(run_child, fake_brisel):
    root = fake_brisel(vector_slots=False, morsel_slots=False)
    result = run_child(f"""
        import sys
        {IMPORT.strip()!s}
        sys.path.remove({str(root)!r})
        for name in [n for n in sys.modules if n.startswith(("brisel", "korvo"))]:
            del sys.modules[name]
        import korvo.korvo_native as k
        print("recovered:", k.KorvoError.__name__, k.probe_version.__module__)
    """.replace("\n        ", "\n"), path=[root])
    assert result.returncode == 0, result.stderr
    assert "failed: ModuleNotFoundError No module named 'brisel.vectors'" in result.stdout
    assert "init entry: True" in result.stdout
    assert "recovered: KorvoError korvo.korvo_native" in result.stdout


def test_missing_morsel_module(run_child, fake_brisel):
    result = run_child(IMPORT, path=[fake_brisel(morsel_slots=False)])
    assert "failed: ModuleNotFoundError No module named 'brisel.morsels'" in result.stdout


def test_well_formed_fake_imports(run_child, fake_brisel):
    result = run_child(IMPORT, path=[fake_brisel()])
    assert "imported" in result.stdout, result.stdout + result.stderr


CASES = [
    # (what breaks, fake_brisel arguments, exception, text)
    ("vector too small", dict(vector_slots=2), "ValueError",
     "brisel.vectors.vector.Vector has an instance size of 32 bytes but korvo.korvo_native expects 40"),
    ("morsel too small", dict(morsel_slots=7), "ValueError",
     "brisel.morsels.morsel.Morsel has an instance size of 72 bytes but korvo.korvo_native expects 80"),
    ("vector not a type", dict(vector_slots=None), "TypeError",
     "brisel.vectors.vector.Vector is not a type object"),
    ("morsel not a type", dict(morsel_slots=None), "TypeError",
     "brisel.morsels.morsel.Morsel is not a type object"),
    ("vector without table", dict(vector_table=False), "ImportError",
     "brisel.vectors.vector.Vector carries no native method table"),
    ("morsel without table", dict(morsel_table=False), "ImportError",
     "brisel.morsels.morsel.Morsel carries no native method table"),
    ("no function table", dict(functions=None), "ImportError",
     "brisel.morsels.morsel has no native function table"),
    ("morsel_to_cxx missing",
     dict(functions={"cxx_to_morsel": "PyObject *(std::shared_ptr<CxxMorsel>)"}), "ImportError",
     "brisel.morsels.morsel does not export the native function morsel_to_cxx"),
    ("cxx_to_morsel missing",
     dict(functions={"morsel_to_cxx": "std::shared_ptr<CxxMorsel> (PyObject *)"}), "ImportError",
     "does not export the native function cxx_to_morsel"),
    ("morsel_to_cxx other signature",
     dict(functions={"morsel_to_cxx": "CxxMorsel *(PyObject *)",
                     "cxx_to_morsel": "PyObject *(std::shared_ptr<CxxMorsel>)"}), "TypeError",
     "brisel.morsels.morsel.morsel_to_cxx has the signature 'CxxMorsel *(PyObject *)', expected "
     "'std::shared_ptr<CxxMorsel> (PyObject *)'"),
    ("cxx_to_morsel other signature",
     dict(functions={"morsel_to_cxx": "std::shared_ptr<CxxMorsel> (PyObject *)",
                     "cxx_to_morsel": "PyObject *(CxxMorsel *)"}), "TypeError",
     "cxx_to_morsel has the signature 'PyObject *(CxxMorsel *)'"),
]


@pytest.mark.parametrize("arguments, exception, text", [c[1:] for c in CASES],
                         ids=[c[0] for c in CASES])
def test_broken_brisel_fails_the_import(run_child, fake_brisel, arguments, exception, text):
    result = run_child(IMPORT, path=[fake_brisel(**arguments)])
    assert f"failed: {exception}" in result.stdout, result.stdout + result.stderr
    assert text in result.stdout
    assert "init entry: True" in result.stdout


@pytest.mark.parametrize("arguments, name, size, expected", [
    (dict(vector_slots=4), "brisel.vectors.vector.Vector", 48, 40),
    (dict(morsel_slots=9), "brisel.morsels.morsel.Morsel", 88, 80),
])
def test_larger_type_warns_and_imports(run_child, fake_brisel, arguments, name, size, expected):
    result = run_child("""
        import warnings
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            import korvo.korvo_native
        for w in caught:
            print(w.category.__name__, w.message)
        print("imported")
    """, path=[fake_brisel(**arguments)])
    assert "imported" in result.stdout, result.stderr
    assert (f"RuntimeWarning {name} has an instance size of {size} bytes, larger than the "
            f"{expected} that korvo.korvo_native was built against") in result.stdout
