#!/usr/bin/env bash
# Shared timing helpers for the benchmark scripts: whole-process wall times
# from the monotonic clock, medians over repetitions, A/B alternation.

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

# build_side_by_side ROOT OLD_SHA WORK: the files of commit OLD_SHA (checked
# out once into WORK/src-OLD_SHA) built in WORK/build-A and the working tree
# ROOT in WORK/build-B, both Release, programs only.
build_side_by_side() {
    local root=$1 sha=$2 work=$3 src=$3/src-$2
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
