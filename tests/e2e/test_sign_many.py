"""`sign -i FILE...`: each file signed in place with one key opened once, validators side by
side, one line per file in order, and a file that fails leaving the others to go on. Signatures
are checked with python3-cryptography; the new key of a rotation is made by openssl."""

import os

import pytest
from cryptography.hazmat.primitives import serialization

from conftest import DOWN, ENTER, MARKER, clean_env, finish, openssl, press, signed_text, start, verify_signed

NAMES = ["a.txt", "b.txt", "c.txt"]
FOUND = "Signature found in {}. Do you want to replace it? yes\n"


@pytest.fixture
def new_key(tmp_path_factory):
    """A key made by openssl, as PKCS#8 DER without a passphrase: (path, public key)."""
    where = tmp_path_factory.mktemp("new-key")
    openssl("genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out", str(where / "key.pem"))
    openssl("pkcs8", "-topk8", "-nocrypt", "-in", str(where / "key.pem"), "-outform", "DER",
            "-out", str(where / "key.der"))
    key = serialization.load_der_private_key((where / "key.der").read_bytes(), None)
    return str(where / "key.der"), key.public_key()


def use_key(workspace, key_path):
    text = workspace.config.read_text()
    old = next(line for line in text.splitlines() if line.startswith("signing_key:"))
    workspace.config.write_text(text.replace(old, f"signing_key: {key_path}"))


def test_rotating_the_key_re_signs_every_file(workspace, signing_key, new_key):
    for i, name in enumerate(NAMES):
        workspace.write(name, signed_text(signing_key[0], f"limit: {i}"))
    use_key(workspace, new_key[0])
    result = workspace.run("sign", "--no-input", "--yes", "-i", *NAMES)
    assert (result.returncode, result.stdout) == (0, b"a.txt: signed\nb.txt: signed\nc.txt: signed\n")
    assert result.stderr == "".join(FOUND.format(name) for name in NAMES).encode()
    for i, name in enumerate(NAMES):
        assert verify_signed(workspace.read(name), new_key[1]) == f"limit: {i}"


def test_files_signed_already_are_left_as_they_are(workspace, signing_key):
    workspace.write("a.txt", signed_text(signing_key[0], "limit: 1"))
    workspace.write("b.txt", "limit: 2\n")
    before = os.stat(workspace.path / "a.txt")
    result = workspace.run("sign", "--no-input", "--yes", "-i", "a.txt", "b.txt")
    assert (result.returncode, result.stdout) == (0, b"a.txt: unchanged\nb.txt: signed\n")
    after = os.stat(workspace.path / "a.txt")
    assert (after.st_ino, after.st_mtime_ns) == (before.st_ino, before.st_mtime_ns)
    assert verify_signed(workspace.read("b.txt"), workspace.public_key) == "limit: 2"


def test_a_rejected_file_among_several_is_reported_and_left_untouched(workspace):
    workspace.write("a.txt", "limit: 1\n")
    workspace.write("b.txt", "limit: invalid\n")
    workspace.write("c.txt", "limit: 3\n")
    result = workspace.run("sign", "--no-input", "-i", *NAMES)
    assert (result.returncode, result.stderr) == (3, b"")
    assert result.stdout == b"a.txt: signed\nb.txt: REJECTED\n  line 1: value is invalid\nc.txt: signed\n"
    assert workspace.read("b.txt") == b"limit: invalid\n"
    assert verify_signed(workspace.read("c.txt"), workspace.public_key) == "limit: 3"


def test_errors_do_not_stop_the_others_and_the_most_serious_status_wins(workspace, signing_key):
    workspace.write("a.txt", signed_text(signing_key[0], "limit: 0"))
    workspace.write("b.txt", "limit: 2\n")
    workspace.write("bad.txt", "limit: invalid\n")
    result = workspace.run("sign", "--no-input", "-i", "a.txt", "missing.txt", "b.txt")
    assert result.returncode == 1
    assert result.stdout == b"b.txt: signed\n"
    assert result.stderr == (b"Error: Signature found in file: a.txt (pass --yes to replace it)\n"
                             b"Error: missing.txt: No such file or directory (os error 2)\n")
    result = workspace.run("sign", "--no-input", "-i", "missing.txt", "bad.txt")
    assert result.returncode == 3


