"""No output replaces a key: every writer refuses a destination that is the configured signing
key, a configured public key or a key named on the command line, under any of its names."""

import os
import shutil

import pytest

from conftest import openssl


@pytest.fixture
def keyed(workspace, signing_key):
    """The workspace with its own copy of the session key, its public key trusted, a key given only
    on the command line, a limit file, and second names for the keys."""
    shutil.copy(signing_key[0], workspace.path / "signing-key.der")
    shutil.copy(signing_key[0], workspace.path / "other.der")
    workspace.write("key.pub", openssl("pkey", "-inform", "DER", "-in", signing_key[0], "-pubout"))
    workspace.config.write_text(f"schema_validator: {workspace.path}/scripts/validator.py\n"
                                f"template_generator: {workspace.path}/scripts/generator.py\n"
                                f"signing_key: {workspace.path}/signing-key.der\n"
                                f"public_keys: [{workspace.path}/key.pub]\n")
    workspace.write("in.txt", "alpha: 1\n")
    os.symlink("signing-key.der", workspace.path / "link.der")
    os.link(workspace.path / "key.pub", workspace.path / "hard.pub")
    os.symlink("signing-key.der", workspace.path / "pair.pub")  # keygen -o pair writes it
    return workspace


KEYS = ["signing-key.der", "other.der", "key.pub"]


@pytest.mark.parametrize("args, named", [
    (["sign", "--no-input", "--yes", "-o", "signing-key.der", "in.txt"], "signing-key.der"),
    (["sign", "--no-input", "--yes", "-o", "link.der", "in.txt"], "link.der"),
    (["sign", "--no-input", "--yes", "-o", "hard.pub", "in.txt"], "hard.pub"),
    (["sign", "--no-input", "-i", "key.pub"], "key.pub"),
    (["template", "--no-input", "--yes", "-o", "./signing-key.der"], "./signing-key.der"),
    (["pubkey", "-f", "-o", "link.der"], "link.der"),
    (["pubkey", "-f", "-o", "key.pub"], "key.pub"),
    (["pubkey", "-k", "other.der", "-f", "-o", "other.der"], "other.der"),
    (["keygen", "-b", "2048", "--no-passphrase", "-f", "-o", "hard.pub"], "hard.pub"),
    (["keygen", "-b", "2048", "--no-passphrase", "-f", "-o", "pair"], "pair.pub"),
])
def test_every_writer_refuses_to_write_over_a_key(keyed, args, named):
    before = {name: keyed.read(name) for name in KEYS}
    names = keyed.files()
    result = keyed.run(*args)
    assert (result.returncode, result.stderr.decode()) == (1, f"Error: Refusing to write over the key {named}\n")
    assert {name: keyed.read(name) for name in KEYS} == before
    assert keyed.files() == names


def test_keygen_still_replaces_the_configured_signing_key(keyed):
    (keyed.path / "pair.pub").unlink()
    result = keyed.run("keygen", "-b", "2048", "--no-passphrase", "-f")
    assert result.returncode == 0
    assert keyed.read("signing-key.der") != keyed.read("other.der")


def test_pubkey_replaces_an_existing_file_only_with_force(keyed):
    keyed.write("out.pem", "old")
    result = keyed.run("pubkey", "-o", "out.pem")
    assert (result.returncode, result.stderr) == (
        1, b"Error: Failed to write public key: out.pem exists already; --force replaces it\n")
    assert keyed.read("out.pem") == b"old"
    assert keyed.run("pubkey", "--force", "-o", "out.pem").returncode == 0
    assert keyed.read("out.pem") == keyed.read("key.pub")
