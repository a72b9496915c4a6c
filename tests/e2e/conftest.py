"""Shared helpers for the end-to-end tests: they run the built binary as a user would."""

import io
import os
import subprocess
import sys
import time

import pytest

KESTROV = os.environ.get("KESTROV") or os.path.join(
    os.path.dirname(__file__), "..", "..", "build", "kestrov"
)
KESTROV = os.path.abspath(KESTROV)

# The interpreter that runs the tests; the fake validator and generator scripts need nothing
# beyond the standard library, so any python3 on PATH serves them too.
PYTHON = sys.executable


def clean_env(**extra):
    """The environment of a run: colour variables removed so the output is plain, then `extra`
    (a value of None removes that variable)."""
    env = {k: v for k, v in os.environ.items()
           if k not in ("NO_COLOR", "CLICOLOR", "CLICOLOR_FORCE", "VISUAL", "EDITOR")}
    for key, value in extra.items():
        if value is None:
            env.pop(key, None)
        else:
            env[key] = value
    return env


def run(args, cwd=None, env=None, input=None, timeout=60):
    """Runs kestrov with `args` (bytes or str each) and returns the completed process with
    stdout and stderr as bytes."""
    return subprocess.run(
        [KESTROV, *args],
        cwd=cwd,
        env=env if env is not None else clean_env(),
        input=input,
        stdin=None if input is not None else subprocess.DEVNULL,
        capture_output=True,
        timeout=timeout,
    )


@pytest.fixture
def kestrov():
    return run


@pytest.fixture(scope="session")
def strace():
    """The strace command, for faults no real disk makes on demand; skips where it is missing or
    where tracing is not permitted (a container without ptrace)."""
    import shutil

    if shutil.which("strace") is None:
        pytest.skip("strace is not installed")
    if subprocess.run(["strace", "-o", "/dev/null", "true"], capture_output=True).returncode != 0:
        pytest.skip("tracing a process is not permitted here")
    # A sanitized build's runtime makes file-system calls of its own, which a fault would hit, and
    # its leak check cannot run under a tracer: the plain build runs these tests.
    if "ASAN_OPTIONS" in os.environ:
        pytest.skip("a sanitized build cannot be traced for faults")
    return "strace"


# --- Workspaces for the sign and template flows -------------------------------------------

MARKER = "---SIGNATURE---"

# Accepts any content without the word "invalid"; otherwise complains on standard error.
FAKE_VALIDATOR = """import sys
if "invalid" in sys.argv[1]:
    sys.stderr.write("line 1: value is invalid\\n")
    sys.exit(1)
"""

FAKE_GENERATOR = 'print("alpha: 1\\nbeta: 2")\n'

# Editors for "Edit file": one that makes the text valid and saves, one that quits unsaved.
FIXING_EDITOR = """import sys
path = sys.argv[-1]
text = open(path).read()
open(path, "w").write(text.replace("invalid", "fixed"))
"""
UNSAVED_EDITOR = "pass\n"


@pytest.fixture(scope="session")
def signing_key(tmp_path_factory):
    """One 2048-bit RSA key per session: (path of its PKCS#8 DER file, public key)."""
    from cryptography.hazmat.primitives import serialization
    from cryptography.hazmat.primitives.asymmetric import rsa

    key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
    path = tmp_path_factory.mktemp("key") / "signing-key.der"
    path.write_bytes(key.private_bytes(serialization.Encoding.DER, serialization.PrivateFormat.PKCS8,
                                       serialization.NoEncryption()))
    return str(path), key.public_key()


def fingerprint(public_key):
    """The fingerprint that kestrov shows for a key, computed here on our own: "sha256:" and the
    SHA-256 of its SubjectPublicKeyInfo DER in hex."""
    import hashlib

    from cryptography.hazmat.primitives import serialization

    spki = public_key.public_bytes(serialization.Encoding.DER, serialization.PublicFormat.SubjectPublicKeyInfo)
    return "sha256:" + hashlib.sha256(spki).hexdigest()


def openssl(*args, input=None, cwd=None):
    """Runs the openssl command, which must succeed; returns its standard output."""
    return subprocess.run(["openssl", *args], input=input, cwd=cwd, capture_output=True, check=True).stdout


