#!/usr/bin/env bash
# Shows the tool on the example files.
set -euo pipefail
kestrov=${KESTROV:-build/kestrov}
"$kestrov" --help
echo
echo "Signing is not built yet."
