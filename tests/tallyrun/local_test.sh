#!/usr/bin/env bash
# tallyrun with the local engine: a whole run, resuming after a killed
# generator, redoing a corrupted count file, and catching a planted difference
# between the two generators.
# usage: local_test.sh BUILD_DIR
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/testlib.sh"
bin=$(cd "$1" && pwd)
tallyrun="$here/../../scripts/tallyrun"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# --- A whole run: both generators, certificates, audit, plot.
out=$("$tallyrun" 40 --run-dir "$work/full" --bin-dir "$bin" --jobs 2 --make-certificates --plot 2>"$work/full.err")
rc=$?
check "full run succeeds" [ "$rc" -eq 0 ]
check "summary names the run directory" contains "$out" "run directory: $work/full"
check "summary counts alphabets" contains "$out" "alphabets: 17 (computed 17, reused 0)"
check "replay checked every alphabet" contains "$out" "replay: byte-identical for all 17 alphabets"
check "audit passed every n" contains "$out" "audit: 20 n passed"
check "audit.jsonl has the index lines and 20 n lines" \
    [ "$(grep -c '"literal_Q_inverse_match":true' "$work/full/audit.jsonl")" -eq 20 ]
check "every audit line is JSON" jq -e . "$work/full/audit.jsonl" >/dev/null
check "plot written" [ -s "$work/full/timing.png" ]
check "count files equal stagetally run by hand" bash -c "
    '$bin/stagetally/stagetally' 40 21 9 '$work/hand9.bin' >/dev/null &&
    cmp -s '$work/hand9.bin' '$work/full/counts/alphabet_0009.bin'"

# --- A second run reuses everything.
out=$("$tallyrun" 40 --run-dir "$work/full" --bin-dir "$bin" --make-certificates 2>/dev/null)
check "rerun reuses all alphabets" contains "$out" "alphabets: 17 (computed 0, reused 17)"
check "rerun repeats no replay" contains "$out" "(checked 0 now)"

# --- A generator killed before it finishes: the run fails, the next one completes
# without recomputing the alphabets that were finished. The kill must not
# depend on catching a short process from outside, so a wrapper build
# directory puts killed_generator.sh in front of stagetally: it SIGKILLs the
# generator of alphabet 40 while it is held in the opening of its output.
run="$work/killed"
wrapped="$work/wrapped-bin"
mkdir -p "$wrapped/stagetally"
for program in plaintally certmake certaudit; do ln -s "$bin/$program" "$wrapped/$program"; done
ln -s "$here/killed_generator.sh" "$wrapped/stagetally/stagetally"
REAL_GENERATOR="$bin/stagetally/stagetally" KILLED_ALPHABET=40 KILLED_MARKER="$work/killed.marker" \
    "$tallyrun" 200 --run-dir "$run" --bin-dir "$wrapped" --jobs 1 --retries 1 --no-replay \
    >"$work/killed.out" 2>&1
check "run with a killed generator fails" [ $? -ne 0 ]
check "the generator of alphabet 40 was killed" [ -e "$work/killed.marker" ]
check "the killed generator published nothing" [ ! -e "$run/counts/alphabet_0040.bin" ]
declare -A before=()
for f in "$run"/counts/alphabet_*.bin; do
    [ -f "$f" ] && before[$f]=$(stat_signature "$f")
done
finished=${#before[@]}
check "some alphabets finished before the kill" [ "$finished" -ge 5 ]
out=$("$tallyrun" 200 --run-dir "$run" --bin-dir "$bin" --jobs 2 --no-replay 2>/dev/null)
check "second run completes" [ $? -eq 0 ]
check "second run reuses the finished alphabets" \
    contains "$out" "alphabets: 97 (computed $((97 - finished)), reused $finished)"
unchanged=1
for f in "${!before[@]}"; do
    [ "$(stat_signature "$f")" = "${before[$f]}" ] || unchanged=0
done
check "finished count files were not rewritten" [ "$unchanged" -eq 1 ]
"$bin/stagetally/stagetally" 200 21 40 "$work/hand40.bin" >/dev/null
check "the killed alphabet is redone over its stale temporary output" \
    cmp -s "$run/counts/alphabet_0040.bin" "$work/hand40.bin"
check "no temporary output is left" [ ! -e "$run/counts/alphabet_0040.bin.tmp" ]

# --- A count file with a wrong header is redone.
f="$work/full/counts/alphabet_0003.bin"
printf '\x99' | dd of="$f" bs=1 seek=12 conv=notrunc status=none
out=$("$tallyrun" 40 --run-dir "$work/full" --bin-dir "$bin" 2>/dev/null)
check "corrupted header is redone" contains "$out" "alphabets: 17 (computed 1, reused 16)"
"$bin/stagetally/stagetally" 40 21 3 "$work/hand3.bin" >/dev/null
check "redone file is correct" cmp -s "$f" "$work/hand3.bin"

# --- A planted byte difference between the generators is named.
f="$work/full/counts/alphabet_0005.bin"
size=$(stat -c %s "$f")
last=$(od -An -tu1 -j $((size - 1)) -N1 "$f" | tr -d ' ')
printf "\\x$(printf '%02x' $(((last + 1) % 256)))" | dd of="$f" bs=1 seek=$((size - 1)) conv=notrunc status=none
"$tallyrun" 40 --run-dir "$work/full" --bin-dir "$bin" >"$work/planted.out" 2>"$work/planted.err"
rc=$?
check "planted difference fails the run" [ "$rc" -ne 0 ]
check "planted difference names its alphabet" contains "$(cat "$work/planted.err")" "replay mismatch: alphabet 5"

# --- Bad command lines.
"$tallyrun" 20 --bin-dir "$bin" >/dev/null 2>&1
check "LAST_N below 21 is refused" [ $? -eq 1 ]
"$tallyrun" >/dev/null 2>&1
check "no arguments prints usage" [ $? -eq 2 ]

finish
