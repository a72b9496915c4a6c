"""The command line: help, version and every kind of usage error, as a table."""

import os
import re
import subprocess

import pexpect
import pytest

from conftest import KESTROV, clean_env, run

SHORT_ABOUT = b"A CLI tool to validate and sign limit files"
LONG_ABOUT = (
    b"This tool is used to validate and sign limit files.\n"
    b"A path to a Python file must be given to validate the limit file. It will run it as a subprocess\n"
    b"and pass the limit file content as an argument. The script must return 0 exit code if the file is valid,\n"
    b"and any other exit code along with an error message if the file is invalid. The subprocess will be\n"
    b"run like this:\n\npython3 <schema_validator> <limit_file_content>\n\nIt will use 'python' as fallback.\n\n"
    b"The template generator is the same method, except the Tavrin code will capture the output of both stdout\n"
    b"and stderr as strings. If the template generated successfully, it will use the stdout, if the script\n"
    b"exited with an error, it will use the stderr.\n"
)

# (arguments, status, stream that carries the text, texts that must appear in it)
CASES = [
    ([], 2, "err", [SHORT_ABOUT, b"Usage: kestrov [OPTIONS] <COMMAND>"]),
    (["-h"], 0, "out", [SHORT_ABOUT, b"-c, --config-file <CONFIG_FILE>", b"Path to config file"]),
    (["--help"], 0, "out", [LONG_ABOUT, b"Whether to show debug messages"]),
    (["help"], 0, "out", [LONG_ABOUT]),
    (["-V"], 0, "out", [b"kestrov 1.0.0\n"]),
    (["--version"], 0, "out", [b"kestrov 1.0.0\n"]),
    (["help", "sign"], 0, "out", [b"Usage: kestrov sign [OPTIONS] <FILE>...", b"Path to the file to validate and sign"]),
    (["sign", "-h"], 0, "out", [b"Usage: kestrov sign", b"[default: limits]",
                                b"Can not be used with --inline-editing", b"Can not be used with --output"]),
    (["template", "--help"], 0, "out", [b"Usage: kestrov template [OPTIONS]", b"<OUTPUT>", b"[default: limits]",
                                        b"Whether to sign the template limit file"]),
    (["help", "template"], 0, "out", [b"Whether to edit the template file before saving it"]),
    (["help", "help"], 0, "out", [b"Usage: kestrov help [OPTIONS] [COMMAND]..."]),
    (["-d"], 2, "err", [b"requires a subcommand"]),
    (["foo"], 2, "err", [b"'foo'"]),
    (["--bogus", "sign", "x"], 2, "err", [b"'--bogus'"]),
    (["sign"], 2, "err", [b"<FILE>"]),
    (["sign", ""], 2, "err", [b"<FILE>"]),
    (["sign", "a", "b"], 2, "err", [b"several <FILE>s can only be signed in place, with '--inline-editing'"]),
    (["sign", "--debug", "x"], 2, "err", [b"'--debug'"]),
    (["sign", "-c", "c.yaml", "x"], 2, "err", [b"'-c'"]),
    (["sign", "--version"], 2, "err", [b"'--version'"]),
    (["template", "-V"], 2, "err", [b"'-V'"]),
    (["sign", "-o", "out", "-i", "x"], 2, "err", [b"--output <FILE>", b"--inline-editing"]),
    (["sign", "-o"], 2, "err", [b"--output <FILE>"]),
    (["sign", "--output=", "x"], 2, "err", [b"--output <FILE>"]),
    (["--config-file=", "sign", "x"], 2, "err", [b"--config-file <CONFIG_FILE>"]),
    (["-c", "", "sign", "x"], 2, "err", [b"--config-file <CONFIG_FILE>"]),
    (["--debug=true", "sign", "x"], 2, "err", [b"'true'", b"--debug"]),
    (["template", "-e=1"], 2, "err", [b"'1'"]),
    (["help", "nope"], 2, "err", [b"'nope'"]),
    (["-d", "-d", "sign", "x"], 2, "err", [b"--debug"]),
    (["help", "verify"], 0, "out", [b"Usage: kestrov verify [OPTIONS] [FILE]...", b"-k, --public-key <KEY>",
                                    b"--format <FORMAT>"]),
    (["keygen", "-h"], 0, "out", [b"Usage: kestrov keygen [OPTIONS]", b"[default: 3072]"]),
    (["check", "--help"], 0, "out", [b"Usage: kestrov check [OPTIONS] [FILE]...", b"-j, --jobs <N>", b"--changed"]),
    (["keygen", "-b", "1024"], 2, "err", [b"invalid value '1024' for '--bits <BITS>'\n  [possible values: 2048, 3072, 4096]"]),
    (["keygen", "-o", "a", "-o", "b"], 2, "err", [b"'--output <FILE>' cannot be used multiple times"]),
    # Without FILE, and without a configuration that names limit_files.
    (["verify"], 2, "err", [b"not provided:\n  <FILE>...\n"]),
    (["check", "-q"], 2, "err", [b"not provided:\n  <FILE>...\n"]),
    (["verify", "--format", "yaml", "a"], 2, "err", [b"invalid value 'yaml' for '--format <FORMAT>'"]),
    (["check", "--format", "json", "--format", "text"], 2, "err", [b"'--format <FORMAT>' cannot be used multiple times"]),
    (["verify", "--print", "--format=json", "a"], 2, "err", [b"'--print' cannot be used with '--format json'"]),
    (["verify", "--print", "a", "b"], 2, "err", [b"'--print' can only be used with one <FILE>"]),
    (["check", "-j", "0", "f"], 2, "err", [b"invalid value '0' for '--jobs <N>'"]),
    (["check", "-k", "k.pub", "f"], 2, "err", [b"'--public-key <KEY>' can only be used with '--verify'"]),
    (["template", "-e", "--no-input"], 2, "err", [b"'--no-input' cannot be used with '--edit'"]),
    (["pubkey", "x"], 2, "err", [b"'x'"]),
    (["passphrase", "k.der"], 2, "err", [b"'k.der'"]),
    (["help", "passphrase"], 0, "out", [b"Usage: kestrov passphrase [OPTIONS]", b"-k, --key <KEY>", b"--no-passphrase"]),
    (["pubkey", "--der", "--fingerprint"], 2, "err", [b"'--fingerprint' cannot be used with '--der'"]),
]


