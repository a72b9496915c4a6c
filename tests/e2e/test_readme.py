"""The README's own recipes work: `make demo` runs kestrov keygen, the fingerprint pipeline, the
openssl key recipe and the openssl check exactly as the README shows them (it reads them from the
README), so running the demo tests them; and the check with python3 and openssl alone agrees with
`kestrov verify` on every file whose text the tool trims."""

import base64
import os
import re
import subprocess

import pytest
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import padding

from conftest import KESTROV, MARKER, clean_env, run

ROOT = os.path.join(os.path.dirname(__file__), "..", "..")


def readme_block(name):
    """The indented code block after the line "<!-- demo: NAME -->" of the README, unindented, as
    examples/demo.sh reads it."""
    with open(os.path.join(ROOT, "README.md"), encoding="utf-8") as readme:
        after = readme.read().split(f"\n<!-- demo: {name} -->\n", 1)[1]
    lines = []
    for line in after.splitlines():
        if line.startswith("    "):
            lines.append(line[4:])
        elif line or lines:
            if line:
                break
            lines.append(line)
    return "\n".join(lines).strip("\n")


def test_the_demo_runs_the_readme_recipes():
    result = subprocess.run([os.path.join(ROOT, "examples", "demo.sh")], env=clean_env(KESTROV=KESTROV),
                            stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=300)
    assert result.returncode == 0, result.stdout + result.stderr
    assert "\n".join("  $ " + line for line in readme_block("verify").splitlines()) in result.stdout
    assert result.stdout.count("\nVerified OK\n") == 2
    # Both ways to make a key keep it to its owner.
    assert len(re.findall(r"\nsigning-key\.der: \d+ bytes, mode 600\n", result.stdout)) == 2
    # The fingerprint keygen prints is the README pipeline's, and verify names the key by it.
    fingerprint = re.search(r"\nFingerprint: sha256:([0-9a-f]{64})\n", result.stdout).group(1)
    assert f"\n{fingerprint}  -\n" in result.stdout
    assert f"\ntenant-limits: OK (key sha256:{fingerprint})\nlimits: OK (key sha256:{fingerprint})\n" in result.stdout
    assert "\nchanged-limits: BAD SIGNATURE (" in result.stdout
    # Re-signed in place without a question, and checked with the others by kestrov check.
    assert "Signature found in file. Do you want to replace it? yes\n" in result.stderr
    assert (f"\ntenant-limits: OK (key sha256:{fingerprint})\nlimits: OK (key sha256:{fingerprint})\n"
            "changed-limits: BAD SIGNATURE (") in result.stdout.split("kestrov check --verify", 1)[1]
    # The rejected file's complaint comes before the error, without a terminal.
    assert "File is invalid\nline 1: expected 'name: number'" in result.stderr


def signature_lines(key_path, signed, line_end):
    """A signature over `signed` made here with python3-cryptography, in Base64 lines of 40."""
    with open(key_path, "rb") as key_file:
        key = serialization.load_der_private_key(key_file.read(), None)
    text = base64.b64encode(key.sign(signed.encode(), padding.PKCS1v15(), hashes.SHA256())).decode()
    return line_end.join(text[i:i + 40] for i in range(0, len(text), 40))


# The text before the marker as the file holds it, the bytes the signature was made over, and
# whether that is the file's content part (so that it is authentic).
@pytest.mark.parametrize("before,signed,line_end,authentic", [
    ("max: 1\n\n            ", "max: 1", "\n", True),
    ("max: 1 \t \n\n", "max: 1", "\n", True),
    ("\u2003max: 1\n\n", "max: 1", "\n", True),
    ("max: 1\u00a0\n\n", "max: 1", "\n", True),
    ("\u3000\x85\v\f\u1680max: 1\u2028\u2029\u202f\u205f\u200a\n\n", "max: 1", "\n", True),
    ("a: 1\r\nb: 2\r\n\r\n", "a: 1\r\nb: 2", "\r\n", True),
    ("max: 1\nnote: the block follows ", "max: 1\nnote: the block follows", "\n", True),
    # Not white space: kept at the ends, so they are signed.
    ("max: 1\u200b\n\n", "max: 1\u200b", "\n", True),
    ("\x1cmax: 1\n\n", "\x1cmax: 1", "\n", True),
    # Signed over bytes other than the content part: no way may call it authentic.
    ("max: 1 \n\n", "max: 1 ", "\n", False),
    ("a: 1\r\nb: 2\r\n\r\n", "a: 1\nb: 2", "\r\n", False),
], ids=["as written", "spaces and a tab before the block", "U+2003 at the start", "NBSP at the end",
        "other white space at both ends", "CR LF", "marker inside a line", "zero width space",
        "file separator", "signed with a space", "CR LF after signing"])
def test_the_readme_check_agrees_with_verify(tmp_path, signing_key, before, signed, line_end, authentic, after=""):
    key_path, public_key = signing_key
    (tmp_path / "signing-key.der.pub").write_bytes(public_key.public_bytes(
        serialization.Encoding.PEM, serialization.PublicFormat.SubjectPublicKeyInfo))
    (tmp_path / "limits").write_bytes(
        (before + MARKER + line_end + signature_lines(key_path, signed, line_end) + after).encode())

    verify = run(["verify", "-k", "signing-key.der.pub", "limits"], cwd=tmp_path)
    printed = run(["verify", "--print", "-k", "signing-key.der.pub", "limits"], cwd=tmp_path).stdout
    recipe = subprocess.run(["bash", "-c", readme_block("verify")], cwd=tmp_path, env=clean_env(),
                            stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60)

    assert (verify.returncode == 0) == authentic, verify.stdout
    assert (recipe.returncode == 0 and recipe.stdout == "Verified OK\n") == authentic, recipe.stdout + recipe.stderr
    if authentic:
        assert (tmp_path / "content").read_bytes() == printed == signed.encode()


# Only white space may follow the signature block, for the README's check as for verify.
@pytest.mark.parametrize("after,authentic", [
    ("\n\n \t\r\n", True),
    ("\n" + MARKER + "\nmax: 999999", False),
    ("\n\nmax: 999999\n", False),
], ids=["white space", "second marker and text", "text after a blank line"])
def test_the_readme_check_agrees_with_verify_after_the_block(tmp_path, signing_key, after, authentic):
    test_the_readme_check_agrees_with_verify(tmp_path, signing_key, "max: 1\n\n", "max: 1", "\n", authentic, after)
