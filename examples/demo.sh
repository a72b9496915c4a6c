#!/usr/bin/env bash
# Shows kestrov end to end on the example files: makes a signing key, generates and signs a
# template, signs a hand-written limit file, and checks both signatures with kestrov verify and,
# independently, with openssl.
# Everything happens in a scratch directory that is removed at the end; no key is kept.
set -euo pipefail

examples=$(cd "$(dirname "$0")" && pwd)
kestrov=${KESTROV:-$examples/../build/kestrov}
kestrov=$(cd "$(dirname "$kestrov")" && pwd)/$(basename "$kestrov")
marker="---SIGNATURE---"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cp "$examples/validator.py" "$examples/generator.py" "$examples/limits-config.yaml" "$scratch/"
cd "$scratch"

step() { printf '\n== %s\n' "$*"; }

# The README's openssl pipeline: the signed bytes are the lines before the empty line above the
# marker, without the last line feed; the Base64 lines after the marker are the signature.
openssl_verify() {
  local n
  n=$(grep -F -n -m1 -- "$marker" "$1" | cut -d: -f1)
  head -n $((n-2)) "$1" | head -c -1 > content
  tail -n +$((n+1)) "$1" | base64 -d > signature
  openssl dgst -sha256 -verify signing-key.der.pub -signature signature content
  rm -f content signature
}

step "kestrov keygen -b 2048 (the private key goes to signing_key of the config, 0600)"
"$kestrov" keygen -b 2048
ls -l signing-key.der signing-key.der.pub
echo "openssl's fingerprint: sha256:$(openssl pkey -pubin -in signing-key.der.pub -outform DER | sha256sum | cut -d' ' -f1)"

step "kestrov template --sign --output tenant-limits"
"$kestrov" template --sign --output tenant-limits </dev/null
cat tenant-limits; echo

step "kestrov sign edge-limits.txt (writes the signed file to 'limits')"
printf '%s\n' "max_connections: 250" "max_requests_per_minute: 1200" "max_upload_mb: 100" >edge-limits.txt
"$kestrov" sign edge-limits.txt </dev/null
cat limits; echo

step "kestrov verify tenant-limits limits"
"$kestrov" verify tenant-limits limits

step "The same check with openssl alone"
openssl_verify tenant-limits
openssl_verify limits

step "A signed file changed afterwards fails (exit status 4)"
sed 's/1200/9999/' limits >changed-limits
"$kestrov" verify changed-limits || echo "(kestrov verify exit status $?)"

step "What the validator says about a broken limit file (kestrov shows this in its menu)"
python3 validator.py "max_connections: lots" || echo "(validator exit status $?)"
