"""What the shipped binary loads when it starts: no OpenSSL (the tests' judge only), no shared
C++ runtime or libyaml (linked in, for start-up time), and no p11-kit or its libffi (opened only
by a run that names a pkcs11: key), while it stays
position-independent and uses the system's shared C library, with its relocations read-only
once it has started."""

import re
import subprocess

import pytest

from conftest import KESTROV


@pytest.fixture(scope="module")
def loaded():
    """The names of the shared objects that ldd lists for the binary, and its whole output."""
    output = subprocess.run(["ldd", KESTROV], capture_output=True, text=True, check=True).stdout
    return [line.split()[0] for line in output.splitlines() if line.strip()], output


@pytest.mark.parametrize("library", ["libcrypto", "libssl", "libstdc++", "libgcc_s", "libyaml", "libp11-kit",
                                     "libffi"])
def test_does_not_load(loaded, library):
    names, output = loaded
    if library in ("libstdc++", "libgcc_s") and any(name.startswith("libasan") for name in names):
        pytest.skip("a sanitizer build loads the C++ runtime through the sanitizer's own library")
    assert not any(name.startswith(library) for name in names), output


def test_is_position_independent_with_shared_libc(loaded):
    names, output = loaded
    assert any(name.startswith("libc.so") for name in names), output
    with open(KESTROV, "rb") as binary:
        header = binary.read(18)
    assert header[:4] == b"\x7fELF" and int.from_bytes(header[16:18], "little") == 3  # ET_DYN


def test_has_full_relro():
    """Linked with -z relro -z now: glibc's symbols are bound at start and their table is then
    read-only, so a stray write cannot redirect a later call."""
    dynamic = subprocess.run(["readelf", "--dynamic", "--wide", KESTROV], capture_output=True, text=True,
                             check=True).stdout
    segments = subprocess.run(["readelf", "--segments", "--wide", KESTROV], capture_output=True, text=True,
                              check=True).stdout
    assert "GNU_RELRO" in segments
    assert "BIND_NOW" in dynamic or re.search(r"FLAGS_1\)\s+Flags:.*\bNOW\b", dynamic), dynamic
