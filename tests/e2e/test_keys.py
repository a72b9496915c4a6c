"""`kestrov keygen` and `kestrov pubkey`: where keys go, with which modes, never over an existing
file, and public keys exactly as the openssl command writes them."""

import base64
import hashlib
import os
import re
import stat
import subprocess

import pexpect
import pytest

from conftest import KESTROV, clean_env, openssl, run


def keygen(cwd, *args, umask=0o022, **env):
    """Runs `kestrov keygen` under `umask`, with `env` added to the environment."""
    return subprocess.run([KESTROV, *args], cwd=cwd, env=clean_env(**env), stdin=subprocess.DEVNULL,
                          capture_output=True, timeout=120, preexec_fn=lambda: os.umask(umask))


def openssl_fingerprint(public_key_path):
    """The README's pipeline: openssl pkey -pubin -in KEY.pub -outform DER | sha256sum."""
    return "sha256:" + hashlib.sha256(openssl("pkey", "-pubin", "-in", public_key_path, "-outform", "DER")).hexdigest()


def mode(path):
    return stat.S_IMODE(os.stat(path).st_mode)


def test_keygen_writes_a_private_key_for_the_owner_only_and_its_public_key(tmp_path):
    result = keygen(tmp_path, "keygen", umask=0, KESTROV_PASSPHRASE="pass phrase")
    assert (result.returncode, result.stderr) == (0, b"")
    private, public = tmp_path / "signing-key.der", tmp_path / "signing-key.der.pub"
    assert result.stdout.decode() == ("Private key: signing-key.der\nPublic key: signing-key.der.pub\n"
                                      f"Size: 3072 bits\nFingerprint: {openssl_fingerprint(public)}\n"
                                      "Protection: passphrase (PBKDF2-HMAC-SHA256, 600000 iterations, AES-256-CBC)\n")
    assert (mode(private), mode(public)) == (0o600, 0o666)
    assert openssl("pkey", "-inform", "DER", "-in", private, "-passin", "pass:pass phrase", "-pubout") == \
        public.read_bytes()
    # PBES2 as stated: PBKDF2 over HMAC-SHA256 with a 16-byte salt and 600,000 iterations, AES-256-CBC.
    parsed = openssl("asn1parse", "-inform", "DER", "-in", private).decode()
    assert re.findall(r"OBJECT\s+:(\S+)", parsed) == ["PBES2", "PBKDF2", "hmacWithSHA256", "aes-256-cbc"]
    assert re.search(r"INTEGER\s+:0927C0\n", parsed)  # 600000
    assert len(re.findall(r"l=\s*16 prim: OCTET STRING", parsed)) == 2  # the salt and the IV


def test_keygen_no_passphrase_writes_the_plain_key_as_before(tmp_path):
    result = keygen(tmp_path, "keygen", "-b", "2048", "--no-passphrase", KESTROV_PASSPHRASE="unused")
    assert result.returncode == 0, result.stderr
    assert b"Protection" not in result.stdout
    private = tmp_path / "signing-key.der"
    assert openssl("pkey", "-inform", "DER", "-in", private, "-pubout") == (tmp_path / "signing-key.der.pub").read_bytes()
    assert openssl("pkcs8", "-topk8", "-nocrypt", "-inform", "DER", "-in", private, "-outform", "DER") == \
        private.read_bytes()


def test_the_new_key_signs_and_openssl_verifies_with_the_public_key(workspace):
    workspace.config.write_text(workspace.config.read_text().replace("signing_key:", "old_key:") +
                                "signing_key: keys/new.der\n")
    (workspace.path / "keys").mkdir()
    # Encrypted, as keygen writes by default: sign opens it with the passphrase, and verify takes
    # the public key beside it.
    env = clean_env(KESTROV_PASSPHRASE="new key")
    result = workspace.run("keygen", "-b", "2048", env=env)
    assert (result.returncode, result.stdout.splitlines()[:3]) == (
        0, [b"Private key: keys/new.der", b"Public key: keys/new.der.pub", b"Size: 2048 bits"])
    workspace.write("in.txt", "alpha: 1\n")
    assert workspace.run("sign", "-o", "signed.txt", "in.txt", env=env).returncode == 0
    content, _, block = workspace.read("signed.txt").partition(b"\n\n")
    workspace.write("signature", base64.b64decode(block.split(b"\n", 1)[1].replace(b"\n", b"")))
    openssl("dgst", "-sha256", "-verify", "keys/new.der.pub", "-signature", "signature", input=content,
            cwd=workspace.path)
    assert workspace.run("verify", "signed.txt").returncode == 0


@pytest.mark.parametrize("args, config, written", [
    (["-o", "mine.der"], "signing_key: configured.der\n", "mine.der"),
    ([], "signing_key: configured.der\n", "configured.der"),
    ([], "", "signing-key.der"),
    ([], None, "signing-key.der"),
], ids=["output", "config", "config-without-key", "no-config"])
def test_where_the_key_goes(tmp_path, args, config, written):
    if config is not None:
        (tmp_path / "limits-config.yaml").write_text("schema_validator: v.py\n" + config)
    result = keygen(tmp_path, "keygen", "-b", "2048", "--no-passphrase", *args)
    assert result.returncode == 0, result.stderr
    assert sorted(p.name for p in tmp_path.iterdir() if p.suffix != ".yaml") == [written, written + ".pub"]


