"""Saving keeps what users rely on: every hard link sees the new content, a file the user may not
write is refused rather than replaced, and a full file system leaves the old file byte for byte
as it was."""

import errno
import os
import pathlib
import shutil
import subprocess
import tempfile

import pexpect
import pytest

from conftest import KESTROV, Workspace, clean_env, verify_signed

VALID = "alpha: 1\nbeta: 2\n"
NO_SPACE = b"Error: Failed to write file: No space left on device (os error 28)\n"


def test_inline_signing_of_a_hard_linked_file_reaches_every_name(workspace):
    workspace.write("in.txt", VALID)
    os.link(workspace.path / "in.txt", workspace.path / "other name")
    result = workspace.run("sign", "-i", "in.txt")
    assert (result.returncode, result.stderr) == (0, b"")
    assert verify_signed(workspace.read("in.txt"), workspace.public_key) == VALID.strip()
    assert workspace.read("other name") == workspace.read("in.txt")
    assert os.stat(workspace.path / "in.txt").st_nlink == 2


@pytest.mark.parametrize("destination", ["/dev/stdout", "/dev/fd/1"])
def test_standard_output_as_destination_is_written_as_the_stream_it_is(workspace, destination):
    # Into a pipe, and after what a `>>` redirection already holds: never reopened or replaced.
    workspace.write("in.txt", VALID)
    piped = workspace.run("sign", "--yes", "-o", destination, "in.txt")
    assert piped.returncode == 0, piped.stderr
    assert verify_signed(piped.stdout.split(b"\nSigned file")[0], workspace.public_key) == VALID.strip()

    log = workspace.path / "log"
    log.write_bytes(b"earlier line\n")
    with open(log, "ab") as appended:
        result = subprocess.run([KESTROV, "sign", "--yes", "-o", destination, "in.txt"], cwd=workspace.path,
                                env=workspace.quick_path(clean_env()), stdin=subprocess.DEVNULL,
                                stdout=appended, stderr=subprocess.PIPE, timeout=60)
    assert result.returncode == 0, result.stderr
    assert log.read_bytes().startswith(b"earlier line\n" + VALID.strip().encode() + b"\n\n")


# --- A file the user may not write ---------------------------------------------------------

NOBODY = 65534


@pytest.fixture
def normal_user():
    """The prefix that runs a command as an unprivileged user: nobody when the tests run as root
    (root may write any file), nothing otherwise."""
    if os.geteuid() != 0:
        return []
    prefix = ["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups"]
    if shutil.which("setpriv") is None:
        pytest.skip("setpriv (util-linux) is needed to act as another user")
    if subprocess.run([*prefix, KESTROV, "--version"], capture_output=True).returncode != 0:
        pytest.skip("nobody may not run the built binary from where it is")
    return prefix


@pytest.fixture
def shared_workspace(signing_key, normal_user):
    """A workspace that the unprivileged user owns: a world-searchable directory with its own
    copy of the key."""
    path = pathlib.Path(tempfile.mkdtemp(prefix="kestrov-shared-", dir="/tmp"))
    try:
        key_path, public_key = signing_key
        path.chmod(0o755)
        shutil.copy(key_path, path / "key.der")
        workspace = Workspace(path, str(path / "key.der"), public_key)
        if normal_user:
            for name in [path, *path.rglob("*")]:
                os.chown(name, NOBODY, NOBODY)
        yield workspace
    finally:
        shutil.rmtree(path)


def test_read_only_file_is_refused_not_replaced(shared_workspace, normal_user):
    path = shared_workspace.write("in.txt", VALID)
    os.chmod(path, 0o444)
    if normal_user:
        os.chown(path, NOBODY, NOBODY)
    inode = os.stat(path).st_ino
    result = subprocess.run([*normal_user, KESTROV, "sign", "-i", "in.txt"], cwd=shared_workspace.path,
                            env=shared_workspace.quick_path(clean_env()), stdin=subprocess.DEVNULL,
                            capture_output=True, timeout=60)
    assert (result.returncode, result.stdout) == (1, b"")
    assert result.stderr == b"Error: Failed to write file: Permission denied (os error 13)\n"
    assert shared_workspace.read("in.txt") == VALID.encode()
    assert os.stat(path).st_ino == inode
    assert shared_workspace.files() == ["in.txt", "key.der"]


# --- A full file system --------------------------------------------------------------------

@pytest.fixture
def small_tmpfs(tmp_path):
    """A 1 MiB tmpfs with 16 inodes, mounted for the test (as root, where mounting is allowed)."""
    if os.geteuid() != 0 or shutil.which("mount") is None:
        pytest.skip("mounting a tmpfs needs root and mount")
    mount = tmp_path / "mnt"
    mount.mkdir()
    mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m,nr_inodes=16", "tmpfs", str(mount)],
                             capture_output=True)
    if mounted.returncode != 0:
        pytest.skip("mount is not permitted here: " + mounted.stderr.decode().strip())
    try:
        yield mount
    finally:
        subprocess.run(["umount", str(mount)], check=True)


def fill_inodes(directory):
    for number in range(1000):
        try:
            (directory / f"filler-{number}").touch()
        except OSError as error:
            assert error.errno == errno.ENOSPC
            return
    pytest.fail("the file system never ran out of inodes")


def fill_space(directory):
    with open(directory / "filler", "wb", buffering=0) as filler:
        try:
            while True:
                filler.write(b"\0" * 4096)
        except OSError as error:
            assert error.errno == errno.ENOSPC


def contents(directory):
    return {p.name: p.read_bytes() for p in directory.iterdir()}


def test_no_free_inode_leaves_the_inline_file_whole(workspace, small_tmpfs):
    (small_tmpfs / "in.txt").write_text(VALID)
    fill_inodes(small_tmpfs)
    before = contents(small_tmpfs)
    result = workspace.run("sign", "-i", str(small_tmpfs / "in.txt"))
    assert (result.returncode, result.stdout, result.stderr) == (1, b"", NO_SPACE)
    assert contents(small_tmpfs) == before


def test_no_free_inode_leaves_the_overwritten_file_whole(workspace, small_tmpfs):
    workspace.write("in.txt", VALID)
    (small_tmpfs / "existing").write_text("old")
    fill_inodes(small_tmpfs)
    before = contents(small_tmpfs)
    child = workspace.spawn("sign", "-o", str(small_tmpfs / "existing"), "in.txt")
    child.expect_exact(b"> Overwrite")
    child.send("\r")
    child.expect_exact(NO_SPACE.replace(b"\n", b"\r\n"))
    child.expect(pexpect.EOF)
    child.close()
    assert child.exitstatus == 1
    assert contents(small_tmpfs) == before


# Written in place (a hard link), the new length is reserved before the old content is touched:
# content just under one page that grows past it when signed finds no page to grow into.
def test_full_disk_fails_before_a_hard_linked_file_is_touched(workspace, small_tmpfs):
    (small_tmpfs / "in.txt").write_text("alpha: 1\n" * 450)
    os.link(small_tmpfs / "in.txt", small_tmpfs / "other name")
    fill_space(small_tmpfs)
    before = contents(small_tmpfs)
    result = workspace.run("sign", "-i", str(small_tmpfs / "in.txt"))
    assert (result.returncode, result.stdout, result.stderr) == (1, b"", NO_SPACE)
    assert contents(small_tmpfs) == before
