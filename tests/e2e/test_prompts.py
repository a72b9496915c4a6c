"""The prompts as a user meets them: the signature question, the invalid-file menu, the save
menu and the file-path prompt in a pseudo-terminal; and without a terminal, each of them
ending at once with its error."""

import os
import re
import signal

import pytest

from conftest import (BACK_TAB, CTRL_C, DOWN, ENTER, ESC, LEFT, MENU, RIGHT, TAB, UP, clean_env, finish,
                      press, run_wrapped, shell_child, start, verify_signed)

VALID = "alpha: 1\nbeta: 2\n"
SIGNED_BEFORE = "alpha: 1\n\n---SIGNATURE---\nabc"
QUESTION = b"Signature found in file. Do you want to replace it? [Y/n] "
HIDE_CURSOR, SHOW_CURSOR = b"\x1b[?25l", b"\x1b[?25h"
SAVE_MENU = b"File already exists:\r\n> Overwrite\r\n  Save to another file\r\n  Exit"


@pytest.mark.parametrize("keys, answer", [
    ([ENTER], "yes"),
    (["y"], "yes"),
    (["Y"], "yes"),
    (["n"], "no"),
    (["N"], "no"),
    (["x", "q", ESC, UP, ENTER], "yes"),
    (["x", ESC, "q", "n"], "no"),
])
def test_signature_question(workspace, keys, answer):
    workspace.write("in.txt", SIGNED_BEFORE)
    child = start(workspace, "sign", "in.txt")
    child.expect_exact(QUESTION)
    press(child, *keys)
    status, _, screen = finish(child)
    assert status == 0
    assert b"\r\x1b[2KSignature found in file. Do you want to replace it? " + answer.encode() + b"\r\n" in screen
    if answer == "yes":
        assert verify_signed(workspace.read("limits"), workspace.public_key) == "alpha: 1"
        assert screen.endswith(b"\r\nSigned file\r\n")
    else:
        assert workspace.files() == ["in.txt"]
        assert b"Signed file" not in screen


def test_signing_a_signed_file_again_reproduces_it(workspace):
    workspace.write("in.txt", VALID)
    assert workspace.run("sign", "-o", "first", "in.txt").returncode == 0
    child = start(workspace, "sign", "-o", "second", "first")
    child.expect_exact(QUESTION)
    press(child, ENTER)
    assert finish(child)[0] == 0
    assert workspace.read("second") == workspace.read("first")


def test_invalid_file_menu_shows_the_complaint(workspace):
    workspace.write("in.txt", "alpha: invalid")
    child = start(workspace, "sign", "in.txt")
    child.expect_exact(b"\r\nFile is invalid\r\nline 1: value is invalid\r\n\r\n\r\n" + MENU)
    press(child, DOWN)
    child.expect_exact(b"Choose an option:\r\n  Edit file\r\n> Exit")
    press(child, ENTER)
    status, _, screen = finish(child)
    assert status == 0
    assert screen.endswith(b"Choose an option: Exit\r\n")
    assert workspace.files() == ["in.txt"]


# Every way of leaving the menu: all end with status 0 and write nothing.
@pytest.mark.parametrize("keys", [
    [DOWN, ENTER], [ESC], ["q"], [UP, ENTER], [TAB, " "], [BACK_TAB, ENTER], ["k", ENTER],
    ["j", "j", "j", ENTER], ["x", "h", "l", RIGHT, "q"],
], ids=["down", "esc", "q", "up-wraps", "tab-space", "shift-tab", "k", "j-wraps-twice", "ignored"])
def test_leaving_the_invalid_file_menu(workspace, keys):
    workspace.write("in.txt", "alpha: invalid")
    child = start(workspace, "-d", "sign", "in.txt")
    child.expect_exact(MENU)
    press(child, *keys)
    status, _, screen = finish(child)
    assert status == 0
    assert b"DEBUG [kestrov::utils] Exiting" in screen
    assert b"Signed file" not in screen and b"Error" not in screen
    assert workspace.files() == ["in.txt"]


@pytest.mark.parametrize("keys", [[ENTER], [DOWN, DOWN, ENTER], [UP, "j", " "]])
def test_edit_file_with_an_editor_that_fixes_the_text(workspace, keys):
    workspace.write("in.txt", "alpha: invalid\n")
    child = start(workspace, "sign", "in.txt", env=clean_env(NO_COLOR="1", TERM="xterm",
                                                             VISUAL=workspace.editor("fixing")))
    child.expect_exact(MENU)
    press(child, *keys)
    status, _, screen = finish(child)
    assert status == 0
    assert b"Choose an option: Edit file\r\n" in screen
    assert screen.count(HIDE_CURSOR) == 1  # the menu was shown once
    assert verify_signed(workspace.read("limits"), workspace.public_key) == "alpha: fixed"


