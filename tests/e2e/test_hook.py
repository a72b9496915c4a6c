"""The pre-commit hooks the repository declares. kestrov-check-changed is run by the real
pre-commit framework (Debian's package) on a throw-away git repository, through `git commit`,
with a local hook that mirrors the declared one; kestrov-check is run as pre-commit runs it."""

import os
import re
import shlex
import subprocess

import pytest
import yaml
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import rsa

from conftest import KESTROV, PYTHON, clean_env, fingerprint, signed_text

HOOKS = os.path.join(os.path.dirname(__file__), "..", "..", ".pre-commit-hooks.yaml")


def declared_hook(hook_id):
    with open(HOOKS, encoding="utf-8") as hooks:
        return next(hook for hook in yaml.safe_load(hooks) if hook["id"] == hook_id)


def test_the_hook_checks_the_limit_files_and_nothing_else(workspace, signing_key):
    hook = declared_hook("kestrov-check")
    assert (hook["language"], hook["entry"]) == ("system", "kestrov check --verify")
    assert hook.get("pass_filenames", True) and hook["require_serial"]

    (workspace.path / "limits" / "eu").mkdir(parents=True)
    workspace.write("limits/eu/edge.txt", signed_text(signing_key[0], "alpha: 1"))
    workspace.write("limits/tenant.txt", signed_text(signing_key[0], "beta: 2"))
    workspace.write("keys.pub", "-----BEGIN PUBLIC KEY-----\n")
    staged = sorted(["limits/eu/edge.txt", "limits/tenant.txt", "keys.pub", "limits-config.yaml",
                     "scripts/validator.py", "README.md"])
    files = [path for path in staged if re.search(hook.get("files", ""), path)]

    entry = shlex.split(hook["entry"])
    result = workspace.run(*entry[1:], *files)
    assert entry[0] == os.path.basename(KESTROV)
    key = fingerprint(workspace.public_key)
    assert (result.returncode, result.stderr) == (0, b"")
    assert result.stdout == f"limits/eu/edge.txt: OK (key {key})\nlimits/tenant.txt: OK (key {key})\n".encode()


# --- kestrov-check-changed under the real pre-commit ---------------------------------------

VALIDATOR = """import sys
if "invalid" in sys.argv[1]:
    sys.exit("value is invalid")
"""
# Rejects what the first validator accepted: every committed file has "limit".
STRICTER = """import sys
if "limit" in sys.argv[1]:
    sys.exit("'limit' is no longer allowed")
"""
CONFIG = """schema_validator: scripts/validator.py
public_keys: keys/signing.pub
limit_files:
  - limits/**/*.txt
  - services/*/limits/*.txt
"""
LIMITS = {
    "limits/edge.txt": "limit: 1",
    "limits/eu/west.txt": "limit: 2",
    "limits/with space.txt": "limit: 3",
    "services/api/limits/api.txt": "limit: 4",
}


def public_pem(public_key):
    return public_key.public_bytes(serialization.Encoding.PEM, serialization.PublicFormat.SubjectPublicKeyInfo)


class Repository:
    """A git repository of limit files with pre-commit installed and the hook configured as a local
    one: the declared hook with `kestrov` replaced by the binary under test."""

    def __init__(self, root, signing_key):
        self.root = root
        self.key_path = signing_key[0]
        home = root.parent / "home"
        home.mkdir()
        self.env = clean_env(HOME=str(home), PRE_COMMIT_HOME=str(root.parent / "pre-commit-cache"),
                             GIT_CONFIG_NOSYSTEM="1", GIT_AUTHOR_NAME="t", GIT_AUTHOR_EMAIL="t@example.invalid",
                             GIT_COMMITTER_NAME="t", GIT_COMMITTER_EMAIL="t@example.invalid",
                             PATH=os.path.dirname(PYTHON) + os.pathsep + os.environ["PATH"])
        root.mkdir()
        self.git("init", "-q", "-b", "main")
        hook = dict(declared_hook("kestrov-check-changed"))
        assert shlex.split(hook["entry"])[0] == "kestrov" and hook["language"] == "system"
        assert hook["pass_filenames"] and not hook["always_run"] and "files" not in hook
        hook["entry"] = shlex.quote(KESTROV) + hook["entry"][len("kestrov"):]
        self.write(".pre-commit-config.yaml", yaml.safe_dump({"repos": [{"repo": "local", "hooks": [hook]}]}))
        self.write("limits-config.yaml", CONFIG)
        self.write("scripts/validator.py", VALIDATOR)
        self.write("keys/signing.pub", public_pem(signing_key[1]))
        self.write("limits/README.md", "# Our limits\n")
        self.write("limits/.gitkeep", "")
        for name, text in LIMITS.items():
            self.sign(name, text)
        self.run("pre-commit", "install")

    def run(self, *args):
        return subprocess.run(args, cwd=self.root, env=self.env, stdin=subprocess.DEVNULL,
                              capture_output=True, text=True, timeout=120)

    def git(self, *args):
        result = self.run("git", *args)
        assert result.returncode == 0, result.stdout + result.stderr
        return result

    def write(self, name, text):
        path = self.root / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(text if isinstance(text, bytes) else text.encode())

    def sign(self, name, text):
        self.write(name, signed_text(self.key_path, text))

    def commit(self):
        """Stages everything and commits: (whether it committed, what pre-commit printed)."""
        self.git("add", "-A")
        result = self.run("git", "commit", "-q", "-m", "change")
        return result.returncode == 0, result.stdout + result.stderr


