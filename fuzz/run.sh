#!/usr/bin/env bash
# fuzz/run.sh SECONDS [BUILD_DIR]
#
# Builds the fuzz targets of certaudit's readers with clang++-14 (libFuzzer,
# AddressSanitizer, UndefinedBehaviorSanitizer) in BUILD_DIR (default
# build-fuzz) and runs each target for SECONDS, starting from the committed
# seeds (fuzz/corpus) and past findings (fuzz/regressions). FUZZ_RUNS=N
# stops a target after N executions instead, if that comes first.
#
# Exits non-zero on any finding: a crash, a sanitizer report, a broken
# property, a leak, a timeout or an input that exhausts memory. The input is
# kept under BUILD_DIR/findings/TARGET/; copy it into fuzz/regressions/TARGET/
# so that the replay test keeps it.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:?usage: fuzz/run.sh SECONDS [BUILD_DIR]}
build=${2:-build-fuzz}
runs=${FUZZ_RUNS:--1}

werror=OFF
[ "${CI:-}" = "true" ] && werror=ON
cmake -S fuzz -B "$build" -DCMAKE_CXX_COMPILER=clang++-14 -DTALLY_WERROR="$werror" >/dev/null
cmake --build "$build" -j"$(nproc)" >/dev/null

declare -A max_len=([certificate]=4096 [count_index]=8192)
status=0
for target in certificate count_index; do
    work="$build/corpus/$target"
    findings="$build/findings/$target"
    mkdir -p "$work" "$findings" "fuzz/regressions/$target"
    log="$build/$target.log"
    set +e
    "$build/${target}_fuzz" "$work" "fuzz/corpus/$target" "fuzz/regressions/$target" \
        -max_total_time="$seconds" -runs="$runs" -max_len="${max_len[$target]}" \
        -dict="fuzz/$target.dict" -timeout=10 -rss_limit_mb=2048 \
        -artifact_prefix="$findings/" -print_final_stats=1 >"$log" 2>&1
    rc=$?
    set -e
    done_line=$(grep -E '^Done [0-9]+ runs' "$log" | tail -1 || true)
    if [ "$rc" -ne 0 ] || [ -n "$(ls -A "$findings")" ]; then
        echo "fuzz $target: FINDING (exit $rc); input kept in $findings/" >&2
        grep -E 'ERROR|finding|SUMMARY|runtime error' "$log" | head -20 >&2 || true
        status=1
    else
        echo "fuzz $target: ${done_line:-no summary line}, no finding"
    fi
done
exit "$status"
