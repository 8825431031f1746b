#!/usr/bin/env bash
# Times whole plaintally runs against stagetally on the same workloads,
# alternating the two programs run by run; prints both medians and the ratio
# plaintally/stagetally (above 1 means plaintally is slower). Each workload's
# two files are compared byte for byte once, so the figures are for runs that
# produce the same output.
# usage: bench/plaintally_bench.sh [BUILD_DIR] [REPS] [ALPHABET:LIMIT ...]
#   the workloads default to bench/lib.sh's generator workloads; others, for example
#   sample alphabets of one limit, give the replay's cost relative to the
#   generation's for a whole range.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
build=${1:-$here/../build}
reps=${2:-3}
shift 2 || shift $#
workloads=("$@")
[ ${#workloads[@]} -gt 0 ] || workloads=("${generator_workloads[@]}")
plain=$build/plaintally/plaintally
stage=$build/stagetally/stagetally
for bin in "$plain" "$stage"; do
    [ -x "$bin" ] || { echo "missing $bin (build first)" >&2; exit 1; }
done
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

printf '%-24s %12s %12s %8s\n' "workload" "stagetally_s" "plaintally_s" "ratio"
for w in "${workloads[@]}"; do
    alphabet=${w%%:*} limit=${w#*:}
    # compare_ab: A = plaintally, B = stagetally, alternating A B A B ...
    line=$(compare_ab "$reps" \
        "'$plain' $limit 21 $alphabet '$out/plain.bin'" \
        "'$stage' $limit 21 $alphabet '$out/stage.bin'")
    cmp -s "$out/plain.bin" "$out/stage.bin" || { echo "files differ: $w" >&2; exit 1; }
    read -r plain_s stage_s ratio < <(awk '{ print $3, $7, $11 }' <<<"$line")
    printf '%-24s %12s %12s %8s\n' "alphabet $alphabet limit $limit" "$stage_s" "$plain_s" "$ratio"
done