@pytest.fixture
def repository(tmp_path, signing_key):
    repository = Repository(tmp_path / "repo", signing_key)
    committed, output = repository.commit()
    assert committed, output
    return repository


def bad_signature(name):
    return f"{name}: BAD SIGNATURE (the text changed after signing, or it was signed by a key not given)"


def test_a_good_commit_passes(repository):
    repository.sign("limits/eu/new.txt", "limit: 5")
    committed, output = repository.commit()
    assert committed, output
    assert re.search(r"kestrov check\.+Passed", output), output


@pytest.mark.parametrize("name", ["limits/edge.txt", "services/api/limits/api.txt", "limits/with space.txt"],
                         ids=["root", "nested", "spaces"])
def test_a_tampered_file_is_refused(repository, name):
    path = repository.root / name
    path.write_text(path.read_text().replace("limit:", "limit: 9"))
    committed, output = repository.commit()
    assert not committed
    assert bad_signature(name) in output
    # Only the file that changed is judged.
    assert sum(output.count(other + ":") for other in LIMITS if other != name) == 0


def test_an_unsigned_file_is_refused(repository):
    repository.write("services/api/limits/new.txt", "limit: 6\n")
    committed, output = repository.commit()
    assert not committed
    assert "services/api/limits/new.txt: NOT SIGNED (no '---SIGNATURE---' in the file)" in output


def test_a_new_public_key_checks_every_committed_file(repository):
    other = rsa.generate_private_key(public_exponent=65537, key_size=2048)
    repository.write("keys/signing.pub", public_pem(other.public_key()))
    committed, output = repository.commit()
    assert not committed
    for name in LIMITS:
        assert bad_signature(name) in output


def test_a_stricter_validator_checks_every_committed_file(repository):
    repository.write("scripts/validator.py", STRICTER)
    committed, output = repository.commit()
    assert not committed
    for name in LIMITS:
        assert f"{name}: REJECTED\n  'limit' is no longer allowed" in output


def test_files_beside_the_limit_files_are_never_judged(repository):
    repository.write("limits/README.md", "# Our limits, explained\n")
    repository.write("limits/notes.md", "not signed, not a limit file\n")
    repository.write("docs/limits.txt", "not signed either\n")
    committed, output = repository.commit()
    assert committed, output
    assert re.search(r"kestrov check\.+Passed", output), output
    assert "NOT SIGNED" not in output and "REJECTED" not in output


def test_a_removed_limit_file_has_nothing_to_check(repository):
    """A list of changed paths from `git diff --name-only` names the files the change removed too:
    they are left out, and the others are checked."""
    (repository.root / "limits/edge.txt").unlink()
    tampered = repository.root / "limits/eu/west.txt"
    tampered.write_text(tampered.read_text().replace("limit:", "limit: 9"))
    changed = repository.git("diff", "--name-only").stdout.split()
    assert changed == ["limits/edge.txt", "limits/eu/west.txt"]
    result = repository.run(KESTROV, "check", "--verify", "--changed", *changed)
    assert (result.returncode, result.stdout, result.stderr) == (4, bad_signature("limits/eu/west.txt") + "\n", "")
    result = repository.run(KESTROV, "check", "--verify", "--changed", "limits/edge.txt")
    assert (result.returncode, result.stdout, result.stderr) == (0, "", "")