def test_edit_file_with_an_editor_that_does_not_save(workspace):
    workspace.write("in.txt", "alpha: invalid\n")
    child = start(workspace, "sign", "in.txt", env=clean_env(NO_COLOR="1", TERM="xterm",
                                                             VISUAL=workspace.editor("unsaved")))
    child.expect_exact(MENU)
    press(child, ENTER)
    child.expect_exact(MENU)  # the same complaint again
    press(child, "q")
    status, _, screen = finish(child)
    assert status == 0
    assert screen.count(HIDE_CURSOR) == 2  # the menu came back once
    assert workspace.files() == ["in.txt"]


# Wants both lines and records every text it accepts, to be compared with what is signed.
RECORDING_VALIDATOR = """import sys
lines = sys.argv[1].splitlines()
if "a: 1" not in lines or "b: 2" not in lines:
    sys.stderr.write("a: 1 and b: 2 are both required\\n")
    sys.exit(1)
open("accepted", "a").write(sys.argv[1])
"""
# The first edit puts "b: 2" after a marker it adds; the second puts it before one.
MARKER_EDITOR = """import os, sys
first = not os.path.exists("edited")
open("edited", "a").close()
text = "a: 1\\n---SIGNATURE---\\nb: 2\\n" if first else "a: 1\\nb: 2\\n---SIGNATURE---\\nstale\\n"
open(sys.argv[-1], "w").write(text)
"""


@pytest.mark.parametrize("args", [["sign", "in.txt"], ["template"]])
def test_an_edit_is_cut_at_the_marker_before_it_is_validated(workspace, args):
    workspace.write("scripts/validator.py", RECORDING_VALIDATOR)
    workspace.write("scripts/marker_editor.py", MARKER_EDITOR)
    workspace.write("in.txt", "a: 1")
    child = start(workspace, "-d", *args, env=clean_env(NO_COLOR="1", TERM="xterm",
                                                        VISUAL=workspace.editor("marker")))
    child.expect_exact(MENU)
    press(child, ENTER)
    child.expect_exact(MENU)  # "b: 2" stood after the marker: the validator never saw it
    press(child, ENTER)
    status, _, screen = finish(child)
    assert status == 0
    assert screen.count(b"DEBUG [kestrov::utils] Edited text cut at the signature marker") == 2
    assert QUESTION not in screen  # no question about a marker an edit added
    assert workspace.read("accepted") == b"a: 1\nb: 2"
    if args[0] == "sign":
        assert verify_signed(workspace.read("limits"), workspace.public_key) == "a: 1\nb: 2"
    else:
        assert workspace.read("limits") == b"a: 1\nb: 2"


@pytest.fixture
def existing(workspace):
    """A valid limit file to sign and an earlier "limits" in the way."""
    workspace.write("in.txt", VALID)
    workspace.write("limits", "old")
    return workspace


# A hard link to the destination sees the new content too.
@pytest.mark.parametrize("linked", [False, True], ids=["plain", "hard-link"])
def test_overwrite(existing, linked):
    if linked:
        os.link(existing.path / "limits", existing.path / "other name")
    child = start(existing, "sign", "in.txt")
    child.expect_exact(SAVE_MENU)
    press(child, ENTER)
    status, _, screen = finish(child)
    assert status == 0
    assert b"File already exists: Overwrite\r\n\r\nSigned file\r\n" in screen
    verify_signed(existing.read("limits"), existing.public_key)
    if linked:
        assert existing.read("other name") == existing.read("limits")


@pytest.mark.parametrize("keys", [[UP, ENTER], [DOWN, DOWN, ENTER], [ESC], ["q"]],
                         ids=["up-wraps-to-exit", "exit", "esc", "q"])
def test_leaving_the_save_menu_writes_nothing(existing, keys):
    child = start(existing, "sign", "in.txt")
    child.expect_exact(SAVE_MENU)
    press(child, *keys)
    status, _, screen = finish(child)
    assert status == 0
    assert b"Signed file" not in screen
    assert existing.read("limits") == b"old"
    assert existing.files() == ["in.txt", "limits"]


