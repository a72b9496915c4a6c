"""Bash completion: what Tab offers after each kind of word, and that it knows every option
that the help of each command shows."""

import os
import re
import subprocess

import pexpect
import pytest

from conftest import run

SCRIPT = os.path.join(os.path.dirname(__file__), "..", "..", "completions", "kestrov.bash")


def words_of(line, break_at_equals=True):
    """The words bash makes of `line` for completion: split at white space and, with bash's
    default COMP_WORDBREAKS, with each run of '=' a word of its own; an empty last word when the
    line ends in a space."""
    words = re.findall(r"[^\s=]+|=+" if break_at_equals else r"\S+", line)
    return words + [""] if line.endswith(" ") else words


def complete(line, cwd, break_at_equals=True):
    """The words bash offers for `line` (the cursor at its end) through the kestrov script."""
    program = (
        f'source "{os.path.abspath(SCRIPT)}"\n'
        'mapfile -t COMP_WORDS <<<"$WORDS"\n'
        'COMP_CWORD=$((${#COMP_WORDS[@]} - 1))\n'
        '_kestrov\n'
        'printf "%s\\n" "${COMPREPLY[@]}"\n'
    )
    words = "\n".join(words_of(line, break_at_equals))
    result = subprocess.run(["bash", "-c", program], env={**os.environ, "WORDS": words}, cwd=cwd,
                            capture_output=True, text=True, check=True)
    return sorted(w for w in result.stdout.split("\n") if w)


@pytest.fixture
def files(tmp_path):
    """A directory with two limit files and a key for the file names to complete."""
    for name in ("limits-a.txt", "limits-b.txt", "key.pub"):
        (tmp_path / name).write_text("")
    return tmp_path


@pytest.mark.parametrize("line,expected", [
    ("kestrov ", ["check", "help", "keygen", "keys", "passphrase", "pubkey", "sign", "template", "verify"]),
    ("kestrov -d ve", ["verify"]),
    ("kestrov -c limits-config.yaml si", ["sign"]),
    ("kestrov --", ["--config-file", "--debug", "--help", "--version"]),
    ("kestrov sign --", ["--help", "--inline-editing", "--no-input", "--output", "--yes"]),
    ("kestrov keygen --bits ", ["2048", "3072", "4096"]),
    ("kestrov check --j", ["--jobs"]),
    ("kestrov help p", ["passphrase", "pubkey"]),
    ("kestrov passphrase --", ["--help", "--key", "--no-passphrase"]),
    ("kestrov passphrase -k ke", ["key.pub"]),
    ("kestrov keys --", ["--help", "--login", "--module"]),
    ("kestrov keys --module ke", ["key.pub"]),
    ("kestrov keys -m=li", ["limits-a.txt", "limits-b.txt"]),
    ("kestrov sign li", ["limits-a.txt", "limits-b.txt"]),
    ("kestrov verify -k ke", ["key.pub"]),
    ("kestrov -c li", ["limits-a.txt", "limits-b.txt"]),
    ("kestrov check --jobs ", []),
    # The "--option=VALUE" forms: bash makes "=" a word of its own, and the value is completed.
    ("kestrov sign --output=", ["key.pub", "limits-a.txt", "limits-b.txt"]),
    ("kestrov sign --output=li", ["limits-a.txt", "limits-b.txt"]),
    ("kestrov template -o=ke", ["key.pub"]),
    ("kestrov --config-file=li", ["limits-a.txt", "limits-b.txt"]),
    ("kestrov --config-file=key.pub si", ["sign"]),
    ("kestrov -c=key.pub verify --public-key=k", ["key.pub"]),
    ("kestrov check --verify --public-key=ke", ["key.pub"]),
    ("kestrov pubkey --key=k", ["key.pub"]),
    ("kestrov keygen --bits=", ["2048", "3072", "4096"]),
    ("kestrov keygen --bits=3", ["3072"]),
    ("kestrov check --jobs=", []),
    # "-" is standard output for the files sign, template and pubkey write, not for keygen's key.
    ("kestrov sign -o -", ["-"]),
    ("kestrov template --output=-", ["-"]),
    ("kestrov pubkey -o -", ["-"]),
    ("kestrov keygen -o -", []),
    ("kestrov verify --format ", ["json", "text"]),
    ("kestrov check --format=j", ["json"]),
    ("kestrov check --ch", ["--changed"]),
    ("kestrov sign --format ", []),
])
def test_completion_offers(files, line, expected):
    assert complete(line, files) == expected


@pytest.mark.parametrize("line,expected", [
    ("kestrov sign --output=li", ["--output=limits-a.txt", "--output=limits-b.txt"]),
    ("kestrov --config-file=ke", ["--config-file=key.pub"]),
    ("kestrov --config-file=key.pub ve", ["verify"]),
    ("kestrov verify --public-key=ke", ["--public-key=key.pub"]),
    ("kestrov pubkey --key=", ["--key=key.pub", "--key=limits-a.txt", "--key=limits-b.txt"]),
    ("kestrov keygen --bits=4", ["--bits=4096"]),
    ("kestrov check --jobs=", []),
    ("kestrov verify --format=t", ["--format=text"]),
])
def test_completion_of_whole_option_words(files, line, expected):
    """Where COMP_WORDBREAKS lacks '=' (as some setups make it), "--output=li" is one word, and
    each offer keeps the option in front."""
    assert complete(line, files, break_at_equals=False) == expected


@pytest.mark.parametrize("typed,arguments", [
    ("template --output=ke", ["template", "--output=key.pub"]),
    ("-c=ke", ["-c=key.pub"]),
    ("keygen --bits=40", ["keygen", "--bits=4096"]),
])
def test_tab_in_an_interactive_bash_completes_the_value(tmp_path, typed, arguments):
    """Tab in a real bash on a terminal, where readline splits the line itself: the command line
    that runs is the completed one (here `kestrov` is a function that prints its arguments)."""
    (tmp_path / "key.pub").write_text("")
    shell = pexpect.spawn("bash", ["--norc", "--noprofile", "-i"], cwd=str(tmp_path), encoding="utf-8",
                          env={"PATH": os.environ["PATH"], "HOME": str(tmp_path), "TERM": "dumb", "PS1": "$ "},
                          timeout=10)
    shell.expect_exact("$ ")
    shell.sendline(f'source "{os.path.abspath(SCRIPT)}"; kestrov() {{ printf "<%s>" "$@"; echo; }}')
    shell.expect_exact("$ ")
    shell.send(f"kestrov {typed}\t")
    shell.sendline("")
    shell.expect(r"\n(<.*>)\r?\n")
    assert shell.match.group(1) == "".join(f"<{a}>" for a in arguments)
    shell.sendline("exit")
    shell.expect(pexpect.EOF)


@pytest.mark.parametrize("command", ["sign", "template", "verify", "keygen", "pubkey", "passphrase", "keys",
                                     "check"])
def test_completion_knows_every_option_of_the_help(tmp_path, command):
    help_text = run([command, "--help"], cwd=tmp_path).stdout.decode()
    options = set(re.findall(r"(?<![\w-])--?[a-zA-Z][\w-]*", help_text))
    assert sorted(options - set(complete(f"kestrov {command} -", tmp_path))) == []
