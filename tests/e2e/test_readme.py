"""The README's own recipes work: `make demo` runs kestrov keygen, the fingerprint pipeline, the
openssl key recipe and the openssl check exactly as the README shows them (it reads them from the
README), so running the demo tests them."""

import os
import re
import subprocess

from conftest import KESTROV, clean_env

ROOT = os.path.join(os.path.dirname(__file__), "..", "..")


def test_the_demo_runs_the_readme_recipes():
    result = subprocess.run([os.path.join(ROOT, "examples", "demo.sh")], env=clean_env(KESTROV=KESTROV),
                            stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=300)
    assert result.returncode == 0, result.stdout + result.stderr
    with open(os.path.join(ROOT, "README.md"), encoding="utf-8") as readme:
        recipe = readme.read().split("<!-- demo: verify -->\n\n", 1)[1].split("\n\n", 1)[0]
    assert "\n".join("  $ " + line[4:] for line in recipe.splitlines()) in result.stdout
    assert result.stdout.count("\nVerified OK\n") == 2
    # Both ways to make a key keep it to its owner.
    assert len(re.findall(r"\nsigning-key\.der: \d+ bytes, mode 600\n", result.stdout)) == 2
    # The fingerprint keygen prints is the README pipeline's, and verify names the key by it.
    fingerprint = re.search(r"\nFingerprint: sha256:([0-9a-f]{64})\n", result.stdout).group(1)
    assert f"\n{fingerprint}  -\n" in result.stdout
    assert f"\ntenant-limits: OK (key sha256:{fingerprint})\nlimits: OK (key sha256:{fingerprint})\n" in result.stdout
    assert "\nchanged-limits: BAD SIGNATURE (" in result.stdout
    # Re-signed in place without a question, and checked with the others by kestrov check.
    assert "Signature found in file. Do you want to replace it? yes\n" in result.stderr
    assert (f"\ntenant-limits: OK (key sha256:{fingerprint})\nlimits: OK (key sha256:{fingerprint})\n"
            "changed-limits: BAD SIGNATURE (") in result.stdout.split("kestrov check --verify", 1)[1]
    # The rejected file's complaint comes before the error, without a terminal.
    assert "File is invalid\nline 1: expected 'name: number'" in result.stderr
