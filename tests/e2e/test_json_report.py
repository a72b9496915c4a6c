"""`verify --format json` and `check --format json`: one JSON object per file per line on standard
output and nothing else there, whatever bytes the file names hold; the exit statuses of the text
reports. Every line is read back with python3's json module."""

import json
import os

import pytest

from conftest import MARKER, clean_env, fingerprint, signed_text

# Rejects a text that says "invalid", with a complaint of two lines.
VALIDATOR = """import sys
if "invalid" in sys.argv[1]:
    sys.exit("line 1: value is invalid\\nline 2: so is this")
"""
COMPLAINT = "line 1: value is invalid\nline 2: so is this\n"
CHANGED = "the text changed after signing, or it was signed by a key not given"
NOT_SIGNED = f"no '{MARKER}' in the file"


def records(stdout):
    """Each line of `stdout` read as JSON; there must be nothing else."""
    assert stdout.endswith(b"\n")
    return [json.loads(line) for line in stdout.decode("utf-8").split("\n")[:-1]]


@pytest.fixture
def files(workspace, signing_key):
    workspace.write("scripts/validator.py", VALIDATOR)
    good = signed_text(signing_key[0], "alpha: 1")
    workspace.write("good.txt", good)
    workspace.write("tampered.txt", good.replace("alpha: 1", "alpha: 2"))
    workspace.write("unsigned.txt", "alpha: 1\n")
    workspace.write("rejected.txt", "alpha: invalid\n")
    workspace.write("bad-and-rejected.txt", "alpha: invalid\n")
    workspace.write("latin1.txt", "alpha: \xe9\n".encode("latin-1"))
    return workspace, fingerprint(workspace.public_key)


def test_verify_gives_one_record_per_file(files):
    workspace, key = files
    result = workspace.run("verify", "--format", "json", "good.txt", "tampered.txt", "unsigned.txt", "missing.txt",
                           "scripts", env=clean_env(CLICOLOR_FORCE="1"))
    assert (result.returncode, result.stderr) == (4, b"")
    assert records(result.stdout) == [
        {"file": "good.txt", "status": "ok", "fingerprint": key},
        {"file": "tampered.txt", "status": "bad-signature", "reason": CHANGED},
        {"file": "unsigned.txt", "status": "not-signed", "reason": NOT_SIGNED},
        {"file": "missing.txt", "status": "error", "reason": "No such file or directory (os error 2)"},
        {"file": "scripts", "status": "error", "reason": "Is a directory (os error 21)"},
    ]


@pytest.mark.parametrize("verify", [False, True], ids=["validate", "verify"])
def test_check_gives_one_record_per_file(files, verify):
    workspace, key = files
    names = ["good.txt", "rejected.txt", "unsigned.txt", "latin1.txt", "missing.txt"]
    result = workspace.run("check", "--format=json", *(["--verify"] if verify else []), *names,
                           env=clean_env(CLICOLOR_FORCE="1"))
    assert result.stderr == b""
    latin1 = "not UTF-8 text: invalid utf-8 sequence of 1 bytes from index 7"
    missing = "No such file or directory (os error 2)"
    if not verify:
        assert result.returncode == 3
        assert records(result.stdout) == [
            {"file": "good.txt", "status": "ok"},
            {"file": "rejected.txt", "status": "rejected", "reason": COMPLAINT, "complaint": COMPLAINT},
            {"file": "unsigned.txt", "status": "ok"},
            {"file": "latin1.txt", "status": "error", "reason": latin1},
            {"file": "missing.txt", "status": "error", "reason": missing},
        ]
    else:
        # A signature status stands in front of what the validator found.
        assert result.returncode == 4
        assert records(result.stdout) == [
            {"file": "good.txt", "status": "ok", "fingerprint": key},
            {"file": "rejected.txt", "status": "not-signed", "reason": NOT_SIGNED, "complaint": COMPLAINT},
            {"file": "unsigned.txt", "status": "not-signed", "reason": NOT_SIGNED},
            {"file": "latin1.txt", "status": "not-signed", "reason": NOT_SIGNED, "error": latin1},
            {"file": "missing.txt", "status": "error", "reason": missing},
        ]


def test_an_authentic_file_that_is_rejected_keeps_its_key(files, signing_key):
    workspace, key = files
    workspace.write("signed-invalid.txt", signed_text(signing_key[0], "alpha: invalid"))
    result = workspace.run("check", "--verify", "--format", "json", "signed-invalid.txt")
    assert result.returncode == 3
    assert records(result.stdout) == [
        {"file": "signed-invalid.txt", "status": "rejected", "fingerprint": key, "reason": COMPLAINT,
         "complaint": COMPLAINT}]


@pytest.mark.parametrize("command", ["verify", "check"])
def test_quiet_leaves_out_the_files_that_pass(files, command):
    workspace, _ = files
    result = workspace.run(command, "--format", "json", "-q", "good.txt", "unsigned.txt")
    if command == "check":
        assert (result.returncode, result.stdout) == (0, b"")
    else:
        assert result.returncode == 4
        assert records(result.stdout) == [{"file": "unsigned.txt", "status": "not-signed", "reason": NOT_SIGNED}]


# Names that would break a line or drive a terminal, and names that are not UTF-8: every line
# still parses, the controls come back as they were, and each bad byte sequence as U+FFFD.
@pytest.mark.parametrize("name, shown", [
    (b"a\nb.txt", "a\nb.txt"),
    (b"\x1b[31mred\x1b[0m.txt", "\x1b[31mred\x1b[0m.txt"),
    (b"tab\tcr\r\x01\x7f.txt", "tab\tcr\r\x01\x7f.txt"),
    (b'quote"back\\slash.txt', 'quote"back\\slash.txt'),
    (b"caf\xe9.txt", "caf\ufffd.txt"),
    (b"\xff\xfe\xe2\x82.txt", "\ufffd\ufffd\ufffd.txt"),
    ("\u2028\u202e\u00e9.txt".encode(), "\u2028\u202e\u00e9.txt"),
], ids=["line-feed", "escape", "controls", "quote-backslash", "latin1", "bad-bytes", "separators"])
@pytest.mark.parametrize("command", ["verify", "check"])
def test_any_file_name_comes_out_as_valid_json(files, signing_key, name, shown, command):
    workspace, _ = files
    # os.fsdecode: the bytes of the name as pathlib and subprocess hand them on.
    workspace.write(os.fsdecode(name), signed_text(signing_key[0], "alpha: 1"))
    result = workspace.run(command, "--format", "json", os.fsdecode(name))
    assert result.returncode == 0, result.stderr
    assert b"\n" not in result.stdout[:-1]
    assert all(byte >= 0x20 for byte in result.stdout[:-1]), result.stdout
    (record,) = records(result.stdout)
    assert record["file"] == shown and record["status"] == "ok"
