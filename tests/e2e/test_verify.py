"""`kestrov verify`: which files it accepts, the line it gives each file, and its status. Every
signature here is made or judged by an independent implementation (python3-cryptography or the
openssl command) as well."""

import base64

import pytest
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import rsa

from conftest import MARKER, clean_env, fingerprint, openssl, signed_text, verify_signed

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


# Whatever the form, the words name the size that the rule judges: the modulus's own bits.
@pytest.mark.parametrize("bits, words", [
    (2040, b"a 2040-bit RSA key, outside 2048 to 4096 bits"),
    (2047, b"a 2047-bit RSA key, outside 2048 to 4096 bits"),
    (4097, b"a 4097-bit RSA key, outside 2048 to 4096 bits"),
    (8192, b"an 8192-bit RSA key, outside 2048 to 4096 bits"),
])
def test_a_key_outside_the_sizes_is_refused_in_words_that_agree(workspace, bits, words):
    # Only the size is judged before the key is refused: any odd number of that many bits serves.
    key = rsa.RSAPublicNumbers(65537, (1 << (bits - 1)) | 1).public_key()
    workspace.write("key.pem", public_pem(key))
    sign(workspace, "signed.txt")
    for args in (["verify", "-k", "key.pem", "signed.txt"], ["pubkey", "-k", "key.pem"]):
        result = workspace.run(*args)
        assert (result.returncode, result.stdout) == (1, b"")
        assert result.stderr == b"Error: Failed to read public key: key.pem: " + words + b"\n"


# Key distributions put a comment before the block; RFC 7468 lets text stand before and after
# it, and openssl and python3-cryptography read such a file.
@pytest.mark.parametrize("before, after", [
    (b"# limits signing key, rotated 2026\n", b""),
    (b"Subject: limits\nFingerprint: sha256:...\n\n", b"\n-- end of key --\n"),
    (b"", b"Retired: never\n"),
], ids=["comment-before", "text-before-and-after", "text-after"])
@pytest.mark.parametrize("form", ["spki-pem", "pkcs1-pem"])
def test_text_around_the_pem_block(workspace, signing_key, form, before, after):
    sign(workspace, "signed.txt")
    key_path, public_key = signing_key
    pem = key_forms_by_openssl(None, key_path)[form]
    workspace.write("key.pem", before + pem + after)
    openssl("pkey" if form == "spki-pem" else "rsa", "-noout", "-pubin" if form == "spki-pem" else "-RSAPublicKey_in",
            "-in", "key.pem", cwd=workspace.path)  # openssl reads it too
    result = workspace.run("verify", "-k", "key.pem", "signed.txt")
    assert (result.returncode, result.stdout, result.stderr) == (0, ok_line(workspace, "signed.txt"), b"")
    assert workspace.run("pubkey", "-k", "key.pem").stdout == public_pem(public_key)


def test_two_pem_blocks_are_refused_even_among_text(workspace, signing_key, other_key):
    own = public_pem(signing_key[1])
    workspace.write("keys.pem", b"# new\n" + own + b"# old\n" + public_pem(other_key.public_key()))
    result = workspace.run("pubkey", "-k", "keys.pem")
    assert (result.returncode, result.stdout) == (1, b"")
    assert result.stderr == (b"Error: Failed to read public key: keys.pem: not an RSA public key "
                             b"(SubjectPublicKeyInfo or PKCS#1, PEM or DER) nor a PKCS#8 DER private key\n")


# Signing refuses these keys (primes of 1500 bits; an exponent below 65537), but their public half
# is a good public key, judged as their SubjectPublicKeyInfo is.
@pytest.mark.parametrize("bits, exponent, rejection", [(3000, 65537, b"PrivateModulusLenNotMultipleOf512Bits"),
                                                        (2048, 3, b"TooSmall")])
def test_a_private_key_is_judged_by_its_public_half(workspace, bits, exponent, rejection):
    key = rsa.generate_private_key(public_exponent=exponent, key_size=bits)
    workspace.write("other.der", key.private_bytes(serialization.Encoding.DER, serialization.PrivateFormat.PKCS8,
                                                    serialization.NoEncryption()))
    workspace.write("signed.txt", signed_text(workspace.path / "other.der", "alpha: 1"))
    result = workspace.run("verify", "-k", "other.der", "signed.txt")
    expected = f"signed.txt: OK (key {fingerprint(key.public_key())})\n".encode()
    assert (result.returncode, result.stdout, result.stderr) == (0, expected, b"")
    result = workspace.run("pubkey", "-k", "other.der")
    assert (result.returncode, result.stdout) == (0, public_pem(key.public_key()))
    workspace.config.write_text(f"schema_validator: {workspace.path}/scripts/validator.py\nsigning_key: other.der\n")
    workspace.write("in.txt", VALID)
    result = workspace.run("sign", "in.txt")
    assert (result.returncode, result.stderr) == (1, b"Error: Failed to parse private key: " + rejection + b"\n")


