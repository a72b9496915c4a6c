#!/usr/bin/env bash
# Shows kestrov end to end on the example files: makes a signing key, generates and signs a
# template, signs a hand-written limit file, and checks both signatures with openssl.
# The key recipe and the openssl check are not written here: they are the README's own blocks
# (marked "<!-- demo: NAME -->"), run as they stand, so that what the README tells users to
# type is what this demo tests.
# Everything happens in a scratch directory that is removed at the end; no key is kept.
set -euo pipefail

examples=$(cd "$(dirname "$0")" && pwd)
readme=$examples/../README.md
kestrov=${KESTROV:-$examples/../build/kestrov}
kestrov=$(cd "$(dirname "$kestrov")" && pwd)/$(basename "$kestrov")

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cp "$examples/validator.py" "$examples/generator.py" "$examples/limits-config.yaml" "$scratch/"
cd "$scratch"

step() { printf '\n== %s\n' "$*"; }

# The indented code block that follows the line "<!-- demo: NAME -->" in the README, unindented.
readme_block() {
  awk -v mark="<!-- demo: $1 -->" '
    $0 == mark { found = 1; next }
    !found { next }
    /^    / { sub(/^    /, ""); print; started = 1; next }
    /^$/ { if (started) print; next }
    { exit }
  ' "$readme"
}

# Shows a README block and runs it in this shell, as a user who pastes it would.
run_readme_block() {
  local code
  code=$(readme_block "$1")
  if [ -z "$code" ]; then
    echo "demo: README.md has no block marked <!-- demo: $1 -->" >&2
    exit 1
  fi
  printf '%s\n' "$code" | sed 's/^/  $ /'
  eval "$code"
}

step "Make a 2048-bit signing key (PKCS#8 DER), as the README shows"
umask_before=$(umask)
run_readme_block make-key
if [ "$(umask)" != "$umask_before" ]; then
  echo "demo: the README's key recipe changed the shell's umask" >&2
  exit 1
fi
echo "signing-key.der: $(wc -c <signing-key.der) bytes, mode $(stat -c %a signing-key.der)"

step "kestrov template --sign (writes 'limits'), checked as the README shows"
"$kestrov" template --sign </dev/null
run_readme_block verify
cat limits; echo
mv limits tenant-limits

step "kestrov sign edge-limits.txt (writes 'limits'), checked as the README shows"
printf '%s\n' "max_connections: 250" "max_requests_per_minute: 1200" "max_upload_mb: 100" >edge-limits.txt
"$kestrov" sign edge-limits.txt </dev/null
run_readme_block verify
cat limits; echo

step "kestrov sign broken-limits.txt without a terminal: the complaint, then the error"
printf '%s\n' "max_connections: lots" >broken-limits.txt
"$kestrov" sign -o broken-signed broken-limits.txt </dev/null || echo "(exit status $?, nothing written)"
