"""`kestrov verify`: which files it accepts, the line it gives each file, and its status. Every
signature here is made or judged by an independent implementation (python3-cryptography or the
openssl command) as well."""

import base64

import pytest
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import rsa

from conftest import MARKER, clean_env, fingerprint, openssl

VALID = "alpha: 1\nbeta: 2\n"
CHANGED = b"the text changed after signing, or it was signed by a key not given"
TEXT_AFTER = b"text after the signature block is not covered by the signature"


@pytest.fixture(scope="module")
def other_key():
    return rsa.generate_private_key(public_exponent=65537, key_size=2048)


def public_pem(public_key):
    return public_key.public_bytes(serialization.Encoding.PEM, serialization.PublicFormat.SubjectPublicKeyInfo)


def sign(workspace, name, text=VALID):
    """Signs `text` with kestrov into `name` and returns the signed bytes."""
    workspace.write(name + ".in", text)
    result = workspace.run("sign", "-o", name, name + ".in")
    assert result.returncode == 0, result.stderr
    return workspace.read(name)


def ok_line(workspace, name):
    return f"{name}: OK (key {fingerprint(workspace.public_key)})\n".encode()


def test_accepts_what_sign_and_template_write(workspace):
    sign(workspace, "signed.txt")
    assert workspace.run("template", "-s", "-o", "template.txt").returncode == 0
    result = workspace.run("verify", "signed.txt", "template.txt")
    assert (result.returncode, result.stderr) == (0, b"")
    assert result.stdout == ok_line(workspace, "signed.txt") + ok_line(workspace, "template.txt")


def key_forms_by_cryptography(private_key, _path):
    public = private_key.public_key()
    enc, fmt = serialization.Encoding, serialization.PublicFormat
    return {
        "spki-pem": public.public_bytes(enc.PEM, fmt.SubjectPublicKeyInfo),
        "spki-der": public.public_bytes(enc.DER, fmt.SubjectPublicKeyInfo),
        "pkcs1-pem": public.public_bytes(enc.PEM, fmt.PKCS1),
        "pkcs1-der": public.public_bytes(enc.DER, fmt.PKCS1),
        "pkcs8-der": private_key.private_bytes(enc.DER, serialization.PrivateFormat.PKCS8,
                                               serialization.NoEncryption()),
    }


def key_forms_by_openssl(_private_key, path):
    return {
        "spki-pem": openssl("pkey", "-inform", "DER", "-in", path, "-pubout"),
        "spki-der": openssl("pkey", "-inform", "DER", "-in", path, "-pubout", "-outform", "DER"),
        "pkcs1-pem": openssl("rsa", "-inform", "DER", "-in", path, "-RSAPublicKey_out"),
        "pkcs1-der": openssl("rsa", "-inform", "DER", "-in", path, "-RSAPublicKey_out", "-outform", "DER"),
        "pkcs8-der": openssl("pkcs8", "-topk8", "-nocrypt", "-inform", "DER", "-in", path, "-outform", "DER"),
    }


@pytest.mark.parametrize("form", ["spki-pem", "spki-der", "pkcs1-pem", "pkcs1-der", "pkcs8-der"])
@pytest.mark.parametrize("maker", [key_forms_by_cryptography, key_forms_by_openssl], ids=["cryptography", "openssl"])
def test_every_key_form(workspace, signing_key, maker, form):
    sign(workspace, "signed.txt")
    key_path, _ = signing_key
    with open(key_path, "rb") as key_file:
        private_key = serialization.load_der_private_key(key_file.read(), None)
    workspace.write("key", maker(private_key, key_path)[form])
    result = workspace.run("verify", "-k", "key", "signed.txt")
    assert (result.returncode, result.stdout, result.stderr) == (0, ok_line(workspace, "signed.txt"), b"")


def test_signature_made_by_openssl_and_laid_out_by_hand(workspace, signing_key):
    content = b"limits:\n  max: 10"
    signature = openssl("dgst", "-sha256", "-keyform", "DER", "-sign", signing_key[0], input=content)
    lines = base64.encodebytes(signature)  # lines of 76 characters, each ending in a line feed
    workspace.write("by-hand.txt", content + b"\n\n" + MARKER.encode() + b"\n" + lines)
    result = workspace.run("verify", "by-hand.txt")
    assert (result.returncode, result.stdout) == (0, ok_line(workspace, "by-hand.txt"))


def tampered(workspace, change):
    data = sign(workspace, "t.txt")
    workspace.write("t.txt", change(workspace, data))


def with_base64_character_changed(data, to=None):
    at = data.index(MARKER.encode()) + len(MARKER) + 1
    return data[:at] + (to or (b"B" if data[at:at + 1] == b"A" else b"A")) + data[at + 1:]


