"""A lack of memory is a failed step like any other: "Error: Cannot allocate memory (os error 12)",
status 1, never an abort; and no run leaves a core file that could hold a key."""

import os
import resource
import signal
import subprocess
import time

import pytest
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import rsa

from conftest import KESTROV, clean_env

OUT_OF_MEMORY = b"Error: Cannot allocate memory (os error 12)\n"

# Makes every allocation fail once the process has opened a file whose name ends in FAIL_AFTER's
# name and made the given number of allocations more, so that a run can be starved at each
# allocation of reading that file in turn: C++'s, the C library's and GMP's alike.
STARVE = r"""
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <dlfcn.h>

extern void* __libc_malloc(size_t);
extern void* __libc_calloc(size_t, size_t);
extern void* __libc_realloc(void*, size_t);

static char name[256];
static long allowed;
static int counting;

__attribute__((constructor)) static void this_process_only(void) {
  const char* setting = getenv("FAIL_AFTER");
  if (setting == NULL || sscanf(setting, "%ld %255s", &allowed, name) != 2) name[0] = '\0';
  unsetenv("LD_PRELOAD");
  unsetenv("FAIL_AFTER");
}

static int refused(void) {
  if (!counting) return 0;
  if (allowed > 0) {
    --allowed;
    return 0;
  }
  errno = ENOMEM;
  return 1;
}

void* malloc(size_t size) { return refused() ? NULL : __libc_malloc(size); }
void* calloc(size_t count, size_t size) { return refused() ? NULL : __libc_calloc(count, size); }
void* realloc(void* block, size_t size) { return refused() ? NULL : __libc_realloc(block, size); }

static void watch(const char* path) {
  size_t length = strlen(path), wanted = strlen(name);
  if (wanted > 0 && length >= wanted && strcmp(path + length - wanted, name) == 0) counting = 1;
}

#define OPEN(function, ...)                                                  \
  {                                                                          \
    va_list rest;                                                            \
    va_start(rest, flags);                                                   \
    mode_t mode = (mode_t)va_arg(rest, int);                                 \
    va_end(rest);                                                            \
    watch(path);                                                             \
    return ((int (*)())dlsym(RTLD_NEXT, function))(__VA_ARGS__, flags, mode); \
  }

int open(const char* path, int flags, ...) OPEN("open", path)
int open64(const char* path, int flags, ...) OPEN("open64", path)
int openat(int directory, const char* path, int flags, ...) OPEN("openat", directory, path)
"""


@pytest.fixture(scope="module")
def starve(tmp_path_factory):
    # A sanitized build brings its own allocator, which a preloaded one cannot stand in for: the
    # plain build runs these tests.
    if "ASAN_OPTIONS" in os.environ:
        pytest.skip("a sanitized build has its own allocator")
    directory = tmp_path_factory.mktemp("starve")
    (directory / "starve.c").write_text(STARVE)
    library = directory / "starve.so"
    subprocess.run(["cc", "-shared", "-fPIC", "-o", str(library), str(directory / "starve.c"), "-ldl"],
                   check=True)
    return str(library)


def allow_core_files():
    resource.setrlimit(resource.RLIMIT_CORE, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))


# Reading a private key, starved at its first allocation, then its second, and so on until the
# run has all it needs: every starved run reports the lack of memory with status 1 (none aborts,
# inside GMP or out), and leaves nothing in the directory.
def test_a_run_starved_at_any_allocation_while_reading_a_key_reports_it(tmp_path, starve):
    key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
    (tmp_path / "key.der").write_bytes(key.private_bytes(serialization.Encoding.DER,
                                                         serialization.PrivateFormat.PKCS8,
                                                         serialization.NoEncryption()))
    env = clean_env(LD_PRELOAD=starve)
    for allowed in range(100000):
        # passphrase opens the whole private key (pubkey takes only its public half).
        result = subprocess.run([KESTROV, "passphrase", "--no-passphrase", "-k", "key.der"], cwd=tmp_path,
                                capture_output=True,
                                env=dict(env, FAIL_AFTER=f"{allowed} key.der"), preexec_fn=allow_core_files,
                                timeout=60)
        if result.returncode == 0:
            assert result.stdout == b"key.der has no passphrase; nothing changed\n"
            break
        assert (result.returncode, result.stderr) == (1, OUT_OF_MEMORY), f"starved after {allowed} allocations"
        assert sorted(p.name for p in tmp_path.iterdir()) == ["key.der"]
    assert allowed > 10, "the key was read with hardly an allocation: the test no longer starves the reading"


# Core files are off for the whole run, whatever the shell allowed: a crash cannot write memory
# that holds a key to disk. Seen from outside while a validator runs.
def test_core_files_are_off_while_kestrov_runs(workspace):
    workspace.write("scripts/validator.py", "import time\nopen('started', 'w').close()\ntime.sleep(600)\n")
    workspace.write("in.txt", "alpha: 1")
    run = subprocess.Popen([KESTROV, "sign", "--no-input", "in.txt"], cwd=workspace.path, env=workspace.quick_path(clean_env()),
                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                           preexec_fn=allow_core_files)
    try:
        started = workspace.path / "started"
        deadline = time.monotonic() + 60
        while not started.exists() and run.poll() is None and time.monotonic() < deadline:
            time.sleep(0.05)
        assert started.exists(), "the validator never started"
        with open(f"/proc/{run.pid}/limits") as limits:
            core = next(line for line in limits if line.startswith("Max core file size"))
        assert core.split()[4] == "0"
    finally:
        run.send_signal(signal.SIGTERM)
        run.wait(timeout=60)