def prime_near_two_to_the_1023():
    """A random prime of 1024 bits below 2^1023 * 1.4, so that two of them multiply to 2047 bits."""
    import secrets

    def probably_prime(n):
        d, s = n - 1, 0
        while d % 2 == 0:
            d, s = d // 2, s + 1
        for _ in range(32):
            x = pow(secrets.randbelow(n - 3) + 2, d, n)
            if x in (1, n - 1):
                continue
            for _ in range(s - 1):
                x = pow(x, 2, n)
                if x == n - 1:
                    break
            else:
                return False
        return True

    while True:
        candidate = (1 << 1023) | secrets.randbits(1020) | 1
        if probably_prime(candidate):
            return candidate


def test_a_2047_bit_signing_key_signs_but_its_public_half_is_refused(workspace):
    """Two 1024-bit primes may multiply to 2047 bits: signing counts the key's floor in whole bytes
    and takes it as it always has, while a public key is judged by its bits, as its words say."""
    p, q = prime_near_two_to_the_1023(), prime_near_two_to_the_1023()
    n, e = p * q, 65537
    assert n.bit_length() == 2047
    d = pow(e, -1, (p - 1) * (q - 1))
    key = rsa.RSAPrivateNumbers(p, q, d, d % (p - 1), d % (q - 1), pow(q, -1, p),
                                rsa.RSAPublicNumbers(e, n)).private_key()
    workspace.write("small.der", key.private_bytes(serialization.Encoding.DER, serialization.PrivateFormat.PKCS8,
                                                    serialization.NoEncryption()))
    workspace.config.write_text(f"schema_validator: {workspace.path}/scripts/validator.py\nsigning_key: small.der\n")
    workspace.write("in.txt", VALID)
    assert workspace.run("sign", "in.txt").returncode == 0
    verify_signed(workspace.read("limits"), key.public_key())
    result = workspace.run("verify", "limits")
    assert (result.returncode, result.stderr) == (
        1, b"Error: Failed to read public key: small.der: a 2047-bit RSA key, outside 2048 to 4096 bits\n")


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


# Verifying runs no validator: a configuration of keys alone serves verify and pubkey, while
# the commands that validate still require one.
@pytest.mark.parametrize("keys", ["public_keys: own.pem", "signing_key: {key}"], ids=["public_keys", "signing_key"])
def test_a_configuration_without_a_validator_serves_verify_and_pubkey(workspace, signing_key, keys):
    sign(workspace, "signed.txt")
    workspace.write("own.pem", public_pem(workspace.public_key))
    workspace.config.write_text(keys.format(key=signing_key[0]) + "\n")
    result = workspace.run("verify", "signed.txt")
    assert (result.returncode, result.stdout, result.stderr) == (0, ok_line(workspace, "signed.txt"), b"")
    if keys.startswith("signing_key"):
        result = workspace.run("pubkey")
        assert (result.returncode, result.stdout) == (0, public_pem(workspace.public_key))
    result = workspace.run("sign", "signed.txt")
    assert (result.returncode, result.stderr) == (1, b"Error: Failed to parse config file: missing field `schema_validator`\n")


def make_directory(path):
    path.mkdir()


def make_endless(path):
    path.symlink_to("/dev/zero")


# With keys given, the configuration only adds its marker: a default file that cannot be read is
# passed over, one that -c names is not, and one that was read must make sense.
@pytest.mark.parametrize("make, reason", [
    (make_directory, b"Failed to read config file: Is a directory (os error 21)"),
    (make_endless, b"Failed to read config file: File too large (os error 27)"),
], ids=["directory", "endless"])
def test_with_keys_given_an_unreadable_default_config_is_passed_over(workspace, make, reason):
    sign(workspace, "signed.txt")
    workspace.write("own.pem", public_pem(workspace.public_key))
    workspace.config.unlink()
    make(workspace.config)
    for args in (["verify", "-k", "own.pem", "signed.txt"], ["verify", "-k", "own.pem", "--print", "signed.txt"]):
        result = workspace.run(*args)
        assert (result.returncode, result.stderr.count(b"Error")) == (0, 0)
    assert workspace.run("pubkey", "-k", "own.pem").returncode == 0
    result = workspace.run("-c", "limits-config.yaml", "verify", "-k", "own.pem", "signed.txt")
    assert (result.returncode, result.stdout, result.stderr) == (1, b"", b"Error: " + reason + b"\n")
    result = workspace.run("verify", "signed.txt")
    assert (result.returncode, result.stderr) == (1, b"Error: " + reason + b"\n")


def test_with_keys_given_a_malformed_default_config_is_still_an_error(workspace):
    sign(workspace, "signed.txt")
    workspace.write("own.pem", public_pem(workspace.public_key))
    workspace.config.write_text("signature_start: [\n")
    result = workspace.run("verify", "-k", "own.pem", "signed.txt")
    assert (result.returncode, result.stdout) == (1, b"")
    assert result.stderr.startswith(b"Error: Failed to parse config file: ")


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
