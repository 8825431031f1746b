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
for w in "${generator_workloads[@]}"; do
    alphabet=${w%%:*} limit=${w#*:}
    read -r med lo hi < <(time_median "$reps" "$bin" "$limit" 21 "$alphabet" "$out/alphabet.bin")
    printf '%-28s %10s %10s %10s\n' "alphabet $alphabet limit $limit" "$med" "$lo" "$hi"
done
