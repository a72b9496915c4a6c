"""Output that does not arrive is never success: every writer of the tool, run with its output on a
full device (/dev/full), on a closed descriptor, and on a pipe whose reader has gone, ends with a
failure status, and says why where it still can."""

import os
import subprocess

import pytest

from conftest import KESTROV, Workspace, clean_env, signed_text

FULL = b"Error: Failed to write to standard output: No space left on device (os error 28)\n"
CLOSED = b"Error: Failed to write to standard output: Bad file descriptor (os error 9)\n"


def run_with(workspace, args, stdout=None, stderr=None, close=()):
    """Runs kestrov in the workspace with standard output and standard error as given (a path or
    a descriptor; captured when None), and the descriptors in `close` closed; returns
    (status, stdout or b"", stderr or b"")."""
    opened = []

    def target(value):
        if value is None:
            return subprocess.PIPE
        if isinstance(value, int):
            return value
        opened.append(open(value, "wb"))
        return opened[-1]

    try:
        result = subprocess.run([KESTROV, *args], cwd=workspace.path, env=Workspace.quick_path(clean_env()),
                                stdin=subprocess.DEVNULL, stdout=target(stdout), stderr=target(stderr),
                                preexec_fn=lambda: [os.close(fd) for fd in close], timeout=120)
    finally:
        for f in opened:
            f.close()
    return result.returncode, result.stdout or b"", result.stderr or b""


def gone_reader():
    """The write end of a pipe whose read end is closed: writing there fails with EPIPE."""
    read_end, write_end = os.pipe()
    os.close(read_end)
    return write_end


@pytest.fixture
def files(workspace, signing_key):
    """A signed file, a tampered one, a rejected one, and the public key, in the workspace."""
    good = signed_text(signing_key[0], "alpha: 1\nbeta: 2")
    workspace.write("good.txt", good)
    workspace.write("bad.txt", good.replace("alpha: 1", "alpha: 9"))
    workspace.write("rejected.txt", "alpha: invalid\n")
    workspace.write("in.txt", "alpha: 1\n")
    return workspace


# Each writer whose output goes to standard output, and what else it leaves on standard error.
WRITERS = {
    "verify": (["verify", "good.txt"], b""),
    "verify --print": (["verify", "--print", "good.txt"], None),  # its report line is on stderr
    "pubkey": (["pubkey"], b""),
    "pubkey --fingerprint": (["pubkey", "--fingerprint"], b""),
    "check": (["check", "good.txt"], b""),
    "verify --format json": (["verify", "--format", "json", "good.txt"], b""),
    "check --format json": (["check", "--format", "json", "good.txt"], b""),
    # --yes leaves the record of the signature question on standard error.
    "sign -i of several": (["sign", "--no-input", "--yes", "-i", "in.txt", "good.txt"], None),
    "keygen": (["keygen", "-b", "2048", "--no-passphrase", "-o", "new.der"], b""),
    "--version": (["--version"], b""),
    "--help": (["--help"], b""),
    "help of a command": (["verify", "--help"], b""),
    "sign": (["sign", "--no-input", "-o", "signed.txt", "in.txt"], b""),
    "template": (["template", "--no-input", "-o", "template.txt"], b""),
    "debug lines": (["--debug", "verify", "-q", "good.txt"], b""),
}


@pytest.mark.parametrize("writer", WRITERS)
@pytest.mark.parametrize("way, words", [("full", FULL), ("closed", CLOSED)])
def test_a_failed_write_to_standard_output_fails_the_run(files, writer, way, words):
    args, other = WRITERS[writer]
    if way == "full":
        status, _, err = run_with(files, args, stdout="/dev/full")
    else:
        status, _, err = run_with(files, args, close=[1])
    assert status == 1
    assert err.endswith(words)
    if other is not None:
        assert err == words


@pytest.mark.parametrize("writer", ["verify", "check", "--help", "pubkey"])
def test_a_reader_that_went_away_ends_the_run_quietly_but_not_with_success(files, writer):
    status, _, err = run_with(files, WRITERS[writer][0], stdout=gone_reader())
    assert (status, err) == (1, b"")


# A status more serious than a failure, decided before the output was lost, stays.
@pytest.mark.parametrize("args, expected", [
    (["verify", "bad.txt", "good.txt"], 4),
    (["check", "rejected.txt", "good.txt"], 3),
    (["check", "--verify", "bad.txt", "good.txt"], 4),
    (["verify", "--format", "json", "bad.txt", "good.txt"], 4),
    (["check", "--format", "json", "rejected.txt", "good.txt"], 3),
    (["sign", "--no-input", "-i", "rejected.txt", "in.txt"], 3),
])
def test_a_more_serious_status_stays(files, args, expected):
    status, _, err = run_with(files, args, stdout=gone_reader())
    assert (status, err) == (expected, b"")
    status, _, err = run_with(files, args, stdout="/dev/full")
    assert (status, err) == (expected, FULL)


@pytest.mark.parametrize("args", [
    ["verify", "--print", "good.txt"],              # the report line
    ["verify", "missing.txt", "good.txt"],          # an error line among the files
    ["sign", "--no-input", "-o", "s.txt", "rejected.txt"],  # the complaint without the menu
])
@pytest.mark.parametrize("way", ["full", "closed"])
def test_a_failed_write_to_standard_error_fails_the_run_without_words(files, args, way):
    if way == "full":
        status, out, _ = run_with(files, args, stderr="/dev/full")
    else:
        status, out, _ = run_with(files, args, close=[2])
    assert status != 0
    if args[1] == "--print":
        assert (status, out) == (1, b"")  # the signed bytes are not written after a lost report


def test_the_readme_deploy_step_fails_on_a_full_disk(files):
    status, _, err = run_with(files, ["verify", "--print", "good.txt"], stdout="/dev/full")
    assert (status, err.splitlines()[-1]) == (1, FULL.rstrip(b"\n"))


def test_check_stops_its_validators_when_its_output_is_gone(files):
    """Each run leaves a mark; with the reader gone at the first block, the files after it are
    never validated."""
    marks = files.path / "marks"
    marks.mkdir()
    files.write("scripts/validator.py", f"import os, sys\nopen(os.path.join({str(marks)!r}, str(os.getpid())), 'w')\n")
    names = [files.write(f"f{i}.txt", f"n: {i}\n") for i in range(30)]
    status, _, err = run_with(files, ["check", "-j", "2", *names], stdout=gone_reader())
    assert (status, err) == (1, b"")
    assert len(list(marks.iterdir())) < 10


def test_usage_errors_keep_their_status(files):
    status, _, _ = run_with(files, ["verify"], stderr="/dev/full")
    assert status == 2