def verify_signed(data, public_key, marker=MARKER):
    """Checks the layout of a signed file and its signature; returns the content part."""
    import base64

    from cryptography.hazmat.primitives import hashes
    from cryptography.hazmat.primitives.asymmetric import padding

    text = data.decode("utf-8")
    content, _, block = text.partition(marker)
    assert content.endswith("\n\n" + " " * ((40 - len(marker)) // 2)), "separator and marker centring"
    content_part = content.rstrip(" ")[:-2]
    lines = block.split("\n")
    assert lines[0] == "" and all(len(line) == 40 for line in lines[1:-1]) and 0 < len(lines[-1]) <= 40
    public_key.verify(base64.b64decode("".join(lines)), content_part.encode("utf-8"),
                      padding.PKCS1v15(), hashes.SHA256())
    return content_part


def signed_text(key_path, content, marker=MARKER):
    """`content` signed here, with python3-cryptography and the key at `key_path`, and laid out as
    kestrov lays out a signed file."""
    import base64

    from cryptography.hazmat.primitives import hashes, serialization
    from cryptography.hazmat.primitives.asymmetric import padding

    with open(key_path, "rb") as key_file:
        key = serialization.load_der_private_key(key_file.read(), None)
    signature = base64.b64encode(key.sign(content.encode(), padding.PKCS1v15(), hashes.SHA256())).decode()
    lines = [signature[i:i + 40] for i in range(0, len(signature), 40)]
    return content + "\n\n" + " " * ((40 - len(marker)) // 2) + marker + "\n" + "\n".join(lines)


class Workspace:
    """A working directory with a fake validator, generator and editors and a configuration
    naming them and the session key by absolute path."""

    def __init__(self, path, key_path, public_key):
        self.path = path
        self.public_key = public_key
        (path / "scripts").mkdir()
        for name, text in [("validator.py", FAKE_VALIDATOR), ("generator.py", FAKE_GENERATOR),
                           ("fixing_editor.py", FIXING_EDITOR), ("unsaved_editor.py", UNSAVED_EDITOR)]:
            (path / "scripts" / name).write_text(text)
        self.config = path / "limits-config.yaml"
        self.config.write_text(f"schema_validator: {path}/scripts/validator.py\n"
                               f"template_generator: {path}/scripts/generator.py\n"
                               f"signing_key: {key_path}\n")

    def editor(self, name):
        """A VISUAL value that runs one of the fake editors."""
        return f"{PYTHON} {self.path}/scripts/{name}_editor.py"

    def write(self, name, data):
        (self.path / name).write_bytes(data.encode() if isinstance(data, str) else data)
        return str(self.path / name)

    def read(self, name):
        return (self.path / name).read_bytes()

    def files(self):
        """The names in the directory, apart from the scripts and the configuration."""
        return sorted(p.name for p in self.path.iterdir() if p.name not in ("scripts", "limits-config.yaml"))

    @staticmethod
    def quick_path(env):
        """`env` with the test interpreter's directory first on PATH, so the scripts start
        under it rather than through a slower python3 wrapper earlier on PATH."""
        env = dict(env if env is not None else clean_env())
        env["PATH"] = os.path.dirname(PYTHON) + os.pathsep + env.get("PATH", "")
        return env

    def run(self, *args, env=None, **kwargs):
        kwargs.setdefault("cwd", str(self.path))
        return run(list(args), env=self.quick_path(env), **kwargs)

    def spawn(self, *args, env=None, rows=24, shell=None):
        """kestrov in a pseudo-terminal, or `shell` (a sh -c script with $KESTROV) there."""
        import pexpect

        env = self.quick_path(env if env is not None else clean_env(NO_COLOR="1", TERM="xterm"))
        env["KESTROV"] = KESTROV
        if shell is not None:
            command, argv = "/bin/sh", ["-c", shell]
        else:
            command, argv = KESTROV, list(args)
        return pexpect.spawn(command, argv, cwd=str(self.path), env=env, dimensions=(rows, 80), timeout=10)


@pytest.fixture
def workspace(tmp_path, signing_key):
    return Workspace(tmp_path, *signing_key)


# --- Driving kestrov in a pseudo-terminal ---------------------------------------------------

UP, DOWN, LEFT, RIGHT, ESC, ENTER, TAB, BACK_TAB, CTRL_C = (
    "\x1b[A", "\x1b[B", "\x1b[D", "\x1b[C", "\x1b", "\r", "\t", "\x1b[Z", "\x03")

MENU = b"Choose an option:\r\n> Edit file\r\n  Exit"


def start(workspace, *args, **kwargs):
    """Workspace.spawn, with the whole transcript kept for finish()."""
    child = workspace.spawn(*args, **kwargs)
    child.logfile_read = io.BytesIO()
    return child


def press(child, *keys):
    for key in keys:
        child.send(key)
        # A lone Esc is told from the start of an arrow key by a short pause after it.
        time.sleep(0.15 if key == ESC else 0.03)


def finish(child):
    """Waits for the end; returns (exit status or None, signal or None, whole transcript)."""
    import pexpect

    child.expect(pexpect.EOF)
    child.close()
    return child.exitstatus, child.signalstatus, child.logfile_read.getvalue()


def shell_child(child):
    """The pid of the process that the shell running in `child` has started: kestrov."""
    with open(f"/proc/{child.pid}/task/{child.pid}/children") as children:
        return int(children.read().split()[0])


STTY = rb"([0-9a-f]+(?::[0-9a-f]+){20,})"


def run_wrapped(workspace, at_prompt, action, prefix="", command="sign in.txt"):
    """Runs `kestrov COMMAND` between two `stty -g` in the pty; `action(child, kestrov_pid)` ends
    it while `at_prompt` is shown. Returns (status, both stty lines, transcript)."""
    child = start(workspace, shell=f'{prefix}stty -g; "$KESTROV" {command}; echo "status=$?"; stty -g')
    child.expect(STTY)
    before = child.match.group(1)
    child.expect_exact(at_prompt)
    action(child, shell_child(child))
    child.expect(rb"status=(\d+)")
    status = int(child.match.group(1))
    child.expect(STTY)
    after = child.match.group(1)
    _, _, screen = finish(child)
    return status, before, after, screen
