"""Text from outside (a file's content echoed by the validator, a file name) cannot drive the
terminal or forge a report line: its control characters are shown as visible escapes, while the
tool's own colour and the data outputs stay as they were."""

import pytest

from conftest import ENTER, DOWN, clean_env, finish, fingerprint, press, signed_text, start

# A validator that rejects every text and echoes it as the complaint.
ECHOING_VALIDATOR = "import sys\nsys.stderr.write(sys.argv[1])\nsys.exit(1)\n"
WIPE = "\x1b[2J\x1b[H"


@pytest.fixture
def echoing(workspace):
    workspace.write("scripts/validator.py", ECHOING_VALIDATOR)
    return workspace


def test_a_complaint_cannot_wipe_the_menu_that_asks_about_it(echoing):
    echoing.write("in.txt", f"alpha: 1{WIPE}\n")
    child = start(echoing, "sign", "in.txt")
    child.expect_exact(b"File is invalid\r\nalpha: 1\\e[2J\\e[H\r\n")
    press(child, DOWN, ENTER)
    status, _, screen = finish(child)
    assert status == 0
    assert b"\x1b[2J" not in screen


@pytest.mark.parametrize("complaint, shown", [
    (f"alpha: 1{WIPE}\n", b"  alpha: 1\\e[2J\\e[H\n"),
    ("first\r\nsecond", b"  first\r\n  second\n"),  # CR LF is a line end, not a control
    ("tab\there\x7f\x85 \u202eevil\n", "  tab\there\\x7f\\u0085 \\u202eevil\n".encode()),
])
def test_check_shows_a_complaint_escaped(echoing, complaint, shown):
    echoing.write("in.txt", complaint)
    result = echoing.run("check", "in.txt", env=clean_env(NO_COLOR="1"))
    assert result.returncode == 3
    assert result.stdout == b"in.txt: REJECTED\n" + shown


FORGED = "x.txt: OK (key sha256:0)\nevil"


@pytest.mark.parametrize("name, shown", [
    (FORGED, "x.txt: OK (key sha256:0)\\nevil"),
    ("\r\x1b[2Kgood.txt", "\\r\\e[2Kgood.txt"),
    ("a\tb\u2066.txt", "a\\tb\\u2066.txt"),
])
def test_a_file_name_is_one_line_in_every_report(workspace, signing_key, name, shown):
    workspace.write(name, signed_text(signing_key[0], "alpha: 1"))
    env = clean_env(NO_COLOR="1")
    verified = workspace.run("verify", name, env=env)
    assert verified.returncode == 0
    assert verified.stdout.decode() == f"{shown}: OK (key {fingerprint(signing_key[1])})\n"
    checked = workspace.run("check", name, env=env)
    assert checked.stdout.decode() == f"{shown}: OK\n"
    missing = workspace.run("verify", name + ".missing", env=env)
    assert missing.stderr.decode() == f"Error: {shown}.missing: No such file or directory (os error 2)\n"


def test_a_file_name_on_a_terminal_cannot_hide_itself(workspace, signing_key):
    name = "\r\x1b[2Kgood.txt"
    workspace.write(name, signed_text(signing_key[0], "alpha: 1"))
    child = start(workspace, "verify", name)
    status, _, screen = finish(child)
    assert status == 0
    assert screen.startswith(b"\\r\\e[2Kgood.txt: OK")


def test_data_outputs_stay_byte_exact(workspace, signing_key):
    content = f"note: {WIPE}\r\x7f"
    workspace.write("signed.txt", signed_text(signing_key[0], content))
    result = workspace.run("verify", "--print", "signed.txt")
    assert result.returncode == 0
    assert result.stdout == content.encode()
