"""The configuration file as a user meets it: where it is looked for, why it is refused, and
that hostile files end quickly with a clear message. Both subcommands read it first."""

import os
import subprocess

import pytest

from conftest import KESTROV, clean_env, run

SUBCOMMANDS = [["sign", "limits.txt"], ["template"]]
VALID = b"schema_validator: validator.py\n"


def laughs(last_line):
    """The billion laughs: nine levels of nine aliases each, then `last_line`."""
    lines = [b"l0: &l0 lol"]
    for level in range(1, 10):
        items = b", ".join([b"*l%d" % (level - 1)] * 9)
        lines.append(b"l%d: &l%d [%s]" % (level, level, items))
    return b"\n".join(lines + [last_line]) + b"\n"


def make_dangling_link(path):
    os.symlink(path.parent / "nowhere.yaml", path)


def make_huge(path):
    # Sparse, so the test writes nothing: the size alone must refuse it.
    with open(path, "wb") as f:
        f.truncate(50 * 1024 * 1024)


def writer(content):
    return lambda path: path.write_bytes(content)


# (how the config path is made, the message after "Error: ")
FAILURES = [
    (lambda path: None, b"Config file does not exist"),
    (make_dangling_link, b"Config file does not exist"),
    (os.mkdir, b"Failed to read config file: Is a directory (os error 21)"),
    (writer(b"schema_validator: caf\xe9.py\n"), b"Failed to read config file: stream did not contain valid UTF-8"),
    (writer(bytes(range(256)) * 16), b"Failed to read config file: stream did not contain valid UTF-8"),
    (writer(b"\x00\x01\x02garbage"), b"Failed to parse config file: control characters are not allowed at position 0"),
    (make_huge, b"Failed to read config file: File too large (os error 27)"),
    (writer(b""), b"Failed to parse config file: missing field `schema_validator`"),
    (writer(b"schema_validator: v.py\nsignature_start: \"\\u00a0 \"\n"),
     b"Failed to parse config file: signature_start: must not be blank at line 2 column 18"),
    (writer(b"schema_validator: [v.py]\n"),
     b"Failed to parse config file: schema_validator: invalid type: sequence, expected path string at line 1 column 19"),
    (writer(b"x: " + b"[" * 100000 + b"]" * 100000 + b"\n" + VALID),
     b"Failed to parse config file: nesting deeper than 256 levels at line 1 column 259"),
    (writer(laughs(b"schema_validator: *l9")),
     b"Failed to parse config file: schema_validator: invalid type: sequence, expected path string at line 10 column 5"),
]
FAILURE_IDS = ["missing", "dangling-link", "directory", "invalid-utf8", "binary", "control-chars", "50MB",
               "empty", "blank-marker", "list-value", "deep-nesting", "billion-laughs-value"]


@pytest.mark.parametrize("subcommand", SUBCOMMANDS, ids=["sign", "template"])
@pytest.mark.parametrize("make,message", FAILURES, ids=FAILURE_IDS)
def test_config_errors_end_the_run(tmp_path, subcommand, make, message):
    config = tmp_path / "config.yaml"
    make(config)
    result = run(["-c", str(config), *subcommand], cwd=tmp_path, timeout=20)
    assert (result.returncode, result.stderr) == (1, b"Error: " + message + b"\n")
    assert result.stdout == b""


# Markers that could never be found again where they were written, refused before any command
# uses them: white space at an end is trimmed off the marker line, and a marker of Base64
# characters alone can turn up inside a signature block.
@pytest.mark.parametrize("marker, fault", [
    (b"'--- END '", b"must not begin or end with white space"),
    (b'"\\t-S-"', b"must not begin or end with white space"),
    (b'"\\u3000SIG"', b"must not begin or end with white space"),
    (b'"=="', b"must hold a character outside the Base64 alphabet"),
    (b"Sig", b"must hold a character outside the Base64 alphabet"),
    (b"Ab+/09=", b"must hold a character outside the Base64 alphabet"),
], ids=["trailing-space", "leading-tab", "leading-ideographic-space", "padding", "letters", "alphabet"])
@pytest.mark.parametrize("command", [["sign", "limits.txt"], ["verify", "-k", "k.pem", "limits.txt"],
                                     ["check", "limits.txt"]], ids=["sign", "verify", "check"])
def test_markers_that_cannot_work_are_refused(tmp_path, command, marker, fault):
    config = tmp_path / "config.yaml"
    config.write_bytes(b"schema_validator: v.py\nsignature_start: " + marker + b"\n")
    result = run(["-c", str(config), *command], cwd=tmp_path, timeout=20)
    assert (result.returncode, result.stdout) == (1, b"")
    assert result.stderr == b"Error: Failed to parse config file: signature_start: " + fault + b" at line 2 column 18\n"


# Devices are read like files: the null device is an empty text, and an endless one stops one
# byte past the size limit.
@pytest.mark.parametrize("device, message", [
    ("/dev/null", b"Failed to parse config file: missing field `schema_validator`"),
    ("/dev/zero", b"Failed to read config file: File too large (os error 27)"),
])
def test_device_is_read_like_a_file(device, message):
    result = run(["-c", device, "template"], timeout=20)
    assert (result.returncode, result.stderr) == (1, b"Error: " + message + b"\n")


