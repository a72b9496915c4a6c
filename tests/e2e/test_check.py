"""`kestrov check`: one block per file in the order given, the most serious status, files that
cannot be read reported on standard error without stopping the others, the same output
whatever --jobs, and with --verify the lines that `verify` gives. The signed files are made by
python3-cryptography, not by kestrov."""

import pytest
from cryptography.hazmat.primitives import serialization

from conftest import MARKER, clean_env, fingerprint, signed_text

# Rejects a text with a line per offending line; takes a while over a text that says "slow".
CHECK_VALIDATOR = """import sys, time
text = sys.argv[1]
if "slow" in text:
    time.sleep(1)
bad = [f"line {n}: value is invalid" for n, line in enumerate(text.splitlines(), 1) if "invalid" in line]
if bad:
    sys.exit("\\n".join(bad))
"""

GOOD = "alpha: 1\nbeta: 2"


@pytest.fixture
def tree(workspace, signing_key):
    """A tree of limit files of every kind, and the lines `check` gives each, without and with
    --verify: (stdout, stderr, status) per file."""
    workspace.write("scripts/validator.py", CHECK_VALIDATOR)
    good = signed_text(signing_key[0], GOOD)
    workspace.write("good.txt", good)
    workspace.write("tampered.txt", good.replace("alpha: 1", "alpha: 7"))
    workspace.write("appended.txt", good + "\n" + MARKER + "\nmax_connections: 999999\n")
    workspace.write("unsigned.txt", GOOD + "\n")
    workspace.write("rejected.txt", "alpha: invalid\nbeta: 2\ngamma: invalid\n")
    workspace.write("slow.txt", "slow: 1\n")
    workspace.write("latin1.txt", "alpha: \xe9\n".encode("latin-1"))
    (workspace.path / "dir").mkdir()
    not_signed = b"%s: NOT SIGNED (no '" + MARKER.encode() + b"' in the file)\n"
    complaint = b"rejected.txt: REJECTED\n  line 1: value is invalid\n  line 3: value is invalid\n"
    plain = {
        "good.txt": (b"good.txt: OK\n", b"", 0),
        "tampered.txt": (b"tampered.txt: OK\n", b"", 0),
        "appended.txt": (b"appended.txt: OK\n", b"", 0),
        "unsigned.txt": (b"unsigned.txt: OK\n", b"", 0),
        "slow.txt": (b"slow.txt: OK\n", b"", 0),
        "rejected.txt": (complaint, b"", 3),
        "latin1.txt": (b"", b"Error: latin1.txt: not UTF-8 text: invalid utf-8 sequence of 1 bytes from index 7\n", 1),
        "dir": (b"", b"Error: dir: Is a directory (os error 21)\n", 1),
        "missing.txt": (b"", b"Error: missing.txt: No such file or directory (os error 2)\n", 1),
    }
    verified = dict(plain, **{
        "good.txt": (f"good.txt: OK (key {fingerprint(workspace.public_key)})\n".encode(), b"", 0),
        "tampered.txt": (b"tampered.txt: BAD SIGNATURE (the text changed after signing, or it was signed by a "
                         b"key not given)\n", b"", 4),
        "appended.txt": (b"appended.txt: BAD SIGNATURE (text after the signature block is not covered by the "
                         b"signature)\n", b"", 4),
        "unsigned.txt": (not_signed % b"unsigned.txt", b"", 4),
        "slow.txt": (not_signed % b"slow.txt", b"", 4),
        "rejected.txt": (not_signed % b"rejected.txt" + complaint, b"", 4),
        "latin1.txt": (not_signed % b"latin1.txt", plain["latin1.txt"][1], 4),
    })
    return workspace, {False: plain, True: verified}


def expected(blocks, files, quiet=False):
    """What check prints for `files`: their blocks in order, and the most serious status."""
    rank = {0: 0, 1: 1, 3: 2, 4: 3}
    out = b"".join(blocks[f][0] for f in files if not (quiet and blocks[f][2] == 0))
    err = b"".join(blocks[f][1] for f in files)
    return out, err, max((blocks[f][2] for f in files), key=rank.get)