def test_a_file_that_is_a_key_is_refused_and_the_others_signed(workspace):
    workspace.config.write_text(workspace.config.read_text() + "public_keys: trusted.pub\n")
    workspace.write("trusted.pub", "the trusted key\n")
    workspace.write("a.txt", "limit: 1\n")
    workspace.write("b.txt", "limit: 2\n")
    result = workspace.run("sign", "--no-input", "--yes", "-i", "a.txt", "trusted.pub", "b.txt")
    assert (result.returncode, result.stdout) == (1, b"a.txt: signed\nb.txt: signed\n")
    assert result.stderr == b"Error: Refusing to write over the key trusted.pub\n"
    assert workspace.read("trusted.pub") == b"the trusted key\n"


def test_names_are_shown_escaped(workspace):
    workspace.write("a\x1b[2J.txt", "limit: invalid\n")
    workspace.write("b\x1b[2J.txt", "limit: 2\n")
    result = workspace.run("sign", "--no-input", "-i", "a\x1b[2J.txt", "b\x1b[2J.txt")
    assert (result.returncode, result.stderr) == (3, b"")
    assert result.stdout == b"a\\e[2J.txt: REJECTED\n  line 1: value is invalid\nb\\e[2J.txt: signed\n"


def test_the_key_is_opened_only_once_a_file_is_accepted(workspace):
    use_key(workspace, workspace.path / "no-such-key.der")
    workspace.write("bad.txt", "limit: invalid\n")
    workspace.write("b.txt", "limit: 2\n")
    result = workspace.run("sign", "--no-input", "-i", "bad.txt", "bad.txt")
    assert (result.returncode, result.stderr) == (3, b"")
    result = workspace.run("sign", "--no-input", "-i", "bad.txt", "b.txt", "b.txt")
    assert result.returncode == 1
    assert result.stdout == b"bad.txt: REJECTED\n  line 1: value is invalid\n"
    assert result.stderr == b"Error: Failed to parse private key: No such file or directory (os error 2)\n"
    assert workspace.read("b.txt") == b"limit: 2\n"


# On a terminal each rejected file gets its own menu, which names it.
@pytest.mark.parametrize("keys, b_line, status", [
    ([ENTER], b"b.txt: signed", 0),
    ([DOWN, ENTER], b"b.txt: REJECTED", 3),
], ids=["edit", "skip"])
def test_a_rejected_file_is_reviewed_on_a_terminal(workspace, keys, b_line, status):
    workspace.write("a.txt", "limit: 1\n")
    workspace.write("b.txt", "limit: invalid\n")
    workspace.write("c.txt", "limit: 3\n")
    env = {"NO_COLOR": "1", "TERM": "xterm", "VISUAL": workspace.editor("fixing")}
    child = start(workspace, "sign", "-i", *NAMES, env=clean_env(**env))
    child.expect_exact(b"\r\nFile is invalid: b.txt\r\nline 1: value is invalid\r\n\r\n\r\n"
                       b"Choose an option:\r\n> Edit file\r\n  Skip file\r\n  Exit")
    press(child, *keys)
    code, _, screen = finish(child)
    assert code == status
    assert screen.index(b"a.txt: signed") < screen.index(b_line) < screen.index(b"c.txt: signed")
    expected_b = "limit: fixed" if status == 0 else None
    if expected_b:
        assert verify_signed(workspace.read("b.txt"), workspace.public_key) == expected_b
    else:
        assert workspace.read("b.txt") == b"limit: invalid\n"


def test_exit_in_the_menu_leaves_the_files_after_it(workspace):
    for name in NAMES:
        workspace.write(name, "limit: invalid\n" if name == "a.txt" else "limit: 1\n")
    child = start(workspace, "sign", "-i", *NAMES)
    child.expect_exact(b"  Exit")
    press(child, DOWN, DOWN, ENTER)
    code, _, screen = finish(child)
    assert code == 0
    assert b": signed" not in screen
    assert [workspace.read(name) for name in NAMES] == [b"limit: invalid\n", b"limit: 1\n", b"limit: 1\n"]


def test_one_file_keeps_its_own_report(workspace):
    workspace.write("a.txt", "limit: 1\n")
    result = workspace.run("sign", "-i", "a.txt")
    assert (result.returncode, result.stdout) == (0, b"\nSigned file\n")
    assert MARKER.encode() in workspace.read("a.txt")
