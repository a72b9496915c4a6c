"""`kestrov sign` without a terminal: what is written where, with which signature."""

import os
import re
import resource
import signal
import stat
import subprocess

import pytest

from conftest import KESTROV, clean_env, verify_signed

VALID = "alpha: 1\nbeta: 2\n"


def test_signs_into_limits_in_the_working_directory(workspace):
    workspace.write("in.txt", "\n  " + VALID + "\n\n")
    result = workspace.run("sign", "in.txt")
    assert (result.returncode, result.stdout, result.stderr) == (0, b"\nSigned file\n", b"")
    signed = workspace.read("limits")
    assert verify_signed(signed, workspace.public_key) == "alpha: 1\nbeta: 2"
    assert signed.startswith(b"alpha: 1\nbeta: 2\n\n            ---SIGNATURE---\n")
    assert not signed.endswith(b"\n")
    assert workspace.read("in.txt") == ("\n  " + VALID + "\n\n").encode()


# "-" is standard output: it carries exactly the signed file, and the report and the debug lines
# go to standard error. A file named "-" in the directory is neither asked about nor touched.
@pytest.mark.parametrize("args", [["-o", "-"], ["-d", "--output=-"]], ids=["short", "debug"])
def test_dash_output_is_standard_output(workspace, args):
    workspace.write("in.txt", VALID)
    workspace.write("-", "a file named dash")
    debug = args[:1] if args[0] == "-d" else []
    result = workspace.run(*debug, "sign", *args[len(debug):], "in.txt")
    assert result.returncode == 0
    assert verify_signed(result.stdout, workspace.public_key) == "alpha: 1\nbeta: 2"
    assert b"\nSigned file\n" in result.stderr  # before the signed text, with -d
    assert (b"DEBUG" in result.stderr) == bool(debug)
    assert workspace.files() == ["-", "in.txt"] and workspace.read("-") == b"a file named dash"


def test_dash_output_that_cannot_be_written_fails(workspace):
    workspace.write("in.txt", VALID)
    with open("/dev/full", "wb") as full:
        result = subprocess.run([KESTROV, "sign", "-o", "-", "in.txt"], cwd=workspace.path,
                                env=workspace.quick_path(None), stdout=full, stderr=subprocess.PIPE)
    assert (result.returncode, result.stderr) == (
        1, b"Error: Failed to write to standard output: No space left on device (os error 28)\n")


def test_output_option_writes_there_only(workspace):
    workspace.write("in.txt", VALID)
    result = workspace.run("sign", "-o", "out dir/signed file", "in.txt")
    assert (result.returncode, result.stderr) == (1, b"Error: Failed to write file: No such file or directory (os error 2)\n")
    (workspace.path / "out dir").mkdir()
    assert workspace.run("sign", "-o", "out dir/signed file", "in.txt").returncode == 0
    verify_signed(workspace.read("out dir/signed file"), workspace.public_key)
    assert workspace.files() == ["in.txt", "out dir"]


def test_inline_editing_replaces_the_file_without_a_question(workspace):
    path = workspace.write("in.txt", VALID)
    os.chmod(path, 0o640)
    result = workspace.run("sign", "-i", "in.txt")
    assert (result.returncode, result.stdout) == (0, b"\nSigned file\n")
    assert verify_signed(workspace.read("in.txt"), workspace.public_key) == VALID.strip()
    assert stat.S_IMODE(os.stat(path).st_mode) == 0o640
    assert workspace.files() == ["in.txt"]


def test_inline_editing_through_a_link_keeps_the_link(workspace):
    workspace.write("real.txt", VALID)
    os.symlink("real.txt", workspace.path / "link.txt")
    assert workspace.run("sign", "-i", "link.txt").returncode == 0
    assert os.path.islink(workspace.path / "link.txt")
    verify_signed(workspace.read("real.txt"), workspace.public_key)


def test_custom_marker_is_used_for_layout(workspace):
    workspace.config.write_text(workspace.config.read_text() + 'signature_start: "== SIG =="\n')
    workspace.write("in.txt", VALID)
    assert workspace.run("sign", "in.txt").returncode == 0
    assert verify_signed(workspace.read("limits"), workspace.public_key, "== SIG ==") == VALID.strip()


def test_debug_logs_the_signed_content_after_the_success_line(workspace):
    workspace.write("in.txt", VALID)
    result = workspace.run("-d", "sign", "in.txt")
    assert result.returncode == 0
    signed = workspace.read("limits")
    assert re.fullmatch(rb"(?s).*\nSigned file\n\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z DEBUG \[kestrov\] \n"
                        + re.escape(signed) + rb"\n", result.stdout)


def test_success_line_is_green_when_colour_is_forced(workspace):
    workspace.write("in.txt", VALID)
    result = workspace.run("sign", "in.txt", env=clean_env(CLICOLOR_FORCE="1"))
    assert result.stdout == b"\n\x1b[32mSigned file\x1b[0m\n"


@pytest.mark.parametrize("name, data", [
    ("missing.txt", None),
    ("latin1.txt", b"caf\xe9: 1\n"),
    ("adir", "directory"),
])
def test_unreadable_limit_file(workspace, name, data):
    if data == "directory":
        (workspace.path / name).mkdir()
    elif data is not None:
        workspace.write(name, data)
    before = workspace.files()
    result = workspace.run("sign", name)
    assert (result.returncode, result.stdout, result.stderr) == (1, b"", b"Error: Failed to read limit file\n")
    assert workspace.files() == before


def test_configuration_is_read_before_the_limit_file(tmp_path):
    from conftest import run
    result = run(["sign", "missing.txt"], cwd=str(tmp_path))
    assert (result.returncode, result.stderr) == (1, b"Error: Config file does not exist\n")


def _limit_file_size(limit):
    # SIGXFSZ keeps its default here: kestrov must not be killed by it, but report the write.
    def apply():
        signal.signal(signal.SIGXFSZ, signal.SIG_DFL)
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
    return apply


@pytest.mark.parametrize("args, left", [
    (["sign", "-i", "in.txt"], ["in.txt"]),          # the user's only copy stays whole
    (["sign", "-o", "new", "in.txt"], ["in.txt"]),   # no cut-short new file either
])
def test_write_that_fails_part_way_leaves_the_old_file_intact(workspace, args, left):
    import subprocess
    from conftest import KESTROV

    workspace.write("in.txt", VALID)
    result = subprocess.run([KESTROV, *args], cwd=str(workspace.path), env=workspace.quick_path(clean_env()),
                            stdin=subprocess.DEVNULL, capture_output=True, timeout=30,
                            preexec_fn=_limit_file_size(200))
    assert (result.returncode, result.stdout) == (1, b"")
    assert result.stderr == b"Error: Failed to write file: File too large (os error 27)\n"
    assert workspace.read("in.txt") == VALID.encode()
    assert workspace.files() == left
