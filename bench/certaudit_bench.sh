#!/usr/bin/env bash
# Times certaudit on n = 21 .. LAST (default 1000) from generated files, and
# reports how long generating them took: the count files of alphabets
# 1 .. K(LAST) by stagetally (two at a time), then the test-only
# certificates derived from them (two processes).
# usage: bench/certaudit_bench.sh [BUILD_DIR] [REPS] [WORK_DIR] [LAST]
# A WORK_DIR that already holds the files of LAST is reused as it is;
# without one, a temporary directory is used and removed.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
build=${1:-$here/../build}
reps=${2:-3}
work=${3:-}
last=${4:-1000}
first=21
stagetally=$build/stagetally/stagetally
certaudit=$build/certaudit/certaudit
certificates=$build/tests/certaudit/certaudit_certificates
if [ -z "$work" ]; then
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
fi
counts=$work/counts
certs=$work/certificates
alphabets=$(alphabets_of "$last")
now() { date +%s%N; }
seconds_since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.1f", (b - a) / 1e9 }'; }

if [ ! -f "$work/generated_$last" ]; then
    rm -rf "$counts" "$certs"
    t0=$(now)
    write_count_files "$stagetally" "$last" "$counts"
    count_seconds=$(seconds_since "$t0")
    t0=$(now)
    write_certificates_in_two "$certificates" "$counts" "$certs" "$first" "$last"
    certificate_seconds=$(seconds_since "$t0")
    echo "$count_seconds $certificate_seconds" >"$work/generated_$last"
fi
read -r count_seconds certificate_seconds <"$work/generated_$last"
echo "generation for n = $first .. $last: count files of alphabets 1 .. $alphabets" \
    "${count_seconds} s (stagetally, 2 parallel), certificates ${certificate_seconds} s" \
    "(2 parallel); $(du -sh "$counts" | cut -f1) of count files"

# One checked run: every n must be reported.
out=$work/audit.jsonl
"$certaudit" "$counts" "$certs" "$first" "$last" 200 >"$out"
lines=$(wc -l <"$out")
((lines == last - first + 2)) || { echo "audit reported $lines lines" >&2; exit 1; }
jq -R -r 'fromjson | .index_seconds // empty' "$out" | sed 's/^/index phase (from its line): /; s/$/ s/'
jq -R -s -r '[split("\n")[] | select(length > 0) | fromjson | .work_seconds // empty] | add
    | "sum of per-n work_seconds: \(. * 1000 | round / 1000) s"' "$out"

printf '%-34s %10s %10s %10s\n' "workload" "median_s" "min_s" "max_s"
for block in 200 7; do
    read -r med lo hi < <(time_median "$reps" "$certaudit" "$counts" "$certs" "$first" "$last" "$block")
    printf '%-34s %10s %10s %10s\n' "audit n=$first..$last block $block" "$med" "$lo" "$hi"
done
