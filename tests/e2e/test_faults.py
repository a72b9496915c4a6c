"""A failing disk never leaves a mix. Each file-system call of a run is made to fail in turn (strace
injects EIO into its Nth call, for every N the run makes after start-up), and every run must end
with the old files whole or the new ones correct (signature or key pair checked here), with a
non-zero status unless the new ones are in place, and with no temporary file left behind."""

import os
import re
import subprocess

import pytest
from cryptography.hazmat.primitives import serialization

from conftest import KESTROV, clean_env, verify_signed

VALID = "alpha: 1\nbeta: 2\n"

# The calls that write, place or look at files. read is left out: what is read is checked before
# anything is written. close too: Linux releases the descriptor even when close reports an error,
# while an injected fault skips the call, which would keep a pipe's end open for ever, a fault no
# disk can make.
CALLS = ["openat", "write", "fsync", "fdatasync", "rename", "renameat2", "link", "linkat", "unlink",
         "unlinkat", "ftruncate", "fallocate", "newfstatat", "fstat", "statx", "fchmod", "fchown"]

# kestrov's first own call: turning core files off. Calls before it belong to the loader and the
# C library's start-up, which no fault of ours can reach in a useful way.
START = "prlimit64"


def calls_after_start(args, cwd, env, strace):
    """For each of CALLS, the numbers (counted from the process start, as strace's `when` counts)
    of the calls a fault-free run makes after START."""
    log = cwd / "strace.log"
    subprocess.run([strace, "-o", str(log), "-e", "trace=" + ",".join([START, *CALLS]), KESTROV, *args], cwd=cwd,
                   env=env, stdin=subprocess.DEVNULL, capture_output=True, check=True, timeout=120)
    seen = {call: 0 for call in CALLS}
    after = {call: [] for call in CALLS}
    started = False
    for line in log.read_text().splitlines():
        name = re.match(r"(\w+)\(", line)
        if name is None:
            continue
        name = name.group(1)
        if name == START:
            started = True
        elif name in seen:
            seen[name] += 1
            if started:
                after[name].append(seen[name])
    log.unlink()
    assert started, "kestrov no longer turns core files off at start; pick another start mark"
    return after


def inject_each(args, cwd, env, strace, reset, check):
    """Runs `args` once for each call after start-up with that call failing; `reset` puts the old
    files back before each run, `check(status)` judges what the run left."""
    faults = calls_after_start(args, cwd, env, strace)
    assert sum(map(len, faults.values())) > 10
    runs = 0
    for call, numbers in faults.items():
        for number in numbers:
            reset()
            log = cwd.parent / f"{cwd.name}.strace"
            result = subprocess.run([strace, "-o", str(log), "-e", f"trace={call}", "-e",
                                     f"inject={call}:error=EIO:when={number}", KESTROV, *args],
                                    cwd=cwd, env=env, stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
            where = f"{call} #{number}: status {result.returncode}, {result.stderr!r}"
            assert "(INJECTED)" in log.read_text(), where
            # The one file that may stay is an old key kept aside that could not be removed once
            # the new pair was in place: the error then names it, and it is removed here.
            for name in os.listdir(cwd):
                if ".kestrov-" in name:
                    assert result.returncode != 0 and f"is left as ./{name}:".encode() in result.stderr, where
                    os.unlink(cwd / name)
            check(result.returncode, where)
            runs += 1
    return runs


@pytest.fixture
def faulty_workspace(workspace, strace):
    return workspace, strace, workspace.quick_path(clean_env())


def test_a_hard_linked_file_signed_in_place_is_old_or_new_under_every_fault(faulty_workspace):
    workspace, strace, env = faulty_workspace
    old = VALID.encode()

    def reset():
        for name in workspace.files():
            os.unlink(workspace.path / name)
        workspace.write("in.txt", old)
        os.link(workspace.path / "in.txt", workspace.path / "other name")

    def check(status, where):
        assert workspace.files() == ["in.txt", "other name"], where
        assert os.stat(workspace.path / "in.txt").st_nlink == 2, where  # the link is never broken
        now = workspace.read("in.txt")
        if status != 0 and now == old:
            return
        assert verify_signed(now, workspace.public_key) == VALID.strip(), where

    reset()
    inject_each(["sign", "-i", "in.txt"], workspace.path, env, strace, reset, check)


def test_an_existing_output_file_is_old_or_new_under_every_fault(faulty_workspace):
    workspace, strace, env = faulty_workspace
    old_output = b"the old output\n"

    def reset():
        for name in workspace.files():
            os.unlink(workspace.path / name)
        workspace.write("in.txt", VALID)
        workspace.write("out.txt", old_output)

    def check(status, where):
        assert workspace.files() == ["in.txt", "out.txt"], where
        assert workspace.read("in.txt") == VALID.encode(), where
        now = workspace.read("out.txt")
        if status != 0 and now == old_output:
            return
        assert verify_signed(now, workspace.public_key) == VALID.strip(), where

    reset()
    inject_each(["sign", "--yes", "-o", "out.txt", "in.txt"], workspace.path, env, strace, reset, check)


def key_pair(directory):
    """The private and public key files' bytes, or None for a file that is not there."""
    return tuple((directory / name).read_bytes() if (directory / name).exists() else None
                 for name in ("signing-key.der", "signing-key.der.pub"))


def is_whole_new_pair(directory):
    """Whether the pair there is one key: a readable private key, mode 0600, and its public half."""
    private, public = key_pair(directory)
    if private is None or public is None:
        return False
    key = serialization.load_der_private_key(private, password=None)
    own_public = key.public_key().public_numbers()
    return (serialization.load_pem_public_key(public).public_numbers() == own_public
            and os.stat(directory / "signing-key.der").st_mode & 0o777 == 0o600)


@pytest.mark.parametrize("force", [False, True], ids=["new", "force"])
def test_keygen_leaves_the_old_pair_or_a_whole_new_one_under_every_fault(tmp_path, strace, force):
    directory = tmp_path / "keys"
    directory.mkdir()
    subprocess.run([KESTROV, "keygen", "-b", "2048", "--no-passphrase"], cwd=directory, env=clean_env(), capture_output=True,
                   check=True)
    old = key_pair(directory) if force else (None, None)

    def reset():
        for name in os.listdir(directory):
            os.unlink(directory / name)
        for name, data in zip(("signing-key.der", "signing-key.der.pub"), old):
            if data is not None:
                (directory / name).write_bytes(data)

    def check(status, where):
        assert set(os.listdir(directory)) <= {"signing-key.der", "signing-key.der.pub"}, where
        if status != 0 and key_pair(directory) == old:
            return
        assert key_pair(directory) != old and is_whole_new_pair(directory), where

    reset()
    args = ["keygen", "-b", "2048", "--no-passphrase", *(["--force"] if force else [])]
    inject_each(args, directory, clean_env(), strace, reset, check)
