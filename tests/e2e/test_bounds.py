"""Every read is bounded: endless or huge inputs end the run at once with a clear message and
status 1."""

import re

import pytest

from conftest import clean_env

TOO_LARGE = b"File too large (os error 27)"


def make_sparse(path, size):
    with open(path, "wb") as f:
        f.truncate(size)


@pytest.mark.parametrize("make", [
    lambda workspace: "/dev/zero",
    lambda workspace: make_sparse(workspace.path / "big.txt", (16 << 20) + 1) or "big.txt",
], ids=["endless", "past-16MiB"])
def test_limit_file_past_the_limit_is_refused(workspace, make):
    result = workspace.run("sign", "-o", "x", make(workspace), timeout=20)
    assert (result.returncode, result.stdout) == (1, b"")
    assert result.stderr == b"Error: Failed to read limit file: " + TOO_LARGE + b"\n"
    assert "x" not in workspace.files()


EDITOR_WRITING_17MIB = "import sys\nopen(sys.argv[-1], 'w').write('a' * (17 << 20))\n"


def test_edited_file_past_16MiB_is_refused(workspace, tmp_path_factory):
    (workspace.path / "scripts" / "big_editor.py").write_text(EDITOR_WRITING_17MIB)
    temporary = tmp_path_factory.mktemp("tmpdir")
    env = clean_env(VISUAL=workspace.editor("big"), TMPDIR=str(temporary))
    result = workspace.run("template", "-e", env=env)
    assert (result.returncode, result.stdout) == (1, b"")
    assert re.fullmatch(rb"Error: Failed to edit file: could not read back .*/edit-[A-Za-z0-9]{12}\.txt: " +
                        re.escape(TOO_LARGE) + rb"\n", result.stderr), result.stderr
    assert list(temporary.iterdir()) == [] and workspace.files() == []
