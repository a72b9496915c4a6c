"""Bash completion: what Tab offers after each kind of word, and that it knows every option
that the help of each command shows."""

import os
import re
import subprocess

import pytest

from conftest import run

SCRIPT = os.path.join(os.path.dirname(__file__), "..", "..", "completions", "kestrov.bash")


def complete(line, cwd):
    """The words bash offers for `line` (the cursor at its end) through the kestrov script."""
    program = (
        f'source "{os.path.abspath(SCRIPT)}"\n'
        'read -r -a COMP_WORDS <<<"$LINE"\n'
        '[[ $LINE == *" " ]] && COMP_WORDS+=("")\n'
        'COMP_CWORD=$((${#COMP_WORDS[@]} - 1))\n'
        '_kestrov\n'
        'printf "%s\\n" "${COMPREPLY[@]}"\n'
    )
    result = subprocess.run(["bash", "-c", program], env={**os.environ, "LINE": line}, cwd=cwd,
                            capture_output=True, text=True, check=True)
    return sorted(w for w in result.stdout.split("\n") if w)


@pytest.mark.parametrize("line,expected", [
    ("kestrov ", ["check", "help", "keygen", "pubkey", "sign", "template", "verify"]),
    ("kestrov -d ve", ["verify"]),
    ("kestrov -c limits-config.yaml si", ["sign"]),
    ("kestrov --", ["--config-file", "--debug", "--help", "--version"]),
    ("kestrov sign --", ["--help", "--inline-editing", "--no-input", "--output", "--yes"]),
    ("kestrov keygen --bits ", ["2048", "3072", "4096"]),
    ("kestrov check --j", ["--jobs"]),
    ("kestrov help p", ["pubkey"]),
    ("kestrov sign li", ["limits-a.txt", "limits-b.txt"]),
    ("kestrov verify -k ke", ["key.pub"]),
    ("kestrov -c li", ["limits-a.txt", "limits-b.txt"]),
    ("kestrov check --jobs ", []),
])
def test_completion_offers(tmp_path, line, expected):
    for name in ("limits-a.txt", "limits-b.txt", "key.pub"):
        (tmp_path / name).write_text("")
    assert complete(line, tmp_path) == expected


@pytest.mark.parametrize("command", ["sign", "template", "verify", "keygen", "pubkey", "check"])
def test_completion_knows_every_option_of_the_help(tmp_path, command):
    help_text = run([command, "--help"], cwd=tmp_path).stdout.decode()
    options = set(re.findall(r"(?<![\w-])--?[a-zA-Z][\w-]*", help_text))
    assert sorted(options - set(complete(f"kestrov {command} -", tmp_path))) == []
