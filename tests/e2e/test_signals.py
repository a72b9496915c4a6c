"""A signal that ends a run leaves nothing behind: no temporary file, no child still running, and
the run ends by the signal itself, as the shell expects (status 128 + N)."""

import os
import signal
import subprocess
import time

import pytest

from conftest import ENTER, KESTROV, MENU, PYTHON, clean_env, finish, press, shell_child, start

# An editor that says when it has the file, then waits for SIGTERM or SIGHUP and records which
# came. The signals are held back first, so one that comes at once is not missed either.
SLOW_EDITOR = """import signal, sys
wanted = {signal.SIGTERM, signal.SIGHUP}
signal.pthread_sigmask(signal.SIG_BLOCK, wanted)
print("editing", flush=True)
number = signal.sigwait(wanted)
open(sys.argv[1], "w").write(str(int(number)))
"""

# A script that starts a child in the background, adds both pids to lists and then runs until it
# is stopped.
SLOW_SCRIPT = """import os, subprocess, time
background = subprocess.Popen(["sleep", "600"], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
with open("background.pids", "a") as pids:
    pids.write(f"{background.pid}\\n")
with open("script.pids", "a") as pids:
    pids.write(f"{os.getpid()}\\n")
time.sleep(600)
"""


def eventually(condition, what, timeout=30):
    """Waits for `condition()` to hold, for another process to catch up; no speed is asserted."""
    deadline = time.monotonic() + timeout
    while not condition():
        assert time.monotonic() < deadline, what
        time.sleep(0.05)


def process_state(pid):
    """The state letter and process group of `pid`, or None when it is gone."""
    try:
        with open(f"/proc/{pid}/stat") as stat:
            fields = stat.read().rsplit(")", 1)[1].split()
            return fields[0], int(fields[2])
    except (FileNotFoundError, ProcessLookupError):
        return None


def running(pid):
    """Whether `pid` is a process that has not ended (a zombie has)."""
    state = process_state(pid)
    return state is not None and state[0] != "Z"


# kestrov under a shell that reports its status and then stays, so that the pseudo-terminal's
# session lives on: its end would send SIGHUP to every child that is left and hide the fault.
UNDER_SHELL = '"$KESTROV" {}; echo "status=$?"; read done'


def ended_by(child, signum):
    child.expect(rb"status=(\d+)")
    return int(child.match.group(1)) == 128 + signum


@pytest.mark.parametrize("signum", [signal.SIGTERM, signal.SIGHUP])
def test_signal_during_the_editor(workspace, signum):
    (workspace.path / "tmp").mkdir()
    workspace.write("scripts/slow_editor.py", SLOW_EDITOR)
    record = workspace.path / "editor-got"
    workspace.write("in.txt", "alpha: invalid")
    env = clean_env(NO_COLOR="1", TERM="xterm", TMPDIR=str(workspace.path / "tmp"),
                    VISUAL=f"{PYTHON} {workspace.path}/scripts/slow_editor.py {record}")
    child = start(workspace, shell=UNDER_SHELL.format("sign in.txt"), env=env)
    child.expect_exact(MENU)
    press(child, ENTER)
    child.expect_exact(b"editing")
    assert len(os.listdir(workspace.path / "tmp")) == 1  # the editor's file is there...
    os.kill(shell_child(child), signum)
    assert ended_by(child, signum)
    assert os.listdir(workspace.path / "tmp") == []  # ...and gone with the run
    eventually(lambda: record.exists() and record.read_text(), "the editor never got the signal")
    assert record.read_text() == str(int(signum))
    child.sendline("")
    finish(child)


@pytest.mark.parametrize("script, args, count", [("validator.py", ["sign", "in.txt"], 1),
                                                 ("generator.py", ["template"], 1),
                                                 ("validator.py", ["check", "-j", "3", "in.txt", "in.txt", "in.txt"], 3)],
                         ids=["validator", "generator", "check-validators"])
def test_sigterm_while_a_script_runs_ends_the_script(workspace, script, args, count):
    workspace.write(f"scripts/{script}", SLOW_SCRIPT)
    workspace.write("in.txt", "alpha: 1")
    child = start(workspace, shell=UNDER_SHELL.format(" ".join(args)))
    pids = workspace.path / "script.pids"
    eventually(lambda: pids.exists() and pids.read_text().count("\n") == count, "the scripts never started")
    script_pids = [int(pid) for pid in pids.read_text().split()]
    os.kill(shell_child(child), signal.SIGTERM)
    assert ended_by(child, signal.SIGTERM)
    eventually(lambda: not any(map(running, script_pids)), f"a {script} is still running")
    # Each script leads a process group of its own, which the signal reaches whole: what it
    # started in the background ends too.
    background_pids = [int(pid) for pid in (workspace.path / "background.pids").read_text().split()]
    assert [process_state(pid)[1] for pid in script_pids] == script_pids
    eventually(lambda: not any(map(running, background_pids)), f"a child of a {script} outlived the run")
    child.sendline("")
    finish(child)


