"""Signing keys protected by a passphrase, as a user meets them: keys that openssl encrypts, read
with each scheme kestrov reads and refused by name otherwise; damaged files; where the passphrase
comes from (the terminal, KESTROV_PASSPHRASE, KESTROV_PASSPHRASE_FILE) and that no child ever
sees it; keygen's default; `kestrov passphrase`; and the public half of an encrypted key."""

import os
import re
import shlex
import stat
import subprocess

import pexpect
import pytest
from cryptography.hazmat.primitives import serialization

from conftest import (CTRL_C, ENTER, MENU, PYTHON, clean_env, finish, openssl, press, run_wrapped, start,
                      verify_signed)

# A space and a non-ASCII letter: openssl derives from the bytes as typed (UTF-8), and so must we.
PASSPHRASE = "correct horse \u00fc"
NO_TERMINAL = ("Error: {key} is encrypted and there is no terminal to ask for its passphrase: "
               "set KESTROV_PASSPHRASE or KESTROV_PASSPHRASE_FILE\n")
WRONG = "Error: Wrong passphrase for {key} (or the key file is damaged)\n"


def with_passphrase(passphrase=PASSPHRASE, **extra):
    return clean_env(KESTROV_PASSPHRASE=passphrase, **extra)


def openssl_with(*args, env=None):
    """openssl with PASS (and NEW) in its environment, for -passin env:PASS and the like."""
    return subprocess.run(["openssl", *args], env={**os.environ, "PASS": PASSPHRASE, **(env or {})},
                          capture_output=True, check=True).stdout


@pytest.fixture(scope="session")
def key_pem(signing_key, tmp_path_factory):
    """The session key as the PEM that openssl's commands start from."""
    path = tmp_path_factory.mktemp("pem") / "key.pem"
    openssl("pkey", "-inform", "DER", "-in", signing_key[0], "-out", str(path))
    return str(path)


def encrypt(pem, out, *options):
    """The key in `pem` encrypted under PASSPHRASE by `openssl pkcs8 -topk8 OPTIONS`, at `out`."""
    openssl_with("pkcs8", "-topk8", "-provider", "legacy", "-provider", "default", *options, "-in", pem,
                 "-passout", "env:PASS", "-out", str(out))
    return str(out)


def use_key(workspace, path):
    """Makes the key at `path` the configuration's signing_key."""
    workspace.config.write_text(re.sub(r"signing_key: .*", f"signing_key: {path}", workspace.config.read_text()))
    return path


@pytest.fixture
def encrypted_key(workspace, key_pem):
    """The session key in openssl's default encrypted PKCS#8 (PBES2, PBKDF2-HMAC-SHA256, 2048
    iterations, AES-256-CBC), DER, as the signing key; a limit file to sign beside it."""
    workspace.write("in.txt", "alpha: 1\n")
    return use_key(workspace, encrypt(key_pem, workspace.path / "enc.der", "-v2", "aes-256-cbc", "-outform", "DER"))


# --- Keys as openssl encrypts them ---------------------------------------------------------

# Each PRF and AES key size, DER and PEM, and the other openssl commands that write encrypted keys.
@pytest.mark.parametrize("command", [
    "openssl pkcs8 -topk8 -v2 aes-256-cbc -in $PEM -passout env:PASS -outform DER -out $OUT",
    "openssl pkcs8 -topk8 -v2 aes-128-cbc -v2prf hmacWithSHA1 -in $PEM -passout env:PASS -outform DER -out $OUT",
    "openssl pkcs8 -topk8 -v2 aes-192-cbc -v2prf hmacWithSHA512 -iter 10000 -in $PEM -passout env:PASS -out $OUT",
    "openssl pkcs8 -topk8 -v2 aes-128-cbc -v2prf hmacWithSHA256 -in $PEM -passout env:PASS -out $OUT",
    "openssl pkey -aes256 -in $PEM -passout env:PASS -out $OUT",
    "openssl pkey -aes192 -in $PEM -passout env:PASS -out $OUT",
    "openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -aes-256-cbc -pass env:PASS -out $OUT",
], ids=["pkcs8-default-der", "sha1-aes128-der", "sha512-aes192-pem", "sha256-aes128-pem", "pkey-aes256-pem",
        "pkey-aes192-pem", "genpkey-aes256-pem"])