@pytest.fixture
def second_menu(existing):
    """"Save to another file", an empty answer, then a path that exists too: the menu again."""
    existing.write("taken", "taken before")
    child = start(existing, "sign", "in.txt")
    child.expect_exact(SAVE_MENU)
    press(child, DOWN, ENTER)
    child.expect_exact(b"File already exists: Save to another file\r\n\r\nEnter file path: ")
    child.sendline("")  # an empty answer is erased and asked again
    child.expect_exact(b"\r\nEnter file path: ")
    child.sendline("taken")
    child.expect_exact(SAVE_MENU)
    return existing, child


def test_save_to_another_file(second_menu):
    existing, child = second_menu
    press(child, DOWN, ENTER)
    child.expect_exact(b"Enter file path: ")
    child.sendline("new file with spaces.txt")
    status, _, screen = finish(child)
    assert status == 0
    assert b"\r\nEnter file path: new file with spaces.txt\r\n\r\nSigned file\r\n" in screen
    verify_signed(existing.read("new file with spaces.txt"), existing.public_key)
    assert (existing.read("limits"), existing.read("taken")) == (b"old", b"taken before")


def test_save_to_another_existing_file_then_exit(second_menu):
    existing, child = second_menu
    press(child, "q")
    assert finish(child)[0] == 0
    assert existing.files() == ["in.txt", "limits", "taken"]
    assert (existing.read("limits"), existing.read("taken")) == (b"old", b"taken before")


# The path prompt edits like a shell's line; the answer record shows the name as it was made.
HOME_KEY, END_KEY, DELETE = "\x1b[H", "\x1b[F", "\x1b[3~"
CTRL_A, CTRL_E, CTRL_U, CTRL_W, BACKSPACE = "\x01", "\x05", "\x15", "\x17", "\x7f"


@pytest.mark.parametrize("keys, made", [
    (["out2.txt", LEFT, LEFT, LEFT, LEFT, "Z"], "out2Z.txt"),
    (["b.txt", HOME_KEY, "a", END_KEY, "2", CTRL_A, "<", CTRL_E, ">"], "<ab.txt2>"),
    (["\x1b[1~", "x", "\x1b[4~", "y", "\x1bOH", "[", "\x1bOF", "]"], "[xy]"),
    (["abXc", LEFT, BACKSPACE, END_KEY, "\x08", "d", HOME_KEY, DELETE], "bd"),
    (["junk", CTRL_U, "old dir/new", CTRL_W, "kept"], "old kept"),  # Ctrl-W: back to a space
    (["a", UP, DOWN, ESC, TAB, "\x1b[5~", "\x02", "b"], "ab"),
], ids=["left-insert", "home-end", "keypad-home-end", "backspace-delete", "ctrl-u-ctrl-w",
        "unused-keys"])
def test_path_prompt_edits_the_line(existing, keys, made):
    child = start(existing, "sign", "in.txt")
    child.expect_exact(SAVE_MENU)
    press(child, DOWN, ENTER)
    child.expect_exact(b"Enter file path: ")
    press(child, *keys, ENTER)
    status, _, screen = finish(child)
    assert status == 0
    assert b"\r\nEnter file path: " + made.encode() + b"\r\n\r\nSigned file\r\n" in screen
    assert sorted(existing.files()) == sorted(["in.txt", "limits", made])
    verify_signed(existing.read(made), existing.public_key)


# The cursor goes back by what is shown: two columns over a wide character, and over a letter
# together with its combining accent. "Enter file path: " takes 17 columns.
@pytest.mark.parametrize("typed, made, column", [
    ("\u4e2d\u6587.txt", "\u4e2dx\u6587.txt", 19),
    ("e\u0301t.txt", "e\u0301xt.txt", 18),
], ids=["wide", "combining"])
def test_path_prompt_moves_by_what_is_shown(existing, typed, made, column):
    child = start(existing, "sign", "in.txt")
    child.expect_exact(SAVE_MENU)
    press(child, DOWN, ENTER)
    child.expect_exact(b"Enter file path: ")
    press(child, typed.encode(), *[LEFT] * 5)
    child.expect_exact(b"Enter file path: " + typed.encode() + b"\r\x1b[%dC" % column)
    press(child, "x", ENTER)
    assert finish(child)[0] == 0
    verify_signed(existing.read(made), existing.public_key)


def test_path_prompt_starts_a_tilde_path_at_home(existing):
    (existing.path / "home").mkdir()
    child = start(existing, "sign", "in.txt",
                  env=clean_env(NO_COLOR="1", TERM="xterm", HOME=str(existing.path / "home")))
    child.expect_exact(SAVE_MENU)
    press(child, DOWN, ENTER)
    child.expect_exact(b"Enter file path: ")
    press(child, "~/signed.txt", ENTER)
    status, _, screen = finish(child)
    assert status == 0
    assert b"Enter file path: ~/signed.txt\r\n" in screen
    verify_signed(existing.read("home/signed.txt"), existing.public_key)


