"""sign and template in scripts and CI: --yes answers the questions that have a safe answer and
records each answer as the prompt would; --no-input never reads the terminal, and a question
left unanswered ends the run with its status and a message."""

import pytest

from conftest import clean_env, finish, start, verify_signed

VALID = "alpha: 1\nbeta: 2\n"
SIGNED_BEFORE = "alpha: 1\n\n---SIGNATURE---\nabc"
HIDE_CURSOR = b"\x1b[?25l"
REPLACED = b"Signature found in file. Do you want to replace it? yes\n"
OVERWRITTEN = b"\nFile already exists: Overwrite\n"


# Each answer is recorded on standard error, and the result is what the same answer typed at
# the prompt gives.
@pytest.mark.parametrize("files, args, destination, record", [
    ({"in.txt": SIGNED_BEFORE}, ["sign", "-i", "--yes", "in.txt"], "in.txt", REPLACED),
    ({"in.txt": SIGNED_BEFORE}, ["sign", "-i", "-y", "--no-input", "in.txt"], "in.txt", REPLACED),
    ({"in.txt": VALID, "limits": "old"}, ["sign", "--yes", "in.txt"], "limits", OVERWRITTEN),
    ({"in.txt": SIGNED_BEFORE, "out": "old"}, ["sign", "-y", "--no-input", "-o", "out", "in.txt"], "out",
     REPLACED + OVERWRITTEN),
    ({"limits": "old"}, ["template", "--yes", "--sign"], "limits", OVERWRITTEN),
], ids=["inline-signed", "inline-signed-no-input", "overwrite", "both", "template"])
def test_yes_without_a_terminal(workspace, files, args, destination, record):
    for name, data in files.items():
        workspace.write(name, data)
    result = workspace.run(*args, timeout=20)
    assert (result.returncode, result.stderr) == (0, record)
    assert result.stdout.endswith(b"Signed file\n" if args[0] == "sign" else b"Saved template limit file\n")
    content = verify_signed(workspace.read(destination), workspace.public_key)
    assert content == ("alpha: 1" if "SIGNATURE" in files.get("in.txt", "") else "alpha: 1\nbeta: 2")


def test_yes_records_its_answers_in_colour(workspace):
    workspace.write("in.txt", SIGNED_BEFORE)
    workspace.write("limits", "old")
    result = workspace.run("sign", "--yes", "in.txt", env=clean_env(CLICOLOR_FORCE="1"), timeout=20)
    assert result.returncode == 0
    assert result.stderr == REPLACED + b"\n\x1b[33mFile already exists\x1b[0m: \x1b[31mOverwrite\x1b[0m\n"


def test_yes_in_a_terminal_draws_no_prompt(workspace):
    workspace.write("in.txt", SIGNED_BEFORE)
    workspace.write("limits", "old")
    child = start(workspace, "sign", "--yes", "in.txt")
    status, _, screen = finish(child)
    assert status == 0
    assert HIDE_CURSOR not in screen and b"[Y/n]" not in screen and b"> Overwrite" not in screen
    assert screen == (REPLACED + OVERWRITTEN + b"\nSigned file\n").replace(b"\n", b"\r\n")
    verify_signed(workspace.read("limits"), workspace.public_key)


# kestrov runs in a terminal whose input already holds a key ("n", which would answer the
# signature question or leave a menu); the next program still reads it, so kestrov read nothing.
PENDING_KEY = ('stty -icanon -echo; echo ready; read go; "$KESTROV" {args}; echo "status=$?"; '
               'dd bs=1 count=1 2>/dev/null; echo; stty sane')

REJECTION = b"\r\nFile is invalid\r\nline 1: value is invalid\r\n\r\n"
SIGNATURE_FOUND = b"Error: Signature found in file: in.txt (pass --yes to replace it)\r\n"
EXISTS = b"Error: File already exists: %s (pass --yes to overwrite it, or choose another file with --output)\r\n"


@pytest.mark.parametrize("files, args, status, told", [
    ({"in.txt": SIGNED_BEFORE}, "sign --no-input in.txt", 1, SIGNATURE_FOUND),
    ({"in.txt": "alpha: invalid"}, "sign --no-input in.txt", 3, REJECTION),
    ({"in.txt": "alpha: invalid"}, "sign --no-input --yes in.txt", 3, REJECTION),
    ({"in.txt": VALID, "limits": "old"}, "sign --no-input in.txt", 1, EXISTS % b"limits"),
    ({"in.txt": SIGNED_BEFORE}, "sign --no-input -i in.txt", 1, SIGNATURE_FOUND),
    ({"out file": "old"}, "template --no-input -o 'out file'", 1, EXISTS % b"out file"),
], ids=["signature", "rejected", "rejected-yes", "existing-output", "inline-signature", "template-output"])
def test_no_input_reads_no_key_and_ends_at_an_unanswered_question(workspace, files, args, status, told):
    for name, data in files.items():
        workspace.write(name, data)
    child = start(workspace, shell=PENDING_KEY.format(args=args))
    child.expect_exact(b"ready")
    child.send("go\nn")
    child.expect(rb"status=(\d+)\r\n")
    assert int(child.match.group(1)) == status
    assert child.before.endswith(told)
    assert HIDE_CURSOR not in child.before
    child.expect_exact(b"n\r\n")  # the key was still there for dd
    finish(child)
    assert {name: workspace.read(name).decode() for name in workspace.files()} == files


# A generator's output can hold the marker too: the same question, the same answers.
@pytest.mark.parametrize("flags, status, stderr", [
    (["--yes", "--no-input"], 0, REPLACED),
    (["--no-input"], 1, b"Error: Signature found in the generated template (pass --yes to replace it)\n"),
])
def test_signature_in_a_generated_template(workspace, flags, status, stderr):
    workspace.write("scripts/generator.py", 'print("alpha: 1\\n---SIGNATURE---\\nold")\n')
    result = workspace.run("template", *flags, timeout=20)
    assert (result.returncode, result.stderr) == (status, stderr)
    assert workspace.files() == (["limits"] if status == 0 else [])
    if status == 0:
        assert workspace.read("limits") == b"alpha: 1"
