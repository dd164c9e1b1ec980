import importlib
import sys

import pytest

import korvo.korvo_native as native

INTERPRETER_TEXT = (
    "Interpreter change detected - this module can only be loaded into one interpreter per process."
)
REINIT_TEXT = "Module 'korvo_native' has already been imported. Re-initialisation is not supported."
RUNNING = f"{sys.version_info.major}.{sys.version_info.minor}"
on_314 = sys.version_info[:2] == (3, 14)


def test_registered_names_in_order(run_child):
    # In a child: tests that rebind module attributes would change the order.
    result = run_child("""
        import warnings
        warnings.simplefilter("ignore", RuntimeWarning)
        import korvo.korvo_native as native
        print([n for n in vars(native) if not n.startswith("__")])
    """)
    assert result.stdout.strip() == str([
        "KorvoWriter", "KorvoError", "_CODE_NAMES", "probe_version", "footer_extent",
        "read_metadata", "read_row_group_metadata", "read_morsel", "write_morsel",
    ]), result.stderr


def test_reimport_gives_the_same_module_and_objects():
    before = {n: getattr(native, n) for n in ("KorvoError", "_CODE_NAMES", "read_morsel", "KorvoWriter")}
    del sys.modules["korvo.korvo_native"]
    again = importlib.import_module("korvo.korvo_native")
    assert again is native
    for name, value in before.items():
        assert getattr(again, name) is value
    assert importlib.reload(native) is native
    assert native.KorvoError is before["KorvoError"]


def test_package_reexports_the_module_names():
    import korvo

    for name in ("KorvoError", "KorvoWriter", "probe_version", "read_morsel", "write_morsel"):
        assert getattr(korvo, name) is getattr(native, name)


@pytest.mark.skipif(on_314, reason="the warning is for interpreters other than 3.14")
def test_import_warns_naming_both_versions(run_child):
    result = run_child("import korvo.korvo_native", options=("-W", "always"))
    assert result.returncode == 0, result.stderr
    assert "RuntimeWarning" in result.stderr
    assert f"korvo.korvo_native was built for Python 3.14 but is running on Python {RUNNING}" in result.stderr


@pytest.mark.skipif(on_314, reason="the warning is for interpreters other than 3.14")
def test_warning_as_error_fails_the_import_and_a_later_import_succeeds(run_child):
    result = run_child("""
        import sys, warnings
        warnings.simplefilter("error", RuntimeWarning)
        try:
            import korvo.korvo_native
        except RuntimeWarning as e:
            print("refused:", e)
        warnings.simplefilter("ignore", RuntimeWarning)
        for name in [n for n in sys.modules if n.startswith("korvo")]:
            del sys.modules[name]
        import korvo.korvo_native as k
        print("imported", sorted(k._CODE_NAMES)[:2])
    """)
    assert result.returncode == 0, result.stderr
    assert "refused: korvo.korvo_native was built for Python 3.14" in result.stdout
    assert "imported [1, 2]" in result.stdout


SUB_INTERPRETER_CODE = "\n".join([
    "try:",
    "    import korvo.korvo_native",
    "    print('imported in the sub-interpreter')",
    "except ImportError as e:",
    "    print('refused:', e)",
])


def test_second_interpreter_is_refused(run_child):
    # _testcapi makes a legacy sub-interpreter sharing the main one's lock; an
    # isolated one would be refused by CPython before the module runs.
    result = run_child(f"""
        import warnings
        warnings.simplefilter("ignore", RuntimeWarning)
        import korvo.korvo_native
        import _testcapi
        print("status", _testcapi.run_in_subinterp({SUB_INTERPRETER_CODE!r}))
        import korvo.korvo_native as k
        print("main still works:", k._CODE_NAMES[7])
    """)
    assert result.returncode == 0, result.stderr
    assert f"refused: {INTERPRETER_TEXT}" in result.stdout
    assert "main still works: Malformed" in result.stdout


def test_second_module_object_is_refused(run_child):
    result = run_child("""
        import glob, os, sysconfig, warnings, _imp, importlib.util
        warnings.simplefilter("ignore", RuntimeWarning)
        import korvo
        path = glob.glob(os.path.join(os.path.dirname(korvo.__file__), "korvo_native*.so"))[0]
        spec = importlib.util.spec_from_file_location("korvo.korvo_native", path)
        held = _imp.create_dynamic(spec)
        assert held is korvo.korvo_native
        print("exec of the held module:", _imp.exec_dynamic(held))
    """)
    assert result.returncode == 0, result.stderr
    assert "exec of the held module: 0" in result.stdout

    # Before the first exec two module objects can exist; only the first one
    # can be initialised.
    result = run_child("""
        import glob, os, sysconfig, warnings, _imp, importlib.util
        warnings.simplefilter("ignore", RuntimeWarning)
        folder = os.path.join(sysconfig.get_paths()["platlib"], "korvo")
        path = glob.glob(os.path.join(folder, "korvo_native*.so"))[0]
        spec = importlib.util.spec_from_file_location("korvo.korvo_native", path)
        first = _imp.create_dynamic(spec)
        second = _imp.create_dynamic(spec)
        print("distinct:", first is not second)
        _imp.exec_dynamic(first)
        try:
            _imp.exec_dynamic(second)
        except RuntimeError as e:
            print("refused:", e)
        print("first has:", "KorvoError" in vars(first))
    """)
    assert result.returncode == 0, result.stderr
    assert "distinct: True" in result.stdout
    assert f"refused: {REINIT_TEXT}" in result.stdout
    assert "first has: True" in result.stdout


def test_module_spec_attributes():
    import korvo

    assert native.__name__ == "korvo.korvo_native"
    assert native.__package__ == "korvo"
    assert native.__file__.endswith(".so")
    assert native.__loader__ is native.__spec__.loader
    assert not hasattr(native, "__path__")
    assert sys.modules["korvo.korvo_native"] is native is korvo.korvo_native
