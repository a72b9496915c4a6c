"""The manual page: well-formed for mandoc, and in step with the options the tool accepts."""

import os
import re
import subprocess

import pytest

from conftest import run

MANUAL = os.path.join(os.path.dirname(__file__), "..", "..", "doc", "kestrov.1")


def test_manual_passes_mandoc_lint():
    result = subprocess.run(["mandoc", "-Tlint", "-Wwarning", MANUAL], capture_output=True, text=True)
    assert (result.returncode, result.stdout + result.stderr) == (0, "")


@pytest.mark.parametrize("command", [[], ["sign"], ["template"], ["verify"], ["keygen"], ["pubkey"], ["check"]],
                         ids=["kestrov", "sign", "template", "verify", "keygen", "pubkey", "check"])
def test_manual_names_every_option_of_the_help(tmp_path, command):
    with open(MANUAL, encoding="utf-8") as source:
        manual = source.read().replace("\\-", "-")
    help_text = run([*command, "--help"], cwd=tmp_path).stdout.decode()
    options = set(re.findall(r"(?<![\w-])--?[a-zA-Z][\w-]*", help_text))
    assert options, help_text
    assert sorted(o for o in options if o not in manual) == []