# Stops the process at the Nth call of one kind of file-system call, as STOP_AT says ("flush 1":
# the first fsync or fdatasync; "rename 2": the second rename or renameat2), so that a test can
# send a signal at that very point. Both variables are removed from the environment at once, so
# no child of the run loads the library.
STOP_AT = r"""
#define _GNU_SOURCE
#include <dlfcn.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static char kind[16];
static int remaining;

__attribute__((constructor)) static void this_process_only(void) {
  const char* stop = getenv("STOP_AT");
  if (stop != NULL && sscanf(stop, "%15s %d", kind, &remaining) != 2) remaining = 0;
  unsetenv("LD_PRELOAD");
  unsetenv("STOP_AT");
}

static void count(const char* which) {
  if (remaining > 0 && strcmp(kind, which) == 0 && --remaining == 0) raise(SIGSTOP);
}

int fsync(int fd) {
  count("flush");
  return ((int (*)(int))dlsym(RTLD_NEXT, "fsync"))(fd);
}

int fdatasync(int fd) {
  count("flush");
  return ((int (*)(int))dlsym(RTLD_NEXT, "fdatasync"))(fd);
}

int rename(const char* from, const char* to) {
  count("rename");
  return ((int (*)(const char*, const char*))dlsym(RTLD_NEXT, "rename"))(from, to);
}

int renameat2(int from_directory, const char* from, int to_directory, const char* to, unsigned flags) {
  count("rename");
  return ((int (*)(int, const char*, int, const char*, unsigned))dlsym(RTLD_NEXT, "renameat2"))(
      from_directory, from, to_directory, to, flags);
}
"""


@pytest.fixture(scope="module")
def stop_at(tmp_path_factory):
    directory = tmp_path_factory.mktemp("shim")
    (directory / "stop.c").write_text(STOP_AT)
    library = directory / "stop.so"
    subprocess.run(["cc", "-shared", "-fPIC", "-o", str(library), str(directory / "stop.c"), "-ldl"], check=True)
    return str(library)


def stopping_env(library, where, env=None):
    """`env` (default: a clean one) with the stopping library loaded, to stop at `where`."""
    env = dict(env if env is not None else clean_env(), LD_PRELOAD=library, STOP_AT=where)
    # The sanitizer runtime wants to come first; here it need not.
    env["ASAN_OPTIONS"] = ":".join(filter(None, [env.get("ASAN_OPTIONS"), "verify_asan_link_order=0"]))
    return env


def wait_until_stopped(pid):
    deadline = time.monotonic() + 60
    while True:
        got, status = os.waitpid(pid, os.WUNTRACED | os.WNOHANG)
        if got:
            assert os.WIFSTOPPED(status), "the run ended before it saved"
            return
        assert time.monotonic() < deadline, "the run never flushed a file"
        time.sleep(0.05)


@pytest.mark.parametrize("args, destination", [(["sign", "-o", "out", "in.txt"], "out"),
                                               (["sign", "-i", "in.txt"], "in.txt")])
def test_sigterm_during_a_save_leaves_no_temporary_file(workspace, stop_at, args, destination):
    workspace.write("in.txt", "alpha: 1")
    env = stopping_env(stop_at, "flush 1", workspace.quick_path(clean_env()))
    run = subprocess.Popen([KESTROV, *args], cwd=str(workspace.path), env=env,
                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wait_until_stopped(run.pid)
    temporary = [name for name in workspace.files() if name.startswith(f".{destination}.kestrov-")]
    assert len(temporary) == 1  # caught in the middle of the save
    os.kill(run.pid, signal.SIGTERM)
    os.kill(run.pid, signal.SIGCONT)
    assert run.wait(timeout=60) == -signal.SIGTERM
    assert workspace.files() == ["in.txt"]
    assert workspace.read("in.txt") == b"alpha: 1"


def stop_and_terminate(args, cwd, env):
    """Runs kestrov until the stopping library stops it, then sends SIGTERM and lets it go on;
    returns how it ended."""
    run = subprocess.Popen([KESTROV, *args], cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wait_until_stopped(run.pid)
    os.kill(run.pid, signal.SIGTERM)
    os.kill(run.pid, signal.SIGCONT)
    return run.wait(timeout=120)


def make_key_pair(directory):
    assert subprocess.run([KESTROV, "keygen", "-b", "2048", "--no-passphrase"], cwd=directory, env=clean_env(),
                          capture_output=True).returncode == 0
    return {name: (directory / name).read_bytes() for name in ("signing-key.der", "signing-key.der.pub")}


def public_half(private_key_path):
    return subprocess.run(["openssl", "pkey", "-inform", "DER", "-in", str(private_key_path), "-pubout"],
                          capture_output=True, check=True).stdout


# A key pair appears whole or not at all. Stopped between its two flushes (one file staged, the
# other being written), SIGTERM leaves nothing; stopped between its two placements, it waits
# until both are placed, so the pair on disk is always one pair, never a new private key alone or
# beside the old public key.
@pytest.mark.parametrize("where", ["flush 2", "rename 2"], ids=["between-flushes", "between-placements"])
@pytest.mark.parametrize("force", [False, True], ids=["new", "force"])
def test_sigterm_while_a_key_pair_is_written_leaves_one_whole_pair(tmp_path, stop_at, where, force):
    old = make_key_pair(tmp_path) if force else {}
    status = stop_and_terminate(["keygen", "-b", "2048", "--no-passphrase", *(["--force"] if force else [])], tmp_path,
                                stopping_env(stop_at, where))
    assert status == -signal.SIGTERM
    left = {p.name: p.read_bytes() for p in tmp_path.iterdir()}
    if where == "flush 2":
        assert left == old
    else:
        assert sorted(left) == ["signing-key.der", "signing-key.der.pub"]
        assert public_half(tmp_path / "signing-key.der") == left["signing-key.der.pub"]
        assert left != old
