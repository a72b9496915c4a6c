#!/usr/bin/env bash
# Shows kestrov end to end on the example files: makes a signing key, generates and signs a
# template, signs a hand-written limit file, and checks both signatures with openssl.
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

# Splits a signed file at the marker, as kestrov lays it out, and checks the signature of the
# content part against the public key.
verify() {
  local signed content signature
  signed=$(<"$1")
  content=${signed%%"$marker"*}
  content=${content%"${content##*[![:space:]]}"}
  signature=${signed#*"$marker"}
  printf '%s' "$content" >content.part
  printf '%s' "$signature" | tr -d ' \n' | base64 -d >signature.bin
  openssl dgst -sha256 -verify signing-key.pub.pem -signature signature.bin content.part
  rm -f content.part signature.bin
}

step "Make a 2048-bit signing key (PKCS#8 DER) and its public half"
# genpkey's DER output is the bare PKCS#1 form; pkcs8 -topk8 wraps it as PKCS#8.
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 2>/dev/null |
  openssl pkcs8 -topk8 -nocrypt -outform DER -out signing-key.der
openssl pkey -inform DER -in signing-key.der -pubout -out signing-key.pub.pem
echo "signing-key.der: $(wc -c <signing-key.der) bytes"

step "kestrov template --sign --output tenant-limits"
"$kestrov" template --sign --output tenant-limits </dev/null
verify tenant-limits
cat tenant-limits; echo

step "kestrov sign edge-limits.txt (writes the signed file to 'limits')"
printf '%s\n' "max_connections: 250" "max_requests_per_minute: 1200" "max_upload_mb: 100" >edge-limits.txt
"$kestrov" sign edge-limits.txt </dev/null
verify limits
cat limits; echo

step "What the validator says about a broken limit file (kestrov shows this in its menu)"
python3 validator.py "max_connections: lots" || echo "(validator exit status $?)"