TAMPERING = {
    "first byte": (lambda w, d: b"A" + d[1:], CHANGED),
    "middle byte": (lambda w, d: d.replace(b"alpha: 1", b"alpha: 9"), CHANGED),
    "last byte": (lambda w, d: d.replace(b"beta: 2", b"beta: 3"), CHANGED),
    "base64 character": (lambda w, d: with_base64_character_changed(d), CHANGED),
    "line removed": (lambda w, d: d.replace(b"alpha: 1\n", b""), CHANGED),
    "block of another file": (lambda w, d: b"gamma: 3" + sign(w, "other.txt", "gamma: 4\n")[len("gamma: 4"):], CHANGED),
    "block not base64": (lambda w, d: with_base64_character_changed(d, b"*"), b"the signature block is not Base64"),
    "last lines of the block lost": (lambda w, d: b"\n".join(d.split(b"\n")[:-3]),
                                     b"the signature has 180 bytes but the key needs 256"),
    "second marker and text after the block": (lambda w, d: d + b"\n" + MARKER.encode() + b"\nmax_connections: 999999",
                                               TEXT_AFTER),
    "line after the block": (lambda w, d: d + b"\nmax_connections: 999999\n", TEXT_AFTER),
    "text after a blank line": (lambda w, d: d + b"\r\n\r\n# reviewed\r\n", TEXT_AFTER),
    "text on the last line": (lambda w, d: d + b" max: 1", TEXT_AFTER),
    "second marker alone": (lambda w, d: d + b"\n" + MARKER.encode(), TEXT_AFTER),
    "a line of the block not base64": (lambda w, d: d[:-10] + b"*" + d[-9:], TEXT_AFTER),
    "converted to CR LF": (lambda w, d: d.replace(b"\n", b"\r\n"),
                           b"the text has CR LF line ends and verifies with LF ones: was it converted on checkout?"),
}


@pytest.mark.parametrize("name", TAMPERING)
def test_a_changed_file_fails_with_a_reason(workspace, name):
    change, reason = TAMPERING[name]
    tampered(workspace, change)
    result = workspace.run("verify", "t.txt")
    assert (result.returncode, result.stdout, result.stderr) == (4, b"t.txt: BAD SIGNATURE (" + reason + b")\n", b"")


def test_white_space_after_the_block_is_no_change(workspace):
    tampered(workspace, lambda w, d: d + b"\n\n \t\r\n")
    result = workspace.run("verify", "t.txt")
    assert (result.returncode, result.stdout) == (0, ok_line(workspace, "t.txt"))


def test_sign_drops_text_after_the_block_when_it_signs_again(workspace):
    tampered(workspace, TAMPERING["second marker and text after the block"][0])
    result = workspace.run("sign", "-i", "--yes", "t.txt")
    assert result.returncode == 0, result.stderr
    assert b"999999" not in workspace.read("t.txt")
    assert workspace.run("verify", "t.txt").returncode == 0


def test_no_marker_is_not_signed(workspace):
    workspace.write("plain.txt", VALID)
    result = workspace.run("verify", "plain.txt")
    assert (result.returncode, result.stdout) == (4, b"plain.txt: NOT SIGNED (no '---SIGNATURE---' in the file)\n")


def test_wrong_key_fails_and_rotation_accepts_either(workspace, other_key):
    sign(workspace, "signed.txt")
    workspace.write("other.pem", public_pem(other_key.public_key()))
    result = workspace.run("verify", "-k", "other.pem", "signed.txt")
    assert (result.returncode, result.stdout) == (4, b"signed.txt: BAD SIGNATURE (" + CHANGED + b")\n")
    workspace.write("own.pem", public_pem(workspace.public_key))
    result = workspace.run("verify", "-k", "other.pem", "--public-key", "own.pem", "signed.txt")
    assert (result.returncode, result.stdout) == (0, ok_line(workspace, "signed.txt"))


def test_a_small_key_is_refused(workspace):
    sign(workspace, "signed.txt")
    small = rsa.generate_private_key(public_exponent=65537, key_size=1024)
    workspace.write("small.pem", public_pem(small.public_key()))
    result = workspace.run("verify", "-k", "small.pem", "signed.txt")
    assert (result.returncode, result.stdout) == (1, b"")
    assert result.stderr == b"Error: Failed to read public key: small.pem: a 1024-bit RSA key, outside 2048 to 4096 bits\n"


