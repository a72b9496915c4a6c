"""The manual page: well-formed for mandoc, set by groff as man sets it, and in step with the options
the tool accepts."""

import os
import re
import subprocess

import pytest

from conftest import KESTROV, clean_env, run

MANUAL = os.path.join(os.path.dirname(__file__), "..", "..", "doc", "kestrov.1")


@pytest.mark.parametrize("width", [60, 70, 78, 80, 100, 120])
def test_manual_never_hyphenates_the_program_name(width):
    """groff hyphenates long words at the end of a line, as man shows the page at any terminal
    width; "ke-strov" would be copied as printed."""
    result = subprocess.run(["groff", "-man", "-Tutf8", "-P-cbou", f"-rLL={width}n", MANUAL],
                            capture_output=True, text=True, check=True)
    breaks = [m.group(0) for m in re.finditer(r"(\S*)\u2010\n\s*(\S*)", result.stdout)
              if "kestrov" in m.group(1) + m.group(2) and "kestrov" not in m.group(1)]
    assert breaks == []


def test_manual_passes_mandoc_lint():
    result = subprocess.run(["mandoc", "-Tlint", "-Wwarning", MANUAL], capture_output=True, text=True)
    assert (result.returncode, result.stdout + result.stderr) == (0, "")


@pytest.mark.parametrize("command", [[], ["sign"], ["template"], ["verify"], ["keygen"], ["pubkey"], ["passphrase"],
                                     ["keys"], ["check"]],
                         ids=["kestrov", "sign", "template", "verify", "keygen", "pubkey", "passphrase", "keys",
                              "check"])
def test_manual_names_every_option_of_the_help(tmp_path, command):
    with open(MANUAL, encoding="utf-8") as source:
        manual = source.read().replace("\\-", "-")
    help_text = run([*command, "--help"], cwd=tmp_path).stdout.decode()
    options = set(re.findall(r"(?<![\w-])--?[a-zA-Z][\w-]*", help_text))
    assert options, help_text
    assert sorted(o for o in options if o not in manual) == []


def manual_example(start):
    """The example line of the manual that begins with `start`, as a shell is given it."""
    with open(MANUAL, encoding="utf-8") as source:
        lines = source.read().replace("\\-", "-").splitlines()
    return next(line for line in lines if line.startswith(start))


def test_rotation_example_checks_the_limit_files_alone(workspace):
    """Run where the manual's examples stand: the configuration beside keys/ and limits/, whose
    files the example signs in place."""
    from cryptography.hazmat.primitives import serialization
    from cryptography.hazmat.primitives.asymmetric import rsa

    pem = serialization.Encoding.PEM, serialization.PublicFormat.SubjectPublicKeyInfo
    (workspace.path / "keys").mkdir()
    workspace.write("keys/limits.der.pub", workspace.public_key.public_bytes(*pem))
    old = rsa.generate_private_key(public_exponent=65537, key_size=2048).public_key()
    workspace.write("keys/old.pub", old.public_bytes(*pem))
    (workspace.path / "limits").mkdir()
    workspace.write("limits/rates.yaml", "rate: 1\n")
    assert workspace.run("sign", "--yes", "-i", "limits/rates.yaml").returncode == 0
    example = manual_example("kestrov verify ")
    result = subprocess.run(["/bin/sh", "-c", example.replace("kestrov", KESTROV, 1)], cwd=workspace.path,
                            env=clean_env(), capture_output=True, timeout=60)
    assert (result.returncode, result.stderr) == (0, b""), result.stdout
    assert result.stdout.startswith(b"limits/rates.yaml: OK")