@pytest.mark.parametrize("existing", ["signing-key.der", "signing-key.der.pub"])
def test_keygen_never_replaces_a_file_and_force_replaces_both(tmp_path, existing):
    (tmp_path / existing).write_bytes(b"precious")
    result = keygen(tmp_path, "keygen", "-b", "2048", "--no-passphrase")
    assert (result.returncode, result.stdout) == (1, b"")
    assert result.stderr == f"Error: Failed to write key file: {existing} exists already; --force replaces it\n".encode()
    assert [p.name for p in tmp_path.iterdir()] == [existing]
    assert (tmp_path / existing).read_bytes() == b"precious"

    assert keygen(tmp_path, "keygen", "-b", "2048", "--force", "--no-passphrase").returncode == 0
    first = (tmp_path / "signing-key.der.pub").read_bytes()
    assert keygen(tmp_path, "keygen", "-b", "2048", "-f", KESTROV_PASSPHRASE="x").returncode == 0
    assert (tmp_path / "signing-key.der.pub").read_bytes() != first
    assert sorted(p.name for p in tmp_path.iterdir()) == ["signing-key.der", "signing-key.der.pub"]
    assert mode(tmp_path / "signing-key.der") == 0o600


def test_keygen_under_a_umask_that_takes_everything_still_makes_a_usable_private_key(tmp_path):
    result = keygen(tmp_path, "keygen", "-b", "2048", "--no-passphrase", umask=0o777)
    assert (result.returncode, result.stderr) == (0, b"")
    assert (mode(tmp_path / "signing-key.der"), mode(tmp_path / "signing-key.der.pub")) == (0o600, 0o000)


# Both names are looked at before either file is placed: a directory where the public key goes
# leaves the old private key as it was, even with --force.
@pytest.mark.parametrize("force", [[], ["--force"]], ids=["plain", "force"])
def test_a_public_key_name_that_cannot_be_taken_leaves_the_old_private_key(tmp_path, force):
    (tmp_path / "signing-key.der").write_bytes(b"old private key")
    (tmp_path / "signing-key.der.pub").mkdir()
    result = keygen(tmp_path, "keygen", "-b", "2048", "--no-passphrase", *force)
    assert (result.returncode, result.stdout) == (1, b"")
    assert result.stderr == (b"Error: Failed to write key file: signing-key.der.pub: Is a directory (os error 21)\n"
                             if force else b"Error: Failed to write key file: signing-key.der exists already; "
                                           b"--force replaces it\n")
    assert (tmp_path / "signing-key.der").read_bytes() == b"old private key"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["signing-key.der", "signing-key.der.pub"]


def test_keygen_on_a_terminal_says_it_may_take_a_while(tmp_path):
    child = pexpect.spawn(KESTROV, ["keygen", "-b", "2048", "--no-passphrase"], cwd=str(tmp_path), env=clean_env(),
                          timeout=120)
    child.expect_exact("Generating a 2048-bit RSA key; this may take a few seconds...")
    child.expect(pexpect.EOF)
    child.close()
    assert child.exitstatus == 0


@pytest.fixture
def key_files(workspace, signing_key):
    """The session key as openssl writes each of its public forms, beside the DER private key."""
    private = signing_key[0]
    return {
        "private": private,
        "pem": openssl("pkey", "-inform", "DER", "-in", private, "-pubout"),
        "der": openssl("pkey", "-inform", "DER", "-in", private, "-pubout", "-outform", "DER"),
    }


@pytest.mark.parametrize("source", ["--key private", "--key public", "config"])
def test_pubkey_writes_what_openssl_pkey_pubout_writes(workspace, key_files, source):
    workspace.write("key.pub", key_files["pem"])
    args = {"--key private": ["-k", key_files["private"]], "--key public": ["--key", "key.pub"], "config": []}[source]
    result = workspace.run("pubkey", *args)
    assert (result.returncode, result.stdout, result.stderr) == (0, key_files["pem"], b"")
    assert workspace.run("pubkey", *args, "--der", "-o", "out.der").returncode == 0
    assert workspace.read("out.der") == key_files["der"]
    result = workspace.run("pubkey", *args, "--fingerprint")
    assert result.stdout == (openssl_fingerprint(workspace.path / "key.pub") + "\n").encode()


def test_pubkey_dash_output_is_standard_output(workspace, key_files):
    result = workspace.run("pubkey", "-k", key_files["private"], "-o", "-")
    assert (result.returncode, result.stdout, result.stderr) == (0, key_files["pem"], b"")
    assert not (workspace.path / "-").exists()


def test_pubkey_der_is_refused_to_a_terminal(workspace):
    child = workspace.spawn("pubkey", "--der")
    child.expect_exact("Error: Not writing DER to a terminal: it is binary; use --output FILE")
    child.expect(pexpect.EOF)
    child.close()
    assert child.exitstatus == 1


def test_pubkey_needs_a_key(workspace):
    workspace.config.write_text(f"schema_validator: {workspace.path}/scripts/validator.py\n")
    result = workspace.run("pubkey")
    assert (result.returncode, result.stderr) == (1, b"Error: No signing key configured ('signing_key'); pass --key KEY\n")
    result = run(["pubkey", "-k", "missing.pem"], cwd=workspace.path)
    assert result.stderr == b"Error: Failed to read public key: missing.pem: No such file or directory (os error 2)\n"