@pytest.mark.parametrize("verify", [False, True], ids=["validate", "verify"])
@pytest.mark.parametrize("options, files", [
    ([], ["good.txt", "unsigned.txt"]),
    ([], ["good.txt", "missing.txt", "unsigned.txt"]),
    ([], ["rejected.txt", "good.txt", "dir"]),
    ([], ["tampered.txt", "appended.txt", "good.txt"]),
    ([], ["latin1.txt", "good.txt", "rejected.txt", "dir", "tampered.txt", "unsigned.txt", "missing.txt"]),
    (["-q"], ["good.txt", "rejected.txt", "unsigned.txt", "missing.txt"]),
], ids=["accepted", "unreadable", "rejected", "tampered", "everything", "quiet"])
def test_blocks_order_and_status(tree, verify, options, files):
    workspace, blocks = tree
    result = workspace.run("check", *(["--verify"] if verify else []), *options, *files)
    assert (result.stdout, result.stderr, result.returncode) == expected(blocks[verify], files, "-q" in options)


# The slow file comes first: with several jobs every later file is done before it, and the
# output must not move.
@pytest.mark.parametrize("jobs", ["1", "4"])
@pytest.mark.parametrize("verify", [False, True], ids=["validate", "verify"])
def test_output_is_the_same_for_any_number_of_jobs(tree, jobs, verify):
    workspace, blocks = tree
    files = ["slow.txt", "good.txt", "rejected.txt", "dir", "unsigned.txt", "tampered.txt", "latin1.txt"]
    result = workspace.run("check", "-j", jobs, *(["--verify"] if verify else []), *files)
    assert (result.stdout, result.stderr, result.returncode) == expected(blocks[verify], files)


def test_verify_with_a_given_key(tree):
    workspace, blocks = tree
    public = workspace.public_key.public_bytes(serialization.Encoding.PEM,
                                               serialization.PublicFormat.SubjectPublicKeyInfo)
    workspace.write("trusted.pub", public)
    result = workspace.run("check", "--verify", "-k", "trusted.pub", "good.txt", "tampered.txt")
    assert (result.stdout, result.stderr, result.returncode) == expected(blocks[True], ["good.txt", "tampered.txt"])


def test_coloured_lines(tree):
    workspace, _ = tree
    result = workspace.run("check", "good.txt", "rejected.txt", env=clean_env(CLICOLOR_FORCE="1"))
    assert result.stdout == (b"\x1b[32mgood.txt: OK\x1b[0m\n\x1b[31mrejected.txt: REJECTED\x1b[0m\n"
                             b"  \x1b[31mline 1: value is invalid\x1b[0m\n  \x1b[31mline 3: value is invalid\x1b[0m\n")


def test_a_configuration_is_required(tmp_path, kestrov):
    (tmp_path / "a.txt").write_text(GOOD)
    result = kestrov(["check", "a.txt"], cwd=tmp_path)
    assert (result.returncode, result.stdout, result.stderr) == (1, b"", b"Error: Config file does not exist\n")


def check_with_descriptor_limit(workspace, limit, *args):
    """`kestrov check` with at most `limit` open files (ulimit -n)."""
    import resource
    import subprocess

    from conftest import KESTROV, Workspace

    return subprocess.run([KESTROV, "check", *args], cwd=workspace.path, capture_output=True, timeout=300,
                          env=Workspace.quick_path(clean_env(NO_COLOR="1")), stdin=subprocess.DEVNULL,
                          preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (limit, limit)))


def test_more_jobs_than_the_descriptor_limit_allows_run_fewer_at_once(workspace):
    names = [f"f{i:02}.txt" for i in range(60)]
    for name in names:
        workspace.write(name, GOOD)
    result = check_with_descriptor_limit(workspace, 40, "-j", "256", *names)
    assert (result.returncode, result.stderr) == (0, b"")
    assert result.stdout == b"".join(f"{name}: OK\n".encode() for name in names)


def test_a_validator_that_cannot_start_for_lack_of_descriptors_says_so(workspace):
    workspace.write("in.txt", GOOD)
    result = check_with_descriptor_limit(workspace, 6, "in.txt")
    assert (result.returncode, result.stdout) == (1, b"")
    assert result.stderr == (b"Error: in.txt: Failed to run Python script: python3 could not be started: "
                             b"Too many open files (os error 24)\n")
