#!/usr/bin/env bash
# Side-by-side timing of an older commit (A) against the current working tree
# (B). Both are built in Release (programs only, same options) and run on the
# same workloads alternately, A B A B ...; every pair of runs must produce the
# same output. For each workload it prints both medians, the ratio A/B (above
# 1 means the current tree is faster) and both peak resident set sizes; then,
# for the largest stagetally workload, the share of CPU samples spent in GMP's
# mpn layer (the limb loops: __gmpn_* functions) for each build. The medians
# of CPU seconds (user + system) and their ratio are printed as well: on a
# machine shared with other work they move less than wall times do.
#
# Then each generator on a sample of alphabets of limit 2000 (1, 250, 500,
# 585, 750, 997: the smallest, the costliest middle ones and the largest,
# which evaluate few n), with the sums of the medians over the sample and
# their ratio.
#
# usage: bench/compare_commits.sh [OLD_COMMIT] [REPS] [WORK_DIR] [AUDIT_DIR] [PARTS] [RANGES]
#   OLD_COMMIT  the older commit (default 84618a1, the first commit with all
#               three programs correct)
#   REPS        runs of each build per workload (default 3)
#   WORK_DIR    builds and scratch files; kept, so a second call rebuilds
#               only what changed (default: a temporary directory, removed)
#   PARTS       what to run, comma-separated, of workloads, sample, audit,
#               ranges, profile (default: all five). ranges: certaudit (block
#               10) and certmake on each n-range of RANGES alone, each
#               with its own count index, as tallyrun runs them
#   AUDIT_DIR   counts/ and certificates/ for n = 21 .. 1000, as
#               bench/certaudit_bench.sh leaves them in its WORK_DIR; made
#               there with build B (stagetally, certmake; 2 processes) when
#               missing (default: WORK_DIR/audit). A directory with a marker
#               generated_LIMIT of another limit is used as it is, e.g. the
#               count files of limit 2000 and the certificates of
#               1900 .. 2000 for RANGES 1900:2000
#   RANGES      the n-ranges of the part "ranges", FIRST:LAST separated by
#               spaces (default "700:800 991:1000")
set -euo pipefail
# shellcheck disable=SC2086 # lists of numbers are split into words on purpose
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
source "$here/lib.sh"
old=${1:-84618a1}
reps=${2:-3}
work=${3:-}
audit=${4:-}
parts=${5:-workloads,sample,audit,ranges,profile}
ranges=${6:-700:800 991:1000}
wanted() { [[ ",$parts," == *",$1,"* ]]; }
if [ -z "$work" ]; then
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
fi
mkdir -p "$work"
work=$(cd "$work" && pwd)
[ -n "$audit" ] || audit=$work/audit
first_n=21
last_n=1000

# ---------------------------------------------------------------------------
# Builds: A from the commit's files, B from the working tree.
build_side_by_side "$root" "$old" "$work" stagetally plaintally certaudit certmake
A=$work/build-A
B=$work/build-B

# ---------------------------------------------------------------------------
# The report lines of certaudit without their four timing values.
untimed() { sed -E 's/,"(index_seconds|index_cpu_seconds|work_seconds|cpu_seconds)":[^,}]*//g' "$1"; }

printf '%-38s %9s %9s %6s %8s %8s %6s %8s %8s\n' "workload" "A_wall_s" "B_wall_s" "A/B" \
    "A_cpu_s" "B_cpu_s" "A/B" "A_peakMB" "B_peakMB"
row() { # NAME A_WALL A_KB A_CPU B_WALL B_KB B_CPU (lists space-separated)
    awk -v n="$1" -v a="$(median_of $2)" -v ka="$(max_of $3)" -v ca="$(median_of $4)" \
        -v b="$(median_of $5)" -v kb="$(max_of $6)" -v cb="$(median_of $7)" \
        'BEGIN { printf "%-38s %9.3f %9.3f %6.2f %8.3f %8.3f %6.2f %8.1f %8.1f\n",
                 n, a, b, (b > 0 ? a / b : 0), ca, cb, (cb > 0 ? ca / cb : 0), ka / 1024, kb / 1024 }'
}

# compare NAME CHECK ARGS...: runs "<build>/ARGS..." alternately for A and B,
# REPS times each; CHECK compares the two outputs after every pair.
compare() {
    local name=$1 check=$2 ta="" tb="" ka="" kb="" ca="" cb="" i r s k c
    shift 2
    for ((i = 0; i < reps; i++)); do
        r=$(measured_run "$work/out.A" "$A/$1" "${@:2}")
        read -r s k c <<<"$r"
        ta+=" $s"; ka+=" $k"; ca+=" $c"
        [ ! -f "$work/file.bin" ] || mv "$work/file.bin" "$work/file.A"
        r=$(measured_run "$work/out.B" "$B/$1" "${@:2}")
        read -r s k c <<<"$r"
        tb+=" $s"; kb+=" $k"; cb+=" $c"
        [ ! -f "$work/file.bin" ] || mv "$work/file.bin" "$work/file.B"
        "$check" || { echo "outputs differ: $name" >&2; exit 1; }
    done
    row "$name" "$ta" "$ka" "$ca" "$tb" "$kb" "$cb"
    echo "$(median_of $ta) $(median_of $tb) $(median_of $ca) $(median_of $cb)" >"$work/last_medians"
}
same_files() { cmp -s "$work/file.A" "$work/file.B"; }
same_audit() { cmp -s <(untimed "$work/out.A") <(untimed "$work/out.B"); }