@pytest.mark.parametrize("args,status,stream,texts", CASES, ids=[" ".join(c[0]) or "(none)" for c in CASES])
def test_command_line(tmp_path, args, status, stream, texts):
    result = run(args, cwd=tmp_path)
    assert result.returncode == status
    shown, other = (result.stdout, result.stderr) if stream == "out" else (result.stderr, result.stdout)
    assert other == b""
    for text in texts:
        assert text in shown
    if status == 2 and args:
        assert shown.startswith(b"error: ")
        assert b"\nUsage: kestrov" in shown
        assert shown.endswith(b"For more information, try '--help'.\n")
    # Nothing ran: no config looked for, no file written.
    assert os.listdir(tmp_path) == []


@pytest.mark.parametrize("command", ["sign", "template", "verify", "keygen", "pubkey", "passphrase", "check", "help"])
def test_help_names_options_as_they_are_typed(tmp_path, command):
    # Never a field of the program's own, such as "[inline_editing]".
    for flag in ("-h", "--help"):
        shown = run([command, flag], cwd=tmp_path).stdout
        assert re.search(rb"\[[a-z_]+\]", shown) is None, shown


def test_version_is_exact(tmp_path):
    result = run(["--version"], cwd=tmp_path)
    assert (result.returncode, result.stdout, result.stderr) == (0, b"kestrov 1.0.0\n", b"")


def test_short_and_long_help_of_the_command_differ(tmp_path):
    short, long = run(["-h"], cwd=tmp_path), run(["--help"], cwd=tmp_path)
    assert short.stdout.startswith(SHORT_ABOUT + b"\n")
    assert LONG_ABOUT not in short.stdout
    assert long.stdout.startswith(LONG_ABOUT)


def test_no_arguments_prints_the_short_help_on_stderr(tmp_path):
    none = run([], cwd=tmp_path)
    assert none.stderr == run(["-h"], cwd=tmp_path).stdout


@pytest.mark.parametrize("args", [
    ["-d", "-c", "my.yaml", "template", "-e", "-s", "-o", "new.yaml"],
    ["-dc", "my.yaml", "template", "-es", "--output=new.yaml"],
    ["sign", "-i", "limits.yaml"],
    ["--config-file", "my.yaml", "sign", "--", "-file-with-dash"],
])
def test_valid_command_lines_reach_the_config_step(tmp_path, args):
    # A valid command line goes on to read the configuration, which is missing here.
    result = run(args, cwd=tmp_path)
    assert result.returncode == 1
    assert result.stderr.startswith(b"Error: ")


def test_non_utf8_arguments_pass_through(tmp_path):
    # An option value that is not UTF-8 is a path like any other: the run goes on to look for it.
    result = run([b"-c", b"conf\xff.yaml", b"sign", b"x\xfe"], cwd=tmp_path)
    assert result.returncode == 1
    assert result.stderr.startswith(b"Error: ")


def test_closed_stdout_does_not_kill_the_run(tmp_path):
    # The reader that went away is not a signal that kills the run, nor a success: the run ends
    # quietly with a failure.
    proc = subprocess.Popen([KESTROV, "--help"], stdout=subprocess.PIPE, stderr=subprocess.PIPE, cwd=tmp_path)
    proc.stdout.close()
    _, err = proc.communicate(timeout=10)
    assert proc.returncode == 1
    assert err == b""


def test_parser_output_is_plain_on_a_terminal(tmp_path):
    child = pexpect.spawn(KESTROV, ["sign"], cwd=str(tmp_path), env=clean_env(TERM="xterm"))
    child.expect(pexpect.EOF)
    child.close()
    assert child.exitstatus == 2
    assert b"\x1b[" not in child.before


@pytest.mark.parametrize("args", [["--help"], ["-V"], ["help", "sign"]])
def test_help_and_version_need_no_working_directory(tmp_path, args):
    # The default config path is formed at start; a working directory that is gone matters only
    # to a run that reads it.
    gone = tmp_path / "gone"
    gone.mkdir()
    result = subprocess.run(["sh", "-c", 'rmdir "$PWD" && exec "$0" "$@"', KESTROV, *args], cwd=gone,
                            env=clean_env(), stdin=subprocess.DEVNULL, capture_output=True, timeout=20)
    assert (result.returncode, result.stderr) == (0, b"")
    assert result.stdout == run(args, cwd=tmp_path).stdout