def test_directory_as_destination(workspace):
    workspace.write("in.txt", VALID)
    (workspace.path / "adir").mkdir()
    child = start(workspace, "sign", "-o", "adir", "in.txt")
    child.expect_exact(SAVE_MENU)
    press(child, ENTER)
    status, _, screen = finish(child)
    assert status == 1
    assert screen.endswith(b"Error: Failed to write file: Is a directory (os error 21)\r\n")
    assert os.listdir(workspace.path / "adir") == []


def test_sign_inline_asks_nothing(workspace):
    workspace.write("in.txt", VALID)
    child = start(workspace, "sign", "-i", "in.txt")
    status, _, screen = finish(child)
    assert (status, screen) == (0, b"\r\nSigned file\r\n")
    verify_signed(workspace.read("in.txt"), workspace.public_key)


def test_menu_colours_come_only_from_the_texts(existing):
    child = start(existing, "sign", "in.txt", env=clean_env(TERM="xterm"))
    child.expect_exact(b"\r\n\x1b[33mFile already exists\x1b[0m:\r\n> \x1b[31mOverwrite\x1b[0m\r\n"
                       b"  \x1b[37mSave to another file\x1b[0m\r\n  \x1b[37mExit\x1b[0m")
    press(child, "q")
    assert finish(child)[0] == 0


def test_short_terminal_pages_the_menu(existing):
    child = start(existing, "sign", "in.txt", rows=4)
    child.expect_exact(b"File already exists [Page 1/2] \r\n> Overwrite\r\n  Save to another file")
    press(child, RIGHT)
    child.expect_exact(b"File already exists [Page 2/2] \r\n> Exit")
    press(child, "h")
    child.expect_exact(b"[Page 1/2] \r\n> Overwrite")
    press(child, "l", ENTER)
    status, _, screen = finish(child)
    assert status == 0
    assert screen.endswith(b"File already exists: Exit\r\n")
    assert existing.read("limits") == b"old"


def test_complaint_taller_than_the_terminal_is_drawn_once(workspace):
    workspace.write("scripts/validator.py", 'import sys\nsys.exit("\\n".join(f"problem {i}" for i in range(30)))\n')
    workspace.write("in.txt", VALID)
    child = start(workspace, "sign", "in.txt", rows=10)
    child.expect_exact(MENU)
    press(child, DOWN, DOWN)
    child.expect_exact(b"Choose an option:\r\n  Edit file\r\n> Exit")  # only the items moved...
    child.expect_exact(b"Choose an option:\r\n> Edit file\r\n  Exit")
    press(child, DOWN, ENTER)
    status, _, screen = finish(child)
    assert status == 0
    assert screen.count(b"problem 0\r\n") == screen.count(b"File is invalid") == 1  # ...never the prompt
    assert screen.endswith(b"Choose an option: Exit\r\n")
    # No erasing reaches above the top of the screen.
    assert max(len(run) for run in re.findall(rb"(?:\x1b\[1A\x1b\[2K)+", screen)) <= 9 * len(b"\x1b[1A\x1b[2K")


# Like the menus, the path prompt reads its keys from the terminal when standard input is not
# it; what stands on standard input is not taken for the path.
@pytest.mark.parametrize("command", [
    'printf "piped name\\n" | "$KESTROV" sign in.txt',
    '"$KESTROV" sign in.txt </dev/null',
], ids=["piped", "end-of-input"])
def test_path_prompt_reads_the_terminal_when_input_is_redirected(existing, command):
    child = start(existing, shell=command)
    child.expect_exact(SAVE_MENU)
    press(child, DOWN, ENTER)
    child.expect_exact(b"Enter file path: ")
    press(child, "other", ENTER)
    assert finish(child)[0] == 0
    assert existing.files() == ["in.txt", "limits", "other"]
    verify_signed(existing.read("other"), existing.public_key)


# --- The terminal is left as it was found --------------------------------------------------

@pytest.mark.parametrize("content, prompt", [
    (SIGNED_BEFORE, QUESTION),
    ("alpha: invalid", MENU),
], ids=["question", "menu"])
def test_ctrl_c_in_raw_mode_restores_the_terminal(workspace, content, prompt):
    workspace.write("in.txt", content)
    status, before, after, screen = run_wrapped(workspace, prompt, lambda child, pid: press(child, CTRL_C))
    assert status == 130
    assert before == after
    assert screen.rindex(SHOW_CURSOR) > screen.rindex(HIDE_CURSOR)
    assert workspace.files() == ["in.txt"]


