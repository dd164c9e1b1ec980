import os
import subprocess
import sys
import textwrap

import pytest


class ChildResult:
    def __init__(self, completed):
        self.returncode = completed.returncode
        self.stdout = completed.stdout
        self.stderr = completed.stderr


@pytest.fixture
def run_child(tmp_path):
    """Runs Python code in a fresh interpreter of this venv.

    `path` entries go first on PYTHONPATH (fake packages shadow the installed
    ones); extra interpreter options such as ("-W", "error") go in `options`.
    The child runs in a fresh temporary folder unless `cwd` names another.
    """

    def run(code, path=(), options=(), cwd=None):
        env = dict(os.environ)
        env["PYTHONPATH"] = os.pathsep.join(str(p) for p in path)
        completed = subprocess.run(
            [sys.executable, *options, "-c", textwrap.dedent(code)],
            capture_output=True,
            text=True,
            env=env,
            cwd=tmp_path if cwd is None else cwd,  # by default away from the source tree
            timeout=120,
        )
        return ChildResult(completed)

    return run


# A fake brisel package: its types are Python classes whose instance size is
# set through __slots__ (16 bytes of object header plus 8 per slot), with
# native tables made as capsules through ctypes.
CAPSULE_HELPER = '''
import ctypes

_PyCapsule_New = ctypes.pythonapi.PyCapsule_New
_PyCapsule_New.restype = ctypes.py_object
_PyCapsule_New.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_void_p]
_names = []

def capsule(name):
    text = ctypes.c_char_p(name.encode())
    _names.append(text)  # the capsule keeps the pointer, so the text must live
    return _PyCapsule_New(1, text, None)
'''

GOOD_MORSEL_TABLE = {
    "morsel_to_cxx": "std::shared_ptr<CxxMorsel> (PyObject *)",
    "cxx_to_morsel": "PyObject *(std::shared_ptr<CxxMorsel>)",
}


def fake_type_source(name, slots, table=True):
    lines = [CAPSULE_HELPER]
    if slots is None:
        lines.append(f"{name} = 5")
        return "\n".join(lines)
    slot_names = tuple(f"s{i}" for i in range(slots))
    lines.append(f"class {name}:\n    __slots__ = {slot_names!r}")
    if table:
        lines.append(f"{name}.__native_methods__ = capsule('fake.{name}')")
    return "\n".join(lines)


@pytest.fixture
def fake_brisel(tmp_path):
    """Writes a fake brisel package and returns the folder to put on the path.

    vector_slots / morsel_slots: None for a non-type attribute, False to leave
    the module out; functions: the native function table (name -> signature),
    or None to leave the table out.
    """

    def make(vector_slots=3, morsel_slots=8, vector_table=True, morsel_table=True,
             functions=GOOD_MORSEL_TABLE):
        root = tmp_path / "fake"
        package = root / "brisel"
        package.mkdir(parents=True)
        (package / "__init__.py").write_text("")
        if vector_slots is not False:
            (package / "vectors").mkdir()
            (package / "vectors" / "__init__.py").write_text("")
            (package / "vectors" / "vector.py").write_text(
                fake_type_source("Vector", vector_slots, vector_table))
        if morsel_slots is not False:
            (package / "morsels").mkdir()
            (package / "morsels" / "__init__.py").write_text("")
            source = fake_type_source("Morsel", morsel_slots, morsel_table)
            if functions is not None:
                entries = ", ".join(f"{n!r}: capsule({s!r})" for n, s in functions.items())
                source += f"\n__native_api__ = {{{entries}}}\n"
            (package / "morsels" / "morsel.py").write_text(source)
        return root

    return make