def test_signs_with_a_key_openssl_encrypted(workspace, key_pem, command):
    out = workspace.path / "enc.key"
    subprocess.run(["sh", "-c", command], env={**os.environ, "PASS": PASSPHRASE, "PEM": key_pem, "OUT": str(out)},
                   check=True, capture_output=True)
    use_key(workspace, out)
    public = serialization.load_pem_public_key(openssl_with("pkey", "-in", str(out), "-passin", "env:PASS", "-pubout"))
    workspace.write("in.txt", "alpha: 1\n")
    result = workspace.run("sign", "-o", "signed", "in.txt", env=with_passphrase())
    assert (result.returncode, result.stderr) == (0, b""), result.stderr
    assert verify_signed(workspace.read("signed"), public) == "alpha: 1"


# Refused before anything is asked, by name, with the command that re-encrypts the key; the
# command works as given (with the passphrases added) and kestrov then reads the new file.
@pytest.mark.parametrize("options, named, legacy", [
    ("-v2 des3", "PBES2 with des-ede3-cbc", False),
    ("-scrypt", "PBES2 with scrypt", False),
    ("-v1 PBE-MD5-DES", "pbeWithMD5AndDES-CBC", True),
    ("-v1 PBE-SHA1-3DES", "pbeWithSHA1And3-KeyTripleDES-CBC", False),
    ("-v1 PBE-SHA1-RC4-128", "pbeWithSHA1And128BitRC4", True),
    ("-v2 des", "PBES2 with des-cbc", True),
    ("-v2 camellia-256-cbc", "PBES2 with the cipher 1.2.392.200011.61.1.1.1.4", False),
    ("-v2 aes-256-cbc -v2prf hmacWithSHA384", "PBKDF2 with the pseudo-random function 1.2.840.113549.2.10", False),
], ids=["3des", "scrypt", "pbes1-md5-des", "pkcs12-3des", "pkcs12-rc4", "des", "camellia", "hmac-sha384"])
def test_refused_schemes_are_named_with_the_way_out(workspace, key_pem, options, named, legacy):
    key = encrypt(key_pem, workspace.path / "old.der", *options.split(), "-outform", "DER")
    use_key(workspace, key)
    workspace.write("in.txt", "alpha: 1\n")
    command = ("openssl pkcs8 -topk8 -v2 aes-256-cbc" + (" -provider legacy -provider default" if legacy else "") +
               f" -in {key} -out NEW.der -outform DER")
    result = workspace.run("sign", "in.txt")  # no passphrase anywhere: nothing may be asked
    assert (result.returncode, result.stderr.decode()) == (1, (
        f"Error: Failed to parse private key: the key is encrypted with {named}, which is not read here "
        f"(PBES2 with PBKDF2 and AES-CBC is); re-encrypt it: {command}\n"))
    assert not (workspace.path / "limits").exists()

    subprocess.run([*shlex.split(command), "-passin", "env:PASS", "-passout", "env:NEW"], cwd=workspace.path,
                   env={**os.environ, "PASS": PASSPHRASE, "NEW": "new one"}, check=True, capture_output=True)
    use_key(workspace, workspace.path / "NEW.der")
    result = workspace.run("sign", "-o", "signed", "in.txt", env=with_passphrase("new one"))
    assert result.returncode == 0, result.stderr
    assert verify_signed(workspace.read("signed"), workspace.public_key) == "alpha: 1"


