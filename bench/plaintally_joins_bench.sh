#!/usr/bin/env bash
# plaintally builds side by side on alphabets whose time goes into groups of
# primes joining (the top alphabets of a limit evaluate one or two septets,
# so nearly every group joins late and runs the transfer from the ramp).
# Runs the builds alternately, A B [C] A B [C] ..., and prints for each
# workload the medians of CPU seconds (user + system, steadier than wall time
# on a shared machine) and the ratios A/B and C/B (above 1 means B is
# faster). Every run's count file must equal A's byte for byte.
# usage: bench/plaintally_joins_bench.sh A_BIN B_BIN [C_BIN|-] [REPS] [ALPHABET:LIMIT ...]
#   A_BIN, B_BIN  two plaintally programs (for example the build of an older
#                 commit and the working tree's)
#   C_BIN         a third program of the same arguments and output, or - for none
#   REPS          runs of each program per workload (default 5)
#   workloads default to 997:2000 990:2000 950:2000 500:2000
set -euo pipefail
a_bin=$1 b_bin=$2 c_bin=${3:--} reps=${4:-5}
shift 4 || shift $#
workloads=("$@")
[ ${#workloads[@]} -gt 0 ] || workloads=(997:2000 990:2000 950:2000 500:2000)
bins=("$a_bin" "$b_bin")
[ "$c_bin" = - ] || bins+=("$c_bin")
for bin in "${bins[@]}"; do
    [ -x "$bin" ] || { echo "missing $bin" >&2; exit 1; }
done
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# cpu_seconds BIN LIMIT ALPHABET FILE: user + system seconds of one run.
cpu_seconds() {
    /usr/bin/time -f "%U %S" -o "$out/time" "$1" "$2" 21 "$3" "$4" >/dev/null
    awk '{ printf "%.3f\n", $1 + $2 }' "$out/time"
}

printf '%-24s %8s %8s %8s %8s %8s\n' "workload (limit 21 a)" "A_cpu_s" "B_cpu_s" "C_cpu_s" "A/B" "C/B"
for w in "${workloads[@]}"; do
    alphabet=${w%%:*} limit=${w#*:}
    ta=() tb=() tc=()
    for ((i = 0; i < reps; i++)); do
        ta+=("$(cpu_seconds "$a_bin" "$limit" "$alphabet" "$out/a.bin")")
        tb+=("$(cpu_seconds "$b_bin" "$limit" "$alphabet" "$out/b.bin")")
        cmp -s "$out/a.bin" "$out/b.bin" || { echo "A and B files differ: $w" >&2; exit 1; }
        if [ "$c_bin" != - ]; then
            tc+=("$(cpu_seconds "$c_bin" "$limit" "$alphabet" "$out/c.bin")")
            cmp -s "$out/a.bin" "$out/c.bin" || { echo "A and C files differ: $w" >&2; exit 1; }
        fi
    done
    ma=$(median "${ta[@]}") mb=$(median "${tb[@]}") mc=-
    [ "$c_bin" = - ] || mc=$(median "${tc[@]}")
    awk -v w="alphabet $alphabet limit $limit" -v a="$ma" -v b="$mb" -v c="$mc" 'BEGIN {
        printf "%-24s %8.3f %8.3f %8s %8.2f %8s\n", w, a, b, c, (b > 0 ? a / b : 0),
               (c == "-" ? "-" : sprintf("%.2f", (b > 0 ? c / b : 0)))
    }'
done
