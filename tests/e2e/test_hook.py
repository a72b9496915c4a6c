"""The pre-commit hook the repository declares, run as pre-commit runs it: its entry with the
staged files that its `files` pattern matches, in the root of a repository of limit files."""

import os
import re
import shlex

import yaml

from conftest import KESTROV, fingerprint, signed_text

HOOKS = os.path.join(os.path.dirname(__file__), "..", "..", ".pre-commit-hooks.yaml")


def test_the_hook_checks_the_limit_files_and_nothing_else(workspace, signing_key):
    with open(HOOKS, encoding="utf-8") as hooks:
        (hook,) = yaml.safe_load(hooks)
    assert (hook["id"], hook["language"], hook["entry"]) == ("kestrov-check", "system", "kestrov check --verify")
    assert hook.get("pass_filenames", True) and hook["require_serial"]

    (workspace.path / "limits" / "eu").mkdir(parents=True)
    workspace.write("limits/eu/edge.txt", signed_text(signing_key[0], "alpha: 1"))
    workspace.write("limits/tenant.txt", signed_text(signing_key[0], "beta: 2"))
    workspace.write("keys.pub", "-----BEGIN PUBLIC KEY-----\n")
    staged = sorted(["limits/eu/edge.txt", "limits/tenant.txt", "keys.pub", "limits-config.yaml",
                     "scripts/validator.py", "README.md"])
    files = [path for path in staged if re.search(hook.get("files", ""), path)]

    entry = shlex.split(hook["entry"])
    result = workspace.run(*entry[1:], *files)
    assert entry[0] == os.path.basename(KESTROV)
    key = fingerprint(workspace.public_key)
    assert (result.returncode, result.stderr) == (0, b"")
    assert result.stdout == f"limits/eu/edge.txt: OK (key {key})\nlimits/tenant.txt: OK (key {key})\n".encode()
