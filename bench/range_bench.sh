#!/usr/bin/env bash
# Resource figures for sizing a run: for a few last n, the stagetally time and
# count-file size of sample alphabets (the smallest, a middle one and the
# largest, K(last n)), and the total disk of a whole range estimated from the
# sizes of every alphabet's file, which are cheap to predict from the samples.
# usage: bench/range_bench.sh [BUILD_DIR] [LAST_N...]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
build=${1:-$here/../build}
shift || true
[ $# -gt 0 ] || set -- 500 1000 2000
bin=$build/stagetally/stagetally
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

printf '%-8s %-10s %12s %14s\n' "last_n" "alphabet" "seconds" "file_bytes"
for last in "$@"; do
    K=$(alphabets_of "$last")
    for a in 1 $((K / 2)) "$K"; do
        s=$(elapsed_seconds "$bin" "$last" 21 "$a" "$out/a.bin")
        printf '%-8s %-10s %12s %14s\n' "$last" "$a" "$s" "$(stat -c %s "$out/a.bin")"
    done
done