def der_edit(der, edit):
    """`der` rebuilt element by element, each (tag, contents) passed through `edit`, SEQUENCEs
    after their contents, so that their lengths follow an edited element."""
    def elements(data):
        i = 0
        while i < len(data):
            tag, length = data[i], data[i + 1]
            i += 2
            if length & 0x80:
                size = length & 0x7F
                length = int.from_bytes(data[i:i + size], "big")
                i += size
            yield tag, data[i:i + length]
            i += length

    def encoded(tag, contents):
        n = len(contents)
        size = (n.bit_length() + 7) // 8
        return bytes([tag]) + (bytes([n]) if n < 0x80 else bytes([0x80 | size]) + n.to_bytes(size, "big")) + contents

    def walk(data):
        return b"".join(encoded(*edit(tag, walk(contents) if tag == 0x30 else contents))
                        for tag, contents in elements(data))

    return walk(der)


def flip_first_byte_of(length):
    """An edit that flips the first byte of each OCTET STRING of `length` bytes."""
    return lambda tag, c: (tag, bytes([c[0] ^ 1]) + c[1:] if tag == 0x04 and len(c) == length else c)


def iterations(count):
    """An edit that sets the iteration count (openssl's 2048) to `count`."""
    value = count.to_bytes((count.bit_length() + 8) // 8, "big")
    return lambda tag, c: (tag, value if tag == 0x02 and c == b"\x08\x00" else c)


REENCRYPT = "openssl pkcs8 -topk8 -v2 aes-256-cbc -iter 600000 -in {key} -out NEW.der -outform DER"


@pytest.mark.parametrize("damage, passphrase, message", [
    (None, "wrong passphrase", WRONG),
    (lambda der: der[:-20], PASSPHRASE,
     "Error: Failed to parse private key: the encrypted key is damaged: it is no well-formed EncryptedPrivateKeyInfo\n"),
    (lambda der: der_edit(der, flip_first_byte_of(8)), PASSPHRASE, WRONG),  # the salt
    (lambda der: der_edit(der, flip_first_byte_of(16)), PASSPHRASE, WRONG),  # the IV
    (lambda der: der[:-1] + bytes([der[-1] ^ 1]), PASSPHRASE, WRONG),  # the last block, its padding
    (lambda der: der_edit(der, iterations(0)), None,
     "Error: Failed to parse private key: the encrypted key is damaged: its iteration count is 0\n"),
    (lambda der: der_edit(der, iterations(10_000_001)), None,
     "Error: Failed to parse private key: the encrypted key asks for more than 10,000,000 PBKDF2 iterations, "
     "the most that are done here; re-encrypt it with fewer: " + REENCRYPT + "\n"),
], ids=["wrong-passphrase", "truncated", "salt", "iv", "last-block", "zero-iterations", "too-many-iterations"])
def test_damaged_keys_and_wrong_passphrases(workspace, encrypted_key, damage, passphrase, message):
    path = workspace.path / "enc.der"
    if damage:
        path.write_bytes(damage(path.read_bytes()))
    # Without a passphrase anywhere, a refusal before asking is the only way to get these words.
    result = workspace.run("sign", "in.txt", env=with_passphrase(passphrase) if passphrase else None)
    assert (result.returncode, result.stderr.decode()) == (1, message.format(key=encrypted_key))
    assert not (workspace.path / "limits").exists()


# --- The prompt ---------------------------------------------------------------------------

PROMPT = "Enter passphrase for {key}: "


def test_prompt_reads_the_passphrase_without_echo(workspace, encrypted_key):
    child = start(workspace, "sign", "in.txt")
    child.expect_exact(PROMPT.format(key=encrypted_key))
    child.send(PASSPHRASE + ENTER)
    status, _, screen = finish(child)
    assert status == 0, screen
    assert PASSPHRASE.encode() not in screen and b"horse" not in screen
    assert verify_signed(workspace.read("limits"), workspace.public_key) == "alpha: 1"


def test_a_wrong_passphrase_at_the_prompt_ends_the_run(workspace, encrypted_key):
    child = start(workspace, "sign", "in.txt")
    child.expect_exact(PROMPT.format(key=encrypted_key))
    child.send("not it" + ENTER)
    status, _, screen = finish(child)
    assert status == 1
    assert screen.count(b"Enter passphrase") == 1  # asked once, never again
    assert screen.endswith(WRONG.format(key=encrypted_key).replace("\n", "\r\n").encode())
    assert not (workspace.path / "limits").exists()


def test_ctrl_c_at_the_prompt_restores_the_terminal(workspace, encrypted_key):
    status, before, after, screen = run_wrapped(workspace, PROMPT.format(key=encrypted_key),
                                                lambda child, pid: press(child, "xyz", CTRL_C))
    assert (status, before) == (130, after)
    assert b"xyz" not in screen
    assert not (workspace.path / "limits").exists()


def test_no_input_never_asks_even_on_a_terminal(workspace, encrypted_key):
    child = start(workspace, "sign", "--no-input", "in.txt")
    status, _, screen = finish(child)
    assert status == 1
    assert screen == NO_TERMINAL.format(key=encrypted_key).replace("\n", "\r\n").encode()


def test_a_rejected_file_never_asks(workspace, encrypted_key):
    workspace.write("in.txt", "alpha: invalid")
    child = start(workspace, "sign", "in.txt")
    child.expect_exact(MENU)
    press(child, "q")
    status, _, screen = finish(child)
    assert status == 0
    assert b"passphrase" not in screen
    result = workspace.run("sign", "--no-input", "in.txt")
    assert result.returncode == 3 and b"passphrase" not in result.stderr


# --- Unattended: the environment and a passphrase file ------------------------------------

def passphrase_file(workspace, content, mode=0o600):
    path = workspace.path / "passphrase.txt"
    path.write_bytes(content.encode())
    os.chmod(path, mode)
    return str(path)


@pytest.mark.parametrize("setting, message", [
    (lambda ws: {"KESTROV_PASSPHRASE": PASSPHRASE}, None),
    (lambda ws: {"KESTROV_PASSPHRASE_FILE": passphrase_file(ws, PASSPHRASE + "\n")}, None),
    (lambda ws: {"KESTROV_PASSPHRASE_FILE": passphrase_file(ws, PASSPHRASE + "\r\nthe second line\n")}, None),
    # The variable wins over the file.
    (lambda ws: {"KESTROV_PASSPHRASE": PASSPHRASE, "KESTROV_PASSPHRASE_FILE": str(ws.path / "missing")}, None),
    (lambda ws: {"KESTROV_PASSPHRASE_FILE": passphrase_file(ws, PASSPHRASE + "\n", 0o644)},
     "Error: Failed to read passphrase file {path} (KESTROV_PASSPHRASE_FILE): group or others may read or change "
     "it (mode 0644): make it yours alone with chmod 600\n"),
    (lambda ws: {"KESTROV_PASSPHRASE_FILE": str(ws.path / "missing")},
     "Error: Failed to read passphrase file {path} (KESTROV_PASSPHRASE_FILE): No such file or directory (os error 2)\n"),
    (lambda ws: {}, NO_TERMINAL),
], ids=["variable", "file", "file-crlf-first-line", "variable-first", "file-open-to-others", "file-missing",
        "neither"])
def test_where_an_unattended_passphrase_comes_from(workspace, encrypted_key, setting, message):
    variables = setting(workspace)
    result = workspace.run("sign", "-o", "signed", "in.txt", env=clean_env(**variables))
    if message is None:
        assert (result.returncode, result.stderr) == (0, b"")
        assert verify_signed(workspace.read("signed"), workspace.public_key) == "alpha: 1"
    else:
        path = variables.get("KESTROV_PASSPHRASE_FILE")
        assert (result.returncode, result.stderr.decode()) == (1, message.format(key=encrypted_key, path=path))


# Each child writes what it was started with; none may find a passphrase variable or its value.
DUMPER = """import os, sys
with open(os.path.join({dir!r}, "seen-" + {name!r}), "a") as f:
    f.write(repr(sys.argv) + repr(dict(os.environ)) + "\\n")
"""


def test_no_child_sees_the_passphrase(workspace, encrypted_key):
    scripts = workspace.path / "scripts"
    for name, extra in [("validator", ""), ("generator", 'print("alpha: 1")\n'), ("editor", "")]:
        (scripts / f"{name}.py").write_text(DUMPER.format(dir=str(workspace.path), name=name) + extra)
    secret_file = passphrase_file(workspace, "file secret\n")
    env = clean_env(KESTROV_PASSPHRASE=PASSPHRASE, KESTROV_PASSPHRASE_FILE=secret_file,
                    KESTROV_NEW_PASSPHRASE="new secret", KESTROV_NEW_PASSPHRASE_FILE=secret_file,
                    VISUAL=f"{PYTHON} {scripts}/editor.py")
    result = workspace.run("template", "--edit", "--sign", "-o", "signed", env=env)
    assert result.returncode == 0, result.stderr
    assert verify_signed(workspace.read("signed"), workspace.public_key) == "alpha: 1"
    seen = {name: (workspace.path / f"seen-{name}").read_text() for name in ("validator", "generator", "editor")}
    for name, text in seen.items():
        assert "_PASSPHRASE" not in text and "horse" not in text and "secret" not in text, name
        assert "PATH" in text  # the rest of the environment is there


# --- keygen -------------------------------------------------------------------------------

def keygen_on_terminal(workspace, *answers):
    """`kestrov keygen -b 2048` in a pty, answering its prompts in turn."""
    child = start(workspace, "keygen", "-b", "2048", "-o", "new.der")
    child.timeout = 120
    prompts = ["Enter passphrase for the new key new.der: ", "Enter the same passphrase again: "]
    for prompt, answer in zip(prompts, answers):
        child.expect_exact(prompt)
        child.send(answer + ENTER)
    return finish(child)


def test_keygen_on_a_terminal_asks_twice_and_openssl_opens_the_key(workspace):
    status, _, screen = keygen_on_terminal(workspace, PASSPHRASE, PASSPHRASE)
    assert status == 0, screen
    assert PASSPHRASE.encode() not in screen
    assert b"Generating a 2048-bit RSA key" in screen
    assert b"Protection: passphrase (PBKDF2-HMAC-SHA256, 600000 iterations, AES-256-CBC)" in screen
    assert stat.S_IMODE(os.stat(workspace.path / "new.der").st_mode) == 0o600
    assert openssl_with("pkey", "-inform", "DER", "-in", str(workspace.path / "new.der"), "-passin", "env:PASS",
                        "-pubout") == workspace.read("new.der.pub")


@pytest.mark.parametrize("answers, message", [
    ((PASSPHRASE, PASSPHRASE + "x"), "Error: The passphrases do not match; no key was made"),
    (("",), "Error: An empty passphrase protects nothing; pass --no-passphrase for a key without one"),
], ids=["mismatch", "empty"])
def test_keygen_makes_nothing_without_a_passphrase_it_can_use(workspace, answers, message):
    status, _, screen = keygen_on_terminal(workspace, *answers)
    assert status == 1
    assert screen.endswith(message.encode() + b"\r\n")
    assert b"Generating" not in screen
    assert not (workspace.path / "new.der").exists() and not (workspace.path / "new.der.pub").exists()


@pytest.mark.parametrize("env, message", [
    ({}, "Error: No passphrase for the new key new.der: set KESTROV_PASSPHRASE or KESTROV_PASSPHRASE_FILE, "
         "or pass --no-passphrase for a key without one\n"),
    ({"KESTROV_PASSPHRASE": ""}, "Error: An empty passphrase protects nothing; pass --no-passphrase for a key "
                                 "without one\n"),
], ids=["no-source", "empty-variable"])
def test_keygen_without_a_terminal_stops_before_making_anything(workspace, env, message):
    result = workspace.run("keygen", "-o", "new.der", env=clean_env(**env))
    assert (result.returncode, result.stdout, result.stderr.decode()) == (1, b"", message)
    assert not (workspace.path / "new.der").exists()


# --- kestrov passphrase -------------------------------------------------------------------

def openssl_opens(path, passphrase):
    """Whether openssl reads the key at `path` with `passphrase` (None: as a plain key)."""
    args = ["-passin", "env:TRY"] if passphrase is not None else []
    return subprocess.run(["openssl", "pkey", "-in", str(path), *args, "-noout"], capture_output=True,
                          stdin=subprocess.DEVNULL, env={**os.environ, "TRY": passphrase or ""}).returncode == 0


@pytest.mark.parametrize("start_form, args, env, said, new_passphrase", [
    ("encrypted", [], {"KESTROV_PASSPHRASE": PASSPHRASE, "KESTROV_NEW_PASSPHRASE": "new one"},
     "Changed the passphrase of {key}", "new one"),
    ("encrypted", ["--no-passphrase"], {"KESTROV_PASSPHRASE": PASSPHRASE}, "Removed the passphrase of {key}", None),
    ("plain", [], {"KESTROV_NEW_PASSPHRASE": "new one"}, "Added a passphrase to {key}", "new one"),
    ("plain", ["--no-passphrase"], {}, "{key} has no passphrase; nothing changed", None),
], ids=["change", "remove", "add", "remove-none"])
def test_passphrase_changes_the_key_file_in_place(workspace, signing_key, key_pem, start_form, args, env, said,
                                                  new_passphrase):
    key = workspace.path / "key.der"
    if start_form == "encrypted":
        encrypt(key_pem, key, "-v2", "aes-256-cbc", "-outform", "DER")
    else:
        key.write_bytes(open(signing_key[0], "rb").read())
    os.chmod(key, 0o640)
    result = workspace.run("passphrase", "-k", "key.der", *args, env=clean_env(**env))
    assert (result.returncode, result.stdout.decode(), result.stderr) == (0, said.format(key="key.der") + "\n", b"")
    assert openssl_opens(key, new_passphrase)
    if new_passphrase is None:
        assert key.read_bytes() == open(signing_key[0], "rb").read()  # the plain DER, as openssl writes it
    else:
        assert not openssl_opens(key, PASSPHRASE) and not openssl_opens(key, "")
    if "nothing" not in said:
        assert stat.S_IMODE(os.stat(key).st_mode) == 0o600
    assert sorted(p.name for p in workspace.path.iterdir() if p.name.startswith(".")) == []


@pytest.mark.parametrize("args, env, begins", [
    ([], {"KESTROV_NEW_PASSPHRASE": "new one"}, b"-----BEGIN ENCRYPTED PRIVATE KEY-----\n"),
    (["--no-passphrase"], {}, b"\x30"),
], ids=["change", "remove"])
def test_a_pem_key_stays_pem_while_it_is_encrypted(workspace, signing_key, key_pem, args, env, begins):
    """PEM text is kept when the key stays encrypted; a plain key is DER, the one plain form
    that signing reads."""
    key = encrypt(key_pem, workspace.path / "key.pem", "-v2", "aes-256-cbc")
    result = workspace.run("passphrase", "-k", "key.pem", *args, env=clean_env(KESTROV_PASSPHRASE=PASSPHRASE, **env))
    assert result.returncode == 0, result.stderr
    assert open(key, "rb").read().startswith(begins)
    assert openssl_opens(key, env.get("KESTROV_NEW_PASSPHRASE"))
    use_key(workspace, "key.pem")
    workspace.write("in.txt", "alpha: 1\n")
    passphrase = env.get("KESTROV_NEW_PASSPHRASE")
    signed = workspace.run("sign", "in.txt", env=clean_env(**({"KESTROV_PASSPHRASE": passphrase} if passphrase else {})))
    assert signed.returncode == 0, signed.stderr


@pytest.mark.parametrize("env, message", [
    ({"KESTROV_PASSPHRASE": "not it", "KESTROV_NEW_PASSPHRASE": "new one"}, WRONG.format(key="key.der")),
    ({"KESTROV_PASSPHRASE": PASSPHRASE},
     "Error: No new passphrase for key.der: set KESTROV_NEW_PASSPHRASE or KESTROV_NEW_PASSPHRASE_FILE, or pass "
     "--no-passphrase to remove the passphrase\n"),
    ({"KESTROV_PASSPHRASE": PASSPHRASE, "KESTROV_NEW_PASSPHRASE": ""},
     "Error: An empty passphrase protects nothing; pass --no-passphrase to remove the passphrase\n"),
], ids=["wrong-old", "no-new", "empty-new"])
def test_passphrase_leaves_the_key_as_it_was_when_it_fails(workspace, key_pem, env, message):
    key = encrypt(key_pem, workspace.path / "key.der", "-v2", "aes-256-cbc", "-outform", "DER")
    before = open(key, "rb").read()
    result = workspace.run("passphrase", "-k", "key.der", env=clean_env(**env))
    assert (result.returncode, result.stderr.decode()) == (1, message)
    assert open(key, "rb").read() == before


def test_passphrase_on_a_terminal_asks_the_old_then_the_new_twice(workspace, key_pem, encrypted_key):
    child = start(workspace, "passphrase")
    for prompt, answer in [(PROMPT.format(key=encrypted_key), PASSPHRASE),
                           (f"Enter the new passphrase for {encrypted_key}: ", "new one"),
                           ("Enter the same passphrase again: ", "new one")]:
        child.expect_exact(prompt)
        child.send(answer + ENTER)
    status, _, screen = finish(child)
    assert status == 0, screen
    assert b"new one" not in screen and PASSPHRASE.encode() not in screen
    assert openssl_opens(encrypted_key, "new one")


# --- The public half of an encrypted key --------------------------------------------------

def public_pem(workspace):
    return workspace.public_key.public_bytes(serialization.Encoding.PEM,
                                             serialization.PublicFormat.SubjectPublicKeyInfo)


def test_pubkey_takes_the_public_key_beside_an_encrypted_key_without_asking(workspace, encrypted_key):
    (workspace.path / "enc.der.pub").write_bytes(public_pem(workspace))
    result = workspace.run("pubkey")
    assert (result.returncode, result.stdout, result.stderr) == (0, public_pem(workspace), b"")


def test_pubkey_opens_an_encrypted_key_without_a_public_key_beside_it(workspace, encrypted_key):
    result = workspace.run("pubkey", "-k", encrypted_key)
    assert (result.returncode, result.stderr.decode()) == (1, NO_TERMINAL.format(key=encrypted_key))
    result = workspace.run("pubkey", "-k", encrypted_key, env=with_passphrase())
    assert (result.returncode, result.stdout) == (0, public_pem(workspace))


def test_verify_takes_the_public_key_beside_an_encrypted_signing_key(workspace, encrypted_key):
    assert workspace.run("sign", "in.txt", env=with_passphrase()).returncode == 0
    result = workspace.run("verify", "limits")
    assert (result.returncode, result.stderr.decode()) == (1, (
        f"Error: Failed to read public key: {encrypted_key}: an encrypted private key, and verifying never asks "
        f"for a passphrase; give its public key with --public-key, public_keys in the config file, or as "
        f"{encrypted_key}.pub beside it\n"))
    result = workspace.run("verify", "-k", encrypted_key, "limits")
    assert (result.returncode, result.stderr.decode()) == (1, (
        f"Error: Failed to read public key: {encrypted_key}: an encrypted private key, whose public half cannot "
        "be read without its passphrase; give its public key instead, such as the .pub file that keygen writes "
        "beside it\n"))
    (workspace.path / "enc.der.pub").write_bytes(public_pem(workspace))
    result = workspace.run("verify", "limits")
    assert result.returncode == 0 and result.stdout.startswith(b"limits: OK (key sha256:")


def test_pubkey_never_replaces_a_file_made_while_it_asks(workspace, encrypted_key):
    """The name is looked at before the passphrase is asked, and must still be free when the file
    takes it: a file made in between is kept."""
    child = start(workspace, "pubkey", "-k", encrypted_key, "-o", "out.pem")
    child.expect_exact(PROMPT.format(key=encrypted_key))
    workspace.write("out.pem", "made meanwhile")
    child.send(PASSPHRASE + ENTER)
    status, _, screen = finish(child)
    assert status == 1
    assert screen.endswith(b"Error: Failed to write public key: out.pem exists already; --force replaces it\r\n")
    assert workspace.read("out.pem") == b"made meanwhile"
    assert [name for name in workspace.files() if "out.pem" in name] == ["out.pem"]
