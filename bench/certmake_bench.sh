#!/usr/bin/env bash
# certmake of an older commit (A, default 2625043: n + 1 difference passes
# and the Q row by repeated division of the whole polynomial, one open per
# alphabet and n) against the working tree (B), side by side on n = FIRST ..
# LAST (default 21 .. 1000). The count files of alphabets 1 .. K(LAST) are
# generated once by stagetally (two at a time) and kept in WORK_DIR. Runs
# alternate A B A B; after every pair the two certificate directories must
# hold the same certificates, decompressed (the compression may differ).
# Prints the workload, the medians of wall and CPU seconds (user + system,
# from GNU time), their ratios A/B (above 1: B is faster) and the peak
# resident sets; then, for B, where its CPU time goes (index and reading,
# Euler products, Q rows, decimal text, gzip), measured in-process on every
# seventh n.
# usage: bench/certmake_bench.sh [OLD_COMMIT] [REPS] [WORK_DIR] [FIRST] [LAST]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
source "$here/lib.sh"
old=${1:-2625043}
reps=${2:-3}
work=${3:-}
first=${4:-21}
last=${5:-1000}
if [ -z "$work" ]; then
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
fi
mkdir -p "$work"
work=$(cd "$work" && pwd)

build_side_by_side "$root" "$old" "$work" certmake certaudit

counts=$work/counts_$last
if [ ! -f "$counts/generated" ]; then
    echo "generating the count files of alphabets 1 .. $(alphabets_of "$last"), limit $last (stagetally, 2 at a time)" >&2
    rm -rf "$counts"
    write_count_files "$work/build-B/stagetally/stagetally" "$last" "$counts"
    touch "$counts/generated"
fi

# measured SIDE: one run of SIDE's certmake into a fresh directory; prints
# "wall_seconds peak_kB cpu_seconds".
measured() {
    rm -rf "$work/certs-$1"
    mkdir -p "$work/certs-$1"
    measured_run "$work/out.$1" "$work/build-$1/certmake/certmake" \
        "$counts" "$work/certs-$1" "$first" "$last"
}

ta="" tb="" ka="" kb="" ca="" cb=""
for ((i = 0; i < reps; i++)); do
    read -r s k c < <(measured A)
    ta+=" $s"; ka+=" $k"; ca+=" $c"
    read -r s k c < <(measured B)
    tb+=" $s"; kb+=" $k"; cb+=" $c"
    same_certificate_texts "$work/certs-A" "$work/certs-B" || { echo "certificates differ" >&2; exit 1; }
done
# shellcheck disable=SC2086 # the lists are split into words on purpose
printf '%-30s %9s %9s %6s %8s %8s %6s %8s %8s\n' workload A_wall_s B_wall_s A/B A_cpu_s B_cpu_s A/B \
    A_peakMB B_peakMB
# shellcheck disable=SC2086
awk -v n="certmake n=$first..$last" -v a="$(median_of $ta)" -v b="$(median_of $tb)" \
    -v ca="$(median_of $ca)" -v cb="$(median_of $cb)" -v ka="$(max_of $ka)" -v kb="$(max_of $kb)" \
    'BEGIN { printf "%-30s %9.3f %9.3f %6.2f %8.3f %8.3f %6.2f %8.1f %8.1f\n",
             n, a, b, a / b, ca, cb, ca / cb, ka / 1024, kb / 1024 }'
echo "$sides; $reps runs of each, alternating A B;" \
    "$(ls "$work/certs-B" | wc -l) certificates with identical decompressed text in every pair"

# Where B's CPU time goes, by stage, on every seventh n of the range.
"$work/build-B/bench/certmake_stages" "$counts" "$first" "$last" 7 | sed 's/^/B /'