if wanted workloads; then
    for program in stagetally plaintally; do
        for w in "${generator_workloads[@]}"; do
            alphabet=${w%%:*} limit=${w#*:}
            compare "$program alphabet $alphabet limit $limit" same_files \
                "$program/$program" "$limit" 21 "$alphabet" "$work/file.bin"
        done
    done
fi

sample=("${limit_2000_sample[@]}")
if wanted sample; then
    for program in stagetally plaintally; do
        : >"$work/sample_sums"
        for a in "${sample[@]}"; do
            compare "$program alphabet $a limit 2000" same_files \
                "$program/$program" 2000 21 "$a" "$work/file.bin"
            cat "$work/last_medians" >>"$work/sample_sums"
        done
        awk -v n="$program sum over alphabets ${sample[*]}" '{ a += $1; b += $2; ca += $3; cb += $4 }
            END { printf "%-38s %9.3f %9.3f %6.2f %8.3f %8.3f %6.2f\n", n, a, b, a / b, ca, cb, ca / cb }' \
            "$work/sample_sums"
    done
fi

# certaudit input: count files of alphabets 1 .. K(1000) and certificates.
if { wanted audit || wanted ranges; } && ! compgen -G "$audit/generated_*" >/dev/null; then
    echo "generating the certaudit input for n = $first_n .. $last_n in $audit (build B)" >&2
    rm -rf "$audit/counts" "$audit/certificates"
    write_count_files "$B/stagetally/stagetally" "$last_n" "$audit/counts"
    write_certificates_in_two "$B/certmake/certmake" "$audit/counts" "$audit/certificates" "$first_n" "$last_n"
    echo "generated by compare_commits.sh" >"$audit/generated_$last_n"
fi
if wanted audit; then
    compare "certaudit n=$first_n..$last_n block 200" same_audit \
        certaudit/certaudit "$audit/counts" "$audit/certificates" "$first_n" "$last_n" 200
fi
# The ranges tallyrun gives one process each: certaudit and certmake on the
# n of one range (their own count index each time), on the same files.
same_certificates() { same_certificate_texts "$work/certs-A" "$work/certs-B"; }
if wanted ranges; then
    for range in $ranges; do
        lo=${range%%:*} hi=${range#*:}
        compare "certaudit n=$lo..$hi block 10" same_audit \
            certaudit/certaudit "$audit/counts" "$audit/certificates" "$lo" "$hi" 10
        # certmake writes into a directory of its own per side.
        ta="" tb="" ka="" kb="" ca="" cb=""
        for ((i = 0; i < reps; i++)); do
            for side in A B; do
                rm -rf "$work/certs-$side" && mkdir -p "$work/certs-$side"
                side_build=$A
                [ "$side" = B ] && side_build=$B
                read -r s k c < <(measured_run "$work/out.$side" "$side_build/certmake/certmake" \
                    "$audit/counts" "$work/certs-$side" "$lo" "$hi")
                if [ "$side" = A ]; then ta+=" $s"; ka+=" $k"; ca+=" $c"; else tb+=" $s"; kb+=" $k"; cb+=" $c"; fi
            done
            same_certificates || { echo "certificates differ: n=$lo..$hi" >&2; exit 1; }
        done
        row "certmake n=$lo..$hi" "$ta" "$ka" "$ca" "$tb" "$kb" "$cb"
    done
fi
echo "$sides; $reps runs of each, alternating A B;" \
    "wall and CPU seconds are medians, peak = largest resident set of the runs"

# ---------------------------------------------------------------------------
# mpn share on the largest stagetally workload: self time of __gmpn_* symbols
# over all samples (perf, software CPU clock), or, where perf cannot sample,
# their share of executed instructions under callgrind.
largest=${generator_workloads[-1]}
alphabet=${largest%%:*} limit=${largest#*:}
if ! wanted profile; then
    :
elif perf record -q -e cpu-clock -o "$work/perf.probe" true >/dev/null 2>&1; then
    for side in A B; do
        dir=$work/build-$side
        perf record -q -e cpu-clock -o "$work/perf.$side" \
            "$dir/stagetally/stagetally" "$limit" 21 "$alphabet" "$work/file.bin" >/dev/null 2>&1
        perf report -i "$work/perf.$side" --no-children --sort sym --stdio -q 2>/dev/null |
            awk -v side="$side" '$1 ~ /%$/ { p = $1; sub("%", "", p); all += p
                    if ($3 ~ /^__gmpn_/) mpn += p
                    else if ($3 ~ /^(malloc|free|cfree|_int_malloc|_int_free|realloc|_int_realloc|__gmp_default_(allocate|free|reallocate))/) mem += p }
                END { printf "%s: mpn %.1f %% of CPU samples, malloc/free %.1f %%\n", side, mpn, mem }'
    done | sed "s/^/stagetally alphabet $alphabet limit $limit, perf cpu-clock: /"
elif command -v valgrind >/dev/null && command -v callgrind_annotate >/dev/null; then
    echo "perf cannot sample here; measuring executed instructions with callgrind (slow)" >&2
    for side in A B; do
        dir=$work/build-$side
        valgrind --tool=callgrind --callgrind-out-file="$work/callgrind.$side" \
            "$dir/stagetally/stagetally" "$limit" 21 "$alphabet" "$work/file.bin" >/dev/null 2>&1
        callgrind_annotate "$work/callgrind.$side" 2>/dev/null |
            awk -v side="$side" '/PROGRAM TOTALS/ { gsub(",", "", $1); total = $1 }
                /__gmpn_/ { v = $1; gsub(",", "", v); mpn += v }
                END { printf "%s: mpn %.1f %% of executed instructions\n", side, 100 * mpn / total }'
    done | sed "s/^/stagetally alphabet $alphabet limit $limit, callgrind: /"
else
    echo "mpn share not measured: neither perf (linux-perf) nor valgrind is installed"
fi
