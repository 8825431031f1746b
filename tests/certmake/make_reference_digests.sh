#!/usr/bin/env bash
# Writes the SHA-256 digests of the decompressed text of the certificates of
# n = 21 .. 120 made by the certmake of COMMIT (default 2625043, the last
# certmake that formed the Euler coefficients by n + 1 difference passes and
# the Q row by repeated division of the whole polynomial) from stagetally's
# count files (start 21, limit 120), in sha256sum's format. reference_certificates.sha256 was made
# by this script; reference_test.cpp checks today's certmake against it.
# usage: tests/certmake/make_reference_digests.sh [COMMIT] > tests/certmake/reference_certificates.sha256
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
commit=${1:-2625043}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
git -C "$root" archive "$commit" | tar -x -C "$work" --one-top-level=src
cmake -S "$work/src" -B "$work/build" -DCMAKE_BUILD_TYPE=Release -DTALLY_TESTS=OFF >/dev/null
cmake --build "$work/build" -j2 --target stagetally certmake >/dev/null
mkdir -p "$work/counts" "$work/certificates"
for ((a = 1; a <= (120 - 7) / 2 + 1; a++)); do
    "$work/build/stagetally/stagetally" 120 21 "$a" "$(printf '%s/alphabet_%04d.bin' "$work/counts" "$a")" >/dev/null
done
"$work/build/certmake/certmake" "$work/counts" "$work/certificates" 21 120 >/dev/null
# The text, not the compressed bytes: how the text is compressed may change.
for f in "$work"/certificates/q_*.json.gz; do
    printf '%s  %s\n' "$(gzip -dc "$f" | sha256sum | cut -c1-64)" "${f##*/}"
done