def test_mixed_results_give_a_line_each_in_order_and_the_most_serious_status(workspace):
    sign(workspace, "ok.txt")
    tampered(workspace, TAMPERING["middle byte"][0])
    workspace.write("plain.txt", VALID)
    (workspace.path / "dir").mkdir()
    result = workspace.run("verify", "t.txt", "missing.txt", "ok.txt", "dir", "plain.txt")
    assert result.returncode == 4
    assert result.stdout == (b"t.txt: BAD SIGNATURE (" + CHANGED + b")\n" + ok_line(workspace, "ok.txt") +
                             b"plain.txt: NOT SIGNED (no '---SIGNATURE---' in the file)\n")
    assert result.stderr == (b"Error: missing.txt: No such file or directory (os error 2)\n"
                             b"Error: dir: Is a directory (os error 21)\n")
    result = workspace.run("verify", "-q", "ok.txt", "missing.txt", "t.txt")
    assert (result.returncode, result.stdout) == (4, b"t.txt: BAD SIGNATURE (" + CHANGED + b")\n")
    result = workspace.run("verify", "-q", "ok.txt", "missing.txt")
    assert (result.returncode, result.stdout) == (1, b"")


def test_print_writes_exactly_the_signed_bytes(workspace):
    sign(workspace, "ok.txt", "\n  alpha: 1\r\nbeta: 2\n\n")
    result = workspace.run("verify", "--print", "ok.txt")
    assert (result.returncode, result.stdout, result.stderr) == (0, b"alpha: 1\r\nbeta: 2", ok_line(workspace, "ok.txt"))
    assert workspace.run("verify", "--print", "-q", "ok.txt").stderr == b""
    result = workspace.run("--debug", "verify", "--print", "ok.txt")  # log lines go to standard error
    assert (result.stdout, result.stderr.count(b" DEBUG [kestrov::utils] Trusting public key ")) == (b"alpha: 1\r\nbeta: 2", 1)
    tampered(workspace, TAMPERING["last byte"][0])
    result = workspace.run("verify", "--print", "t.txt")
    assert (result.returncode, result.stdout, result.stderr) == (4, b"", b"t.txt: BAD SIGNATURE (" + CHANGED + b")\n")


@pytest.mark.parametrize("public_keys, status", [
    (None, 0),                           # the public half of signing_key
    ("own.pem", 0),
    ("[other.pem, own.pem]", 0),
    ("[other.pem]", 4),                  # public_keys wins over signing_key
])
def test_keys_from_the_config(workspace, other_key, public_keys, status):
    sign(workspace, "signed.txt")
    workspace.write("own.pem", public_pem(workspace.public_key))
    workspace.write("other.pem", public_pem(other_key.public_key()))
    if public_keys:
        workspace.config.write_text(workspace.config.read_text() + f"public_keys: {public_keys}\n")
    assert workspace.run("verify", "signed.txt").returncode == status


def test_config_is_needed_only_without_keys(workspace, tmp_path_factory):
    sign(workspace, "signed.txt")
    workspace.write("own.pem", public_pem(workspace.public_key))
    elsewhere = tmp_path_factory.mktemp("no-config")
    (elsewhere / "signed.txt").write_bytes(workspace.read("signed.txt"))
    (elsewhere / "own.pem").write_bytes(workspace.read("own.pem"))
    result = workspace.run("verify", "-k", "own.pem", "signed.txt", cwd=str(elsewhere))
    assert (result.returncode, result.stdout) == (0, ok_line(workspace, "signed.txt"))
    for args in (["verify", "signed.txt"], ["-c", "none.yaml", "verify", "-k", "own.pem", "signed.txt"]):
        result = workspace.run(*args, cwd=str(elsewhere))
        assert (result.returncode, result.stderr) == (1, b"Error: Config file does not exist\n")


def test_signature_start_of_the_config_applies_with_keys_given(workspace):
    workspace.config.write_text(workspace.config.read_text() + "signature_start: '== SIG =='\n")
    sign(workspace, "signed.txt")
    workspace.write("own.pem", public_pem(workspace.public_key))
    workspace.write("plain.txt", VALID)
    result = workspace.run("verify", "-k", "own.pem", "signed.txt", "plain.txt")
    assert result.stdout == ok_line(workspace, "signed.txt") + b"plain.txt: NOT SIGNED (no '== SIG ==' in the file)\n"


def test_lines_are_coloured_when_asked(workspace):
    sign(workspace, "ok.txt")
    workspace.write("plain.txt", VALID)
    result = workspace.run("verify", "ok.txt", "plain.txt", env=clean_env(CLICOLOR_FORCE="1"))
    good, bad = result.stdout.splitlines()
    assert good.startswith(b"\x1b[32mok.txt: OK") and good.endswith(b"\x1b[0m")
    assert bad.startswith(b"\x1b[31mplain.txt: NOT SIGNED") and bad.endswith(b"\x1b[0m")
