#!/usr/bin/env bash
# What the benchmark scripts share: their workloads, the building of their
# inputs (count files, certificates) and of the two sides of a comparison,
# and the timing helpers (whole-process wall times from the monotonic clock,
# CPU seconds and peak resident sets from GNU time, medians, A/B alternation).

# The generator workloads, ALPHABET:LIMIT from start 21: a small alphabet, a
# middle one and one of the costliest of limit 2000.
generator_workloads=(100:1000 300:1500 500:2000)
# Alphabets of limit 2000: the smallest, the costliest middle ones and the
# largest, which evaluate few n; summed, they weigh a whole range's mix.
limit_2000_sample=(1 250 500 585 750 997)

# alphabets_of N: K(N) = floor((N - 7) / 2) + 1, the alphabets with a count for N.
alphabets_of() { echo $((($1 - 7) / 2 + 1)); }

# elapsed_seconds CMD...: runs CMD once (output discarded), prints wall seconds.
elapsed_seconds() {
    local t0 t1
    t0=$(date +%s%N)
    "$@" >/dev/null 2>&1 || { echo "benchmark command failed: $*" >&2; return 1; }
    t1=$(date +%s%N)
    awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f\n", (b - a) / 1e9 }'
}

# median_of VALUES...: the median of the numbers given.
median_of() {
    printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.3f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# time_median REPS CMD...: runs CMD REPS times, prints "median min max".
time_median() {
    local reps=$1; shift
    local times=() i
    for ((i = 0; i < reps; i++)); do times+=("$(elapsed_seconds "$@")") || return 1; done
    printf '%s %s %s\n' "$(median_of "${times[@]}")" \
        "$(printf '%s\n' "${times[@]}" | sort -g | head -1)" \
        "$(printf '%s\n' "${times[@]}" | sort -g | tail -1)"
}

# compare_ab REPS "A command" "B command": alternates A B A B, prints the two
# medians and the ratio A/B (above 1 means B is faster).
compare_ab() {
    local reps=$1 a=$2 b=$3 ta=() tb=() i
    for ((i = 0; i < reps; i++)); do
        ta+=("$(elapsed_seconds bash -c "$a")") || return 1
        tb+=("$(elapsed_seconds bash -c "$b")") || return 1
    done
    local ma mb
    ma=$(median_of "${ta[@]}"); mb=$(median_of "${tb[@]}")
    awk -v a="$ma" -v b="$mb" 'BEGIN { printf "A median %.3f s  B median %.3f s  ratio A/B %.2f\n", a, b, (b > 0 ? a / b : 0) }'
}

# max_of VALUES...: the largest of the numbers given.
max_of() { printf '%s\n' "$@" | sort -g | tail -n 1; }

# build_side_by_side ROOT OLD WORK [PATH...]: the files of commit OLD
# (checked out once into WORK/src-SHA) built in WORK/build-A and the working
# tree ROOT in WORK/build-B, both Release, programs only. Sets `sides` to
# "A = SHA, B = working tree at SHA", with " + uncommitted changes" when the
# working tree differs from HEAD under the PATHs, for the scripts' reports.
build_side_by_side() {
    local root=$1 old=$2 work=$3 sha new dirty=""
    shift 3
    sha=$(git -C "$root" rev-parse --short "$old^{commit}")
    new=$(git -C "$root" rev-parse --short HEAD)
    git -C "$root" diff --quiet HEAD -- "$@" || dirty=" + uncommitted changes"
    sides="A = $sha, B = working tree at $new$dirty"
    echo "building $sides in $work" >&2
    local src=$work/src-$sha
    if [ ! -d "$src" ]; then
        mkdir -p "$src.partial"
        git -C "$root" archive "$sha" | tar -x -C "$src.partial"
        mv "$src.partial" "$src"
    fi
    local side dir
    for side in A B; do
        dir=$src
        [ "$side" = B ] && dir=$root
        cmake -S "$dir" -B "$work/build-$side" -DCMAKE_BUILD_TYPE=Release -DTALLY_TESTS=OFF >/dev/null
        cmake --build "$work/build-$side" -j"$(nproc)" >/dev/null
    done
}

# peak_of FILE CMD...: runs CMD, writes "peak_kB user_seconds system_seconds"
# of it to FILE (GNU time, which scripts/setup.sh --tests installs).
peak_of() {
    [ -x /usr/bin/time ] || { echo "GNU time (/usr/bin/time) is needed: scripts/setup.sh --tests" >&2; return 1; }
    /usr/bin/time -f "%M %U %S" -o "$1" "${@:2}"
}

# measured_run OUT CMD...: runs CMD with standard output to OUT (standard
# error kept in OUT.stderr); prints "wall_seconds peak_kB cpu_seconds".
measured_run() {
    local out=$1 t0 t1
    shift
    t0=$(date +%s%N)
    peak_of "$out.time" "$@" >"$out" 2>"$out.stderr" ||
        { echo "benchmark command failed: $*" >&2; cat "$out.stderr" >&2; return 1; }
    t1=$(date +%s%N)
    tail -n 1 "$out.time" | awk -v a="$t0" -v b="$t1" '{ printf "%.3f %d %.3f\n", (b - a) / 1e9, $1, $2 + $3 }'
}

# write_count_files STAGETALLY LAST DIR: the count files of alphabets
# 1 .. K(LAST), limit LAST, start 21, two processes at a time. Largest
# alphabets first: neither the slowest nor the fastest, they keep both
# workers busy until the end.
write_count_files() {
    local bin=$1 last=$2 dir=$3
    mkdir -p "$dir"
    seq "$(alphabets_of "$last")" -1 1 | xargs -P2 -I{} bash -c \
        'exec "$0" "$1" 21 "$2" "$(printf "%s/alphabet_%04d.bin" "$3" "$2")" >/dev/null' \
        "$bin" "$last" {} "$dir"
}

# write_certificates_in_two WRITER COUNTS CERTS FIRST LAST: WRITER (certmake,
# or the tests' certificate writer: same arguments) over n = FIRST .. LAST as
# two processes. The work per n grows like n^3, so the range is split where
# each part holds about half of it.
write_certificates_in_two() {
    local writer=$1 counts=$2 certs=$3 first=$4 last=$5 split low
    mkdir -p "$certs"
    split=$(awk -v l="$last" 'BEGIN { printf "%d", l / 2 ^ (1 / 3) }')
    ((split > first)) || split=$((first + 1))
    if ((split > last)); then
        "$writer" "$counts" "$certs" "$first" "$last" >/dev/null
        return
    fi
    "$writer" "$counts" "$certs" "$first" $((split - 1)) >/dev/null &
    low=$!
    "$writer" "$counts" "$certs" "$split" "$last" >/dev/null
    wait "$low"
}

# same_certificate_texts DIR_A DIR_B: the same certificate names in both, and
# each pair the same text once decompressed.
same_certificate_texts() {
    diff <(ls "$1") <(ls "$2") >/dev/null || return 1
    local f
    for f in "$1"/q_*.json.gz; do
        [ -e "$f" ] || continue
        cmp -s <(gzip -dc "$f") <(gzip -dc "$2/${f##*/}") || return 1
    done
}
