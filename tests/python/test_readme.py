import pathlib

REPOSITORY = pathlib.Path(__file__).resolve().parents[2]


def readme_snippet(section):
    """The first indented code block under the README heading `section`."""
    lines = (REPOSITORY / "README.md").read_text().splitlines()
    start = lines.index(f"## {section}") + 1
    block = []
    for line in lines[start:]:
        if line.startswith("#"):
            break
        if line.startswith("    "):
            block.append(line[4:])
        elif block and line.strip():
            break
        elif block:
            block.append("")
    assert block, f"no code block under '## {section}'"
    return "\n".join(block)


def test_python_packages_snippet_runs_from_the_repository_root(run_child, tmp_path):
    # The root's korvo/ and brisel/ folders must not shadow the installed
    # packages. The snippet's file goes to a temporary folder, not the root.
    code = readme_snippet("Example")
    assert '"part-0000.korvo"' in code
    assert "mmap.mmap(" in code  # the README says reads take a memory map of the file
    code = code.replace('"part-0000.korvo"', repr(str(tmp_path / "part-0000.korvo")))
    result = run_child(code, cwd=REPOSITORY)
    assert result.returncode == 0, result.stderr
    assert (tmp_path / "part-0000.korvo").exists()
