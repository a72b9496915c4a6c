"""Every read is bounded: endless or huge inputs end the run at once with a clear message and
status 1, a validator's unwanted standard output costs no memory, and running out of memory is
an error like any other, never a crash."""

import re
import resource
import subprocess
import sys

import pytest

from conftest import KESTROV, clean_env, verify_signed

VALID = "alpha: 1\nbeta: 2\n"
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


# --- Scripts ---------------------------------------------------------------------------------

def use_validator(workspace, body):
    """Makes the configuration name a validator with `body` as its code."""
    (workspace.path / "scripts" / "noisy.py").write_text("import sys\n" + body)
    text = workspace.config.read_text()
    workspace.config.write_text(text.replace("scripts/validator.py", "scripts/noisy.py"))
    return str(workspace.path / "scripts" / "noisy.py")


# Peak memory of the whole run, the validator included, measured by a parent of its own so that
# earlier children of the test process do not count.
MEASURE = """import resource, subprocess, sys
run = subprocess.run(sys.argv[1:], stdin=subprocess.DEVNULL, capture_output=True)
sys.stdout.write("%d %d\\n" % (run.returncode, resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss))
"""


def test_unwanted_validator_output_is_checked_but_not_kept(workspace):
    use_validator(workspace, "chunk = b'x' * 65536\nfor _ in range(3200):\n    sys.stdout.buffer.write(chunk)\n")
    workspace.write("in.txt", VALID)
    measured = subprocess.run([sys.executable, "-c", MEASURE, KESTROV, "sign", "in.txt"], cwd=workspace.path,
                              env=workspace.quick_path(clean_env()), capture_output=True, timeout=120)
    status, peak_kib = map(int, measured.stdout.split())
    assert status == 0
    assert peak_kib < 64 * 1024, "200 MB of standard output must not be held"
    verify_signed(workspace.read("limits"), workspace.public_key)


def test_unwanted_validator_output_is_still_checked_for_utf8(workspace):
    use_validator(workspace, "sys.stdout.buffer.write(b'a' * 100000 + b'\\xe2\\x82A')\n")
    workspace.write("in.txt", VALID)
    result = workspace.run("sign", "in.txt")
    assert (result.returncode, result.stderr) == (1, b"Error: Failed to parse output when running Python script: "
                                                     b"invalid utf-8 sequence of 2 bytes from index 100000\n")


def test_validator_complaint_past_64MiB_stops_it(workspace):
    validator = use_validator(workspace, "sys.stderr.buffer.write(b'e' * (65 << 20))\nsys.exit(1)\n")
    workspace.write("in.txt", VALID)
    result = workspace.run("sign", "in.txt", timeout=60)
    assert (result.returncode, result.stdout) == (1, b"")
    assert result.stderr == (b"Error: Failed to run Python script: " + validator.encode() +
                             b" wrote more than 64 MiB to its standard error: " + TOO_LARGE + b"\n")
    assert workspace.files() == ["in.txt"]


# --- Memory ----------------------------------------------------------------------------------

def _sanitized():
    with open(KESTROV, "rb") as binary:
        return b"__asan_init" in binary.read()


def _limit_data(size):
    return lambda: resource.setrlimit(resource.RLIMIT_DATA, (size, size))


# With too little memory for a 15 MB limit file, the run ends with the system's text for it and
# status 1, not with an abort; under the same limit a small file gets past reading.
@pytest.mark.skipif(_sanitized(), reason="AddressSanitizer cannot start under a data size limit")
def test_lack_of_memory_is_an_error(workspace):
    def sign(content):
        workspace.write("in.txt", content)
        return subprocess.run([KESTROV, "sign", "-o", "out", "in.txt"], cwd=workspace.path,
                              env=workspace.quick_path(clean_env()), stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=60, preexec_fn=_limit_data(8 << 20))

    assert b"Cannot allocate memory" not in sign(VALID).stderr
    result = sign("a" * 15_000_000)
    assert (result.returncode, result.stdout) == (1, b"")
    assert result.stderr == b"Error: Cannot allocate memory (os error 12)\n"