# A pipe is read to its end: standard input, and a shell's process substitution.
@pytest.mark.parametrize("shell", [
    'printf "schema_validator: v.py\\n" | "$0" -c /dev/stdin template',
    '"$0" -c <(printf "schema_validator: v.py\\n") template',
], ids=["stdin", "process-substitution"])
def test_pipe_is_read_to_its_end(tmp_path, shell):
    result = subprocess.run(["bash", "-c", shell, KESTROV], cwd=tmp_path, env=clean_env(),
                            capture_output=True, timeout=20)
    # Past the configuration: the run fails for want of a generator, not over the file.
    assert (result.returncode, result.stderr) == (
        1, b"Error: No example generator configured ('template_generator')\n")


@pytest.mark.skipif(os.geteuid() == 0, reason="root searches every directory")
def test_file_in_unsearchable_directory_does_not_exist(tmp_path):
    locked = tmp_path / "locked"
    locked.mkdir()
    (locked / "config.yaml").write_bytes(VALID)
    locked.chmod(0o600)
    try:
        result = run(["-c", str(locked / "config.yaml"), "template"], cwd=tmp_path)
    finally:
        locked.chmod(0o700)
    assert result.stderr == b"Error: Config file does not exist\n"


def test_path_through_a_file_does_not_exist(tmp_path):
    (tmp_path / "plain").write_bytes(VALID)
    result = run(["-c", str(tmp_path / "plain" / "config.yaml"), "template"], cwd=tmp_path)
    assert result.stderr == b"Error: Config file does not exist\n"


# Only a missing file "does not exist": a file that cannot be looked at (an I/O error, made
# here by strace on the first stat of that path) is reported with the system's reason.
@pytest.mark.parametrize("given", [True, False], ids=["given", "default"])
def test_a_config_file_that_cannot_be_looked_at_is_not_missing(tmp_path, strace, given):
    config = tmp_path / "limits-config.yaml"
    config.write_bytes(VALID)
    args = ["-c", str(config), "template"] if given else ["keygen", "-b", "2048"]
    result = subprocess.run([strace, "-o", "/dev/null", "-P", str(config), "-e", "trace=newfstatat,stat",
                             "-e", "inject=newfstatat,stat:error=EIO:when=1", KESTROV, *args],
                            cwd=tmp_path, env=clean_env(), capture_output=True, timeout=60)
    assert (result.returncode, result.stdout) == (1, b"")
    assert result.stderr == b"Error: Failed to read config file: Input/output error (os error 5)\n"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["limits-config.yaml"]


def test_default_path_is_in_start_directory(tmp_path):
    assert run(["template"], cwd=tmp_path).stderr == b"Error: Config file does not exist\n"
    (tmp_path / "limits-config.yaml").write_bytes(b"signing_key: k\n")
    assert run(["template"], cwd=tmp_path).stderr == (
        b"Error: Failed to parse config file: missing field `schema_validator`\n")


def run_in_removed_directory(tmp_path, *args):
    """Runs kestrov with `args` from a working directory that is removed just before it starts."""
    gone = tmp_path / "gone"
    gone.mkdir()
    return subprocess.run(["sh", "-c", 'rmdir "$PWD" && exec "$0" "$@"', KESTROV, *args], cwd=gone,
                          env=clean_env(), stdin=subprocess.DEVNULL, capture_output=True, timeout=20)


def test_unknown_start_directory_is_reported(tmp_path):
    result = run_in_removed_directory(tmp_path, "template")
    assert (result.returncode, result.stderr) == (
        1, b"Error: Failed to determine the current directory: No such file or directory (os error 2)\n")


def test_config_file_option_needs_no_start_directory(tmp_path):
    (tmp_path / "c.yaml").write_bytes(b"[]")
    result = run_in_removed_directory(tmp_path, "-c", str(tmp_path / "c.yaml"), "template")
    assert result.stderr == b"Error: Failed to parse config file: invalid type: sequence, expected struct Config\n"


def test_relative_path_is_taken_from_working_directory(tmp_path):
    (tmp_path / "sub").mkdir()
    (tmp_path / "sub" / "c.yaml").write_bytes(b"schema_validator: v\nschema_validator: w\n")
    result = run(["--config-file", "sub/c.yaml", "sign", "limits.txt"], cwd=tmp_path)
    assert result.stderr == b"Error: Failed to parse config file: duplicate field `schema_validator`\n"


# Valid configurations: the run gets past the configuration and fails later for another reason
# (the limit file or the generator is missing), never with a configuration message.
ACCEPTED = [
    VALID,
    b"# settings\nschema_validator: ~\nsignature_start: null\nother: {nested: [1, 2]}\n",
    laughs(VALID.rstrip()),
]


@pytest.mark.parametrize("subcommand", SUBCOMMANDS, ids=["sign", "template"])
@pytest.mark.parametrize("content", ACCEPTED, ids=["minimal", "nulls-and-extras", "billion-laughs-ignored"])
def test_valid_config_gets_past_reading(tmp_path, subcommand, content):
    (tmp_path / "limits-config.yaml").write_bytes(content)
    result = run(subcommand, cwd=tmp_path, timeout=20)
    assert result.returncode == 1
    assert result.stderr.startswith(b"Error: ")
    assert b"config file" not in result.stderr.lower()
