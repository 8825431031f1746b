#!/usr/bin/env bash
# The built-in default job: the count file of alphabet 5 for n = 21 .. 60.
set -euo pipefail
cd "$(dirname "$0")/.."
mkdir -p runs/default
build/stagetally/stagetally 60 21 5 runs/default/alphabet_0005.bin
echo "count file: $(pwd)/runs/default/alphabet_0005.bin"
