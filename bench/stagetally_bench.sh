#!/usr/bin/env bash
# Times whole stagetally runs on fixed workloads: median over repetitions.
# usage: bench/stagetally_bench.sh [BUILD_DIR] [REPS]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
build=${1:-$here/../build}
reps=${2:-3}
bin=$build/stagetally/stagetally
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

printf '%-28s %10s %10s %10s\n' "workload" "median_s" "min_s" "max_s"
for w in "100 1000" "300 1500" "500 2000"; do
    set -- $w
    read -r med lo hi < <(time_median "$reps" "$bin" "$2" 21 "$1" "$out/alphabet.bin")
    printf '%-28s %10s %10s %10s\n' "alphabet $1 limit $2" "$med" "$lo" "$hi"
done
