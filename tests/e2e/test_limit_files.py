"""`limit_files` in the configuration: `check` and `verify` without FILE take every file its
patterns match, below the configuration's directory, in byte order and named as typed from the
working directory; a pattern that matches nothing fails the run before anything is checked."""

import os

import pytest

from conftest import fingerprint, run, signed_text

# Limit files at several depths, and files beside them that are none.
TREE = {
    "limits/b.txt": "beta: 2",
    "limits/a-b.txt": "alpha: 1",
    "limits/eu/west.txt": "gamma: 3",
    "limits/README.md": "# the limits",
    "limits/.gitkeep": "",
    "services/api/limits/edge.txt": "delta: 4",
    "services/api/docs/notes.txt": "not a limit file",
    "docs/x.txt": "not a limit file",
}
PATTERNS = "limit_files:\n  - limits/**/*.txt\n  - services/*/limits/*.txt\n"
FOUND = ["limits/a-b.txt", "limits/b.txt", "limits/eu/west.txt", "services/api/limits/edge.txt"]


def make_tree(root, signing_key, signed=False):
    for name, text in TREE.items():
        path = root / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(signed_text(signing_key[0], text) if signed and text else text)


@pytest.fixture
def repository(workspace, signing_key):
    make_tree(workspace.path, signing_key, signed=True)
    with open(workspace.config, "a") as config:
        config.write(PATTERNS)
    return workspace


def test_check_takes_every_limit_file_in_byte_order(repository):
    result = repository.run("check")
    assert (result.returncode, result.stderr) == (0, b"")
    assert result.stdout == b"".join(f"{name}: OK\n".encode() for name in FOUND)


def test_verify_takes_the_same_files(repository):
    result = repository.run("verify")
    key = fingerprint(repository.public_key)
    assert (result.returncode, result.stderr) == (0, b"")
    assert result.stdout == b"".join(f"{name}: OK (key {key})\n".encode() for name in FOUND)


def test_named_files_still_decide(repository):
    result = repository.run("check", "docs/x.txt")
    assert (result.returncode, result.stdout) == (0, b"docs/x.txt: OK\n")


@pytest.mark.parametrize("where", ["below", "absolute"])
def test_files_are_named_from_the_working_directory(workspace, signing_key, where):
    """The patterns are relative to the configuration's directory, wherever kestrov runs."""
    repo = workspace.path / "repo"
    repo.mkdir()
    make_tree(repo, signing_key)
    (repo / "config.yaml").write_text(workspace.config.read_text() + PATTERNS)
    config = "repo/config.yaml" if where == "below" else str(repo / "config.yaml")
    prefix = "repo/" if where == "below" else str(repo) + "/"
    result = workspace.run("-c", config, "check", "-q")
    assert (result.returncode, result.stdout, result.stderr) == (0, b"", b"")
    result = workspace.run("-c", config, "check")
    assert result.stdout == b"".join(f"{prefix}{name}: OK\n".encode() for name in FOUND)
    if where == "absolute":
        elsewhere = run(["-c", config, "check"], cwd="/", env=workspace.quick_path(None))
        assert elsewhere.stdout == result.stdout


@pytest.mark.parametrize("patterns, message", [
    (["limits/*.txt", "config/*.txt"], b"No file matches limit_files pattern 'config/*.txt'"),
    (["x/*", "limits/*.txt", "limits/*.yaml"], b"No file matches limit_files patterns 'x/*', 'limits/*.yaml'"),
    (["limits/README.md/*"], b"No file matches limit_files pattern 'limits/README.md/*'"),
], ids=["one", "two", "file-as-directory"])
@pytest.mark.parametrize("command", ["check", "verify"])
def test_a_pattern_that_matches_nothing_fails_the_run(repository, patterns, message, command):
    repository.config.write_text(repository.config.read_text().replace(PATTERNS, "limit_files: [%s]\n"
                                                                       % ", ".join(patterns)))
    result = repository.run(command)
    assert (result.returncode, result.stdout, result.stderr) == (1, b"", b"Error: " + message + b"\n")


@pytest.mark.parametrize("line, message", [
    ("limit_files: ../shared/*.txt",
     b"limit_files: \"../shared/*.txt\" leaves the directory of the config file ('..') at line 4 column 14"),
    ("limit_files: /etc/*.conf",
     b"limit_files: \"/etc/*.conf\" is absolute: patterns are relative to the directory of the config file "
     b"at line 4 column 14"),
    ("limit_files: []", b"limit_files: must name at least one pattern at line 4 column 14"),
], ids=["parent", "absolute", "empty-list"])
def test_patterns_that_name_nothing_below_the_directory_are_refused(workspace, line, message):
    with open(workspace.config, "a") as config:
        config.write(line + "\n")
    result = workspace.run("check")
    assert (result.returncode, result.stderr) == (1, b"Error: Failed to parse config file: " + message + b"\n")


@pytest.mark.parametrize("command", ["check", "verify"])
def test_without_file_and_without_limit_files_it_is_a_usage_error(workspace, command):
    result = workspace.run(command)
    assert (result.returncode, result.stdout) == (2, b"")
    assert result.stderr == (b"error: the following required arguments were not provided:\n"
                             b"  <FILE>...\n\n"
                             b"Usage: kestrov " + command.encode() + b" [OPTIONS] [FILE]...\n\n"
                             b"For more information, try '--help'.\n")


def test_links_to_directories_are_not_followed(repository, tmp_path_factory):
    outside = tmp_path_factory.mktemp("outside")
    (outside / "stray.txt").write_text("not ours")
    os.symlink(outside, repository.path / "limits" / "linked")
    result = repository.run("check")
    assert result.stdout == b"".join(f"{name}: OK\n".encode() for name in FOUND)
