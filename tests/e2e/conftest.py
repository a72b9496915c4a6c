"""Shared helpers for the end-to-end tests: they run the built binary as a user would."""

import os
import subprocess
import sys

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
