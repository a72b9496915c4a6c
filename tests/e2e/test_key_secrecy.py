"""The signing key stays in its file: no run prints, logs or writes any of its secret bytes, raw,
in Base64 or in hex, whether signing, verifying with its public half, printing its public key
or making it succeeds, or the key is rejected."""

import base64
import os

import pytest
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import padding, rsa

from conftest import PYTHON, clean_env, run

MARKER = b"---SIGNATURE---"

# Accepts every content, and leaves behind what it was given (its arguments and environment),
# so that those are searched too.
VALIDATOR = """\
import os, sys
with open("validator-saw.txt", "a", encoding="utf-8", errors="surrogateescape") as f:
    f.write(repr(sys.argv) + "\\n" + repr(dict(os.environ)) + "\\n")
"""

GENERATOR = """\
import sys
sys.stdout.write("limit: 42\\nname: generated\\n")
"""


@pytest.fixture(scope="module")
def key():
    return rsa.generate_private_key(public_exponent=65537, key_size=2048)


def secret_byte_strings(key):
    """The whole key file and each private component, as the bytes they are stored as."""
    der = key.private_bytes(serialization.Encoding.DER, serialization.PrivateFormat.PKCS8,
                            serialization.NoEncryption())
    numbers = key.private_numbers()
    components = [numbers.d, numbers.p, numbers.q, numbers.dmp1, numbers.dmq1, numbers.iqmp]
    return [der] + [c.to_bytes((c.bit_length() + 7) // 8, "big") for c in components]


def forbidden_needles(key):
    """Byte strings that must appear nowhere: each secret raw, in hex (both cases), in Base64
    at each of the three alignments it can have inside a longer Base64 text, and the PEM body."""
    needles = []
    for secret in secret_byte_strings(key):
        needles += [secret, secret.hex().encode(), secret.hex().upper().encode()]
        for skip in range(3):
            encoded = base64.b64encode(secret[skip:])
            needles.append(encoded[4:-4])  # the characters that do not depend on neighbours
    pem = key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                            serialization.NoEncryption())
    needles += [line for line in pem.splitlines() if len(line) == 64]
    return needles


def assert_secret_absent(key, texts):
    needles = forbidden_needles(key)
    for where, text in texts.items():
        for needle in needles:
            assert needle not in text, f"key material found in {where}"


def everything_written(root, key_path):
    """Every file under `root` but the key file, by path."""
    found = {}
    for directory, _, names in os.walk(root):
        for name in names:
            path = os.path.join(directory, name)
            if path != key_path:
                with open(path, "rb") as f:
                    found[path] = f.read()
    return found


def workspace(tmp_path, key_bytes):
    (tmp_path / "tmp").mkdir()
    (tmp_path / "validate.py").write_text(VALIDATOR)
    (tmp_path / "generate.py").write_text(GENERATOR)
    key_path = tmp_path / "key.der"
    key_path.write_bytes(key_bytes)
    (tmp_path / "limits-config.yaml").write_text(
        "schema_validator: validate.py\ntemplate_generator: generate.py\nsigning_key: key.der\n")
    (tmp_path / "rates.txt").write_bytes(b"limit: 1\nname: secret-test\n\n")
    env = clean_env(TMPDIR=str(tmp_path / "tmp"), CLICOLOR_FORCE="1",
                    PATH=os.path.dirname(PYTHON) + os.pathsep + os.environ.get("PATH", ""))
    return str(key_path), env


def der(key):
    return secret_byte_strings(key)[0]


@pytest.mark.parametrize("args", [
    ["--debug", "sign", "rates.txt"],
    ["--debug", "sign", "-i", "rates.txt"],
    ["--debug", "template", "-s", "-o", "new.txt"],
], ids=["sign", "sign-inline", "template-sign"])
def test_signing_leaks_no_key_material(tmp_path, key, args):
    key_path, env = workspace(tmp_path, der(key))
    result = run(args, cwd=tmp_path, env=env)
    assert result.returncode == 0, result.stderr
    # The run really signed: the signature checks out with the public key.
    output = tmp_path / ("new.txt" if "template" in args else "rates.txt" if "-i" in args else "limits")
    content_part, block = output.read_bytes().split(b"\n\n" + b" " * 12 + MARKER + b"\n")
    key.public_key().verify(base64.b64decode(block.replace(b"\n", b"")), content_part,
                            padding.PKCS1v15(), hashes.SHA256())
    assert_secret_absent(key, {"stdout": result.stdout, "stderr": result.stderr,
                               **everything_written(tmp_path, key_path)})


@pytest.mark.parametrize("args", [
    ["--debug", "verify", "limits"],
    ["--debug", "verify", "--print", "limits"],
    ["--debug", "pubkey"],
    ["--debug", "pubkey", "--der", "-o", "public.der"],
    ["--debug", "pubkey", "-k", "key.der", "--fingerprint"],
], ids=["verify", "verify-print", "pubkey", "pubkey-der", "pubkey-fingerprint"])
def test_public_half_commands_leak_no_key_material(tmp_path, key, args):
    key_path, env = workspace(tmp_path, der(key))
    assert run(["sign", "rates.txt"], cwd=tmp_path, env=env).returncode == 0
    result = run(args, cwd=tmp_path, env=env)
    assert result.returncode == 0, result.stderr
    assert result.stdout or (tmp_path / "public.der").exists()
    assert_secret_absent(key, {"stdout": result.stdout, "stderr": result.stderr,
                               **everything_written(tmp_path, key_path)})


def test_keygen_leaks_none_of_the_new_key(tmp_path):
    _, env = workspace(tmp_path, b"")
    result = run(["--debug", "keygen", "-b", "2048", "--no-passphrase", "-o", "new.der"], cwd=tmp_path, env=env)
    assert result.returncode == 0, result.stderr
    new_path = str(tmp_path / "new.der")
    with open(new_path, "rb") as new_file:
        new_key = serialization.load_der_private_key(new_file.read(), None)
    assert_secret_absent(new_key, {"stdout": result.stdout, "stderr": result.stderr,
                                   **everything_written(tmp_path, new_path)})


def rejected_keys(key):
    whole = der(key)
    return {
        "truncated": whole[:-100],
        "trailing-bytes": whole + b"\x00\x01",
        "pem": key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                 serialization.NoEncryption()),
        "bare-rsa-key": key.private_bytes(serialization.Encoding.DER,
                                          serialization.PrivateFormat.TraditionalOpenSSL,
                                          serialization.NoEncryption()),
    }


@pytest.mark.parametrize("args, message", [
    (["--debug", "sign", "rates.txt"], b"Failed to parse private key: "),
    (["--debug", "verify", "rates.txt"], b"Failed to read public key: key.der: "),
    (["--debug", "pubkey"], b"Failed to read public key: key.der: "),
], ids=["sign", "verify", "pubkey"])
@pytest.mark.parametrize("kind", ["truncated", "trailing-bytes", "pem", "bare-rsa-key"])
def test_rejected_key_is_not_echoed(tmp_path, key, kind, args, message):
    key_path, env = workspace(tmp_path, rejected_keys(key)[kind])
    result = run(args, cwd=tmp_path, env=env)
    assert result.returncode == 1
    assert message in result.stderr
    assert not (tmp_path / "limits").exists()
    assert_secret_absent(key, {"stdout": result.stdout, "stderr": result.stderr,
                               **everything_written(tmp_path, key_path)})
