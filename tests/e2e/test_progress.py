"""The progress line of `check` and `verify` over many files: drawn on standard error only when
that is a terminal, erased before every other line and when the run ends, so that what stays on
the screen is the report alone; never in a pipe, never with --quiet, never for one file."""

import re

import pytest

from conftest import clean_env, finish, signed_text, start

ERASE = b"\r\x1b[K"


def progress(verb, done, total, failed_word, failed=0):
    return f"{verb} {done} of {total}; {failed} {failed_word}\x1b[K".encode()


@pytest.fixture
def many(workspace, signing_key):
    names = [f"f{i}.txt" for i in range(4)]
    for name in names:
        workspace.write(name, signed_text(signing_key[0], "alpha: 1"))
    workspace.write("invalid.txt", "alpha: invalid\n")
    return workspace, names


# On a terminal that shows both streams, each report line is written with the progress line
# erased, and the line comes back after it with the new counts.
@pytest.mark.parametrize("command, verb, failed_word", [
    ("check", "checked", "rejected"),
    ("verify", "verified", "failed"),
])
def test_the_line_is_erased_around_every_report_and_at_the_end(many, command, verb, failed_word):
    workspace, names = many
    files = names[:2] + ["invalid.txt"] + names[2:]
    plain = workspace.run(command, "--format", "json", *files)
    child = start(workspace, command, "--format", "json", *files)
    status, _, screen = finish(child)
    assert status == plain.returncode == (3 if command == "check" else 4)
    expected = progress(verb, 0, len(files), failed_word)
    failed = 0
    for done, (name, record) in enumerate(zip(files, plain.stdout.splitlines()), 1):
        failed += name == "invalid.txt"
        expected += ERASE + record + b"\r\n" + progress(verb, done, len(files), failed_word, failed)
    assert screen == expected + ERASE


def test_with_the_report_elsewhere_only_the_line_is_on_the_terminal(many):
    workspace, names = many
    child = start(workspace, shell='"$KESTROV" check -j 1 ' + " ".join(names) + " >report.txt")
    status, _, screen = finish(child)
    assert status == 0
    assert screen.startswith(progress("checked", 0, 4, "rejected"))
    assert screen.endswith(ERASE)
    assert re.sub(rb"\r?checked \d of 4; 0 rejected\x1b\[K|\r\x1b\[K", b"", screen) == b""
    assert workspace.read("report.txt") == b"".join(f"{name}: OK\n".encode() for name in names)


@pytest.mark.parametrize("args", [
    ["check", "-q", "f0.txt", "f1.txt"],
    ["verify", "--quiet", "f0.txt", "f1.txt"],
    ["check", "f0.txt"],
    ["verify", "f0.txt"],
], ids=["check-quiet", "verify-quiet", "check-one", "verify-one"])
def test_no_line_with_quiet_or_one_file(many, args):
    workspace, _ = many
    child = start(workspace, *args)
    status, _, screen = finish(child)
    assert status == 0
    assert b"\x1b[K" not in screen and b" of " not in screen


@pytest.mark.parametrize("command", ["check", "verify"])
def test_never_in_a_pipe(many, command):
    workspace, names = many
    result = workspace.run(command, *names)
    assert (result.returncode, result.stderr) == (0, b"")
    assert b"\x1b" not in result.stdout and b" of " not in result.stdout


def test_a_dumb_terminal_gets_no_line(many):
    workspace, names = many
    child = start(workspace, "check", *names, env=clean_env(NO_COLOR="1", TERM="dumb"))
    status, _, screen = finish(child)
    assert status == 0
    assert screen == b"".join(f"{name}: OK\r\n".encode() for name in names)
