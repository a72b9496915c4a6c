#!/usr/bin/env bash
# Shows kestrov end to end on the example files: makes a passphrase-protected signing key with
# kestrov keygen, generates and signs a template, signs a hand-written limit file, and checks both
# signatures with kestrov verify and, independently, with python3 and openssl; then re-signs
# without a question and checks every file at once with kestrov check, as CI would.
# The key and checking commands are not written here: they are the README's own blocks (marked
# "<!-- demo: NAME -->"), run as they stand, so that what the README tells users to type is what
# this demo tests. In those blocks `kestrov` is the binary under test.
# Everything happens in a scratch directory that is removed at the end; no key is kept.
set -euo pipefail

examples=$(cd "$(dirname "$0")" && pwd)
readme=$examples/../README.md
kestrov_bin=${KESTROV:-$examples/../build/kestrov}
kestrov_bin=$(cd "$(dirname "$kestrov_bin")" && pwd)/$(basename "$kestrov_bin")
kestrov() { "$kestrov_bin" "$@"; }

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

modes() {
  local f
  for f; do echo "$f: $(wc -c <"$f") bytes, mode $(stat -c %a "$f")"; done
}

step "Make a signing key with kestrov keygen, as the README shows, protected by a passphrase"
# There is no terminal here to ask for the passphrase: it comes from the environment, as in CI.
# kestrov takes it out of its environment at start, so no validator or generator sees it.
export KESTROV_PASSPHRASE="demo passphrase, not a secret"
run_readme_block keygen
modes signing-key.der signing-key.der.pub
run_readme_block fingerprint

step "Bring a key made elsewhere: the README's openssl recipe, then kestrov reads it"
mkdir elsewhere
(
  cd elsewhere
  umask_before=$(umask)
  run_readme_block make-key
  if [ "$(umask)" != "$umask_before" ]; then
    echo "demo: the README's key recipe changed the shell's umask" >&2
    exit 1
  fi
  modes signing-key.der
  kestrov pubkey -k signing-key.der --fingerprint
)

step "kestrov template --sign (writes 'limits'), checked with python3 and openssl as the README shows"
kestrov template --sign </dev/null
run_readme_block verify
cat limits; echo
mv limits tenant-limits

step "kestrov sign edge-limits.txt (writes 'limits'), checked with python3 and openssl as the README shows"
printf '%s\n' "max_connections: 250" "max_requests_per_minute: 1200" "max_upload_mb: 100" >edge-limits.txt
kestrov sign edge-limits.txt </dev/null
run_readme_block verify
cat limits; echo

step "kestrov verify tenant-limits limits"
kestrov verify tenant-limits limits

step "A signed file changed afterwards fails"
sed 's/1200/9999/' limits >changed-limits
kestrov verify changed-limits || echo "(exit status $?)"

step "kestrov sign --no-input --yes -i limits: re-signed in place, as a CI job would, without a question"
kestrov sign --no-input --yes -i limits

step "kestrov check --verify: every file at once, one block each, as a CI job or a git hook runs it"
kestrov check --verify tenant-limits limits changed-limits || echo "(exit status $?)"

step "kestrov sign broken-limits.txt without a terminal: the complaint, then the error"
printf '%s\n' "max_connections: lots" >broken-limits.txt
kestrov sign -o broken-signed broken-limits.txt </dev/null || echo "(exit status $?, nothing written)"