def test_ctrl_c_at_the_path_prompt(existing):
    # Ctrl-C at the path prompt ends the run as at every prompt, with the terminal as it was.
    def interrupt_at_path_prompt(child, pid):
        press(child, DOWN, ENTER)
        child.expect_exact(b"Enter file path: ")
        child.sendintr()

    # The shell around kestrov is in the same process group; it must outlive the Ctrl-C.
    status, before, after, _ = run_wrapped(existing, SAVE_MENU, interrupt_at_path_prompt,
                                           prefix="trap : INT; ")
    assert (status, before) == (130, after)
    assert existing.read("limits") == b"old"


@pytest.mark.parametrize("signum", [signal.SIGINT, signal.SIGTERM, signal.SIGHUP])
def test_signal_while_waiting_restores_the_terminal(workspace, signum):
    workspace.write("in.txt", "alpha: invalid")
    status, before, after, screen = run_wrapped(workspace, MENU, lambda child, pid: os.kill(pid, signum))
    assert status == 128 + signum  # ended by the signal itself
    assert before == after
    assert screen.rindex(SHOW_CURSOR) > screen.rindex(HIDE_CURSOR)


def test_ignored_signal_stays_ignored(workspace):
    workspace.write("in.txt", "alpha: invalid")

    def hang_up_then_leave(child, pid):
        os.kill(pid, signal.SIGHUP)
        press(child, "q")

    status, before, after, _ = run_wrapped(workspace, MENU, hang_up_then_leave, prefix="trap '' HUP; ")
    assert (status, before) == (0, after)


# --- Without a terminal, nothing waits -----------------------------------------------------

NOT_A_TERMINAL = b"Error: Failed to interact with user: Not a terminal\n"
REJECTION = b"\nFile is invalid\nline 1: value is invalid\n\n"
# Each question names the flag that settles it without a terminal.
REPLACE_HINT = b"hint: pass --yes to replace it, or --no-input to refuse without asking\n"
MENU_HINT = b"hint: pass --no-input to end with status 3 without asking\n"
SAVE_HINT = (b"hint: pass --yes to overwrite it, --output to choose another file, "
             b"or --no-input to refuse without asking\n")
ASKED = b"Signature found in file. Do you want to replace it? (in.txt)\n" + REPLACE_HINT


# What a question would have said comes first, so that the user learns why the run stopped, and
# then how a run without a terminal settles it.
@pytest.mark.parametrize("files, args, told", [
    ({"in.txt": SIGNED_BEFORE}, ["sign", "in.txt"], ASKED),                     # signature question
    ({"in.txt": "alpha: invalid"}, ["sign", "in.txt"], REJECTION + MENU_HINT),  # invalid-file menu
    ({"in.txt": VALID, "limits": "old"}, ["sign", "in.txt"], b"\nFile already exists: limits\n" + SAVE_HINT),
    ({"in.txt": SIGNED_BEFORE}, ["sign", "-i", "in.txt"], ASKED),               # inline: still the question
    ({"limits": "old"}, ["template"], b"\nFile already exists: limits\n" + SAVE_HINT),
    ({"out": "old"}, ["template", "--sign", "-o", "out"], b"\nFile already exists: out\n" + SAVE_HINT),
], ids=["question", "menu", "save", "inline-question", "template-save", "template-sign-save"])
def test_prompts_without_a_terminal_end_at_once(workspace, files, args, told):
    for name, data in files.items():
        workspace.write(name, data)
    result = workspace.run(*args, timeout=10)
    assert (result.returncode, result.stdout, result.stderr) == (1, b"", told + NOT_A_TERMINAL)
    assert {name: workspace.read(name).decode() for name in workspace.files()} == files


def test_rejection_without_a_terminal_is_coloured_like_the_menu(workspace):
    workspace.write("in.txt", "alpha: invalid")
    result = workspace.run("sign", "in.txt", env=clean_env(CLICOLOR_FORCE="1"), timeout=10)
    assert result.returncode == 1
    assert result.stderr == (b"\n\x1b[33mFile is invalid\x1b[0m\n\x1b[31mline 1: value is invalid\n\x1b[0m\n" + MENU_HINT +
                             b"Error: \x1b[31mFailed to interact with user: Not a terminal\x1b[0m\n")
