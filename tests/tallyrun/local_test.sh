#!/usr/bin/env bash
# tallyrun with the local engine, end to end on small ranges: a whole run,
# show, a rerun that reuses everything, damaged count files redone, a killed
# generator, a planted difference between the generators, two runs on one
# directory, SIGTERM in the middle of a run, shards merged, and refused
# command lines.
# usage: local_test.sh BUILD_DIR
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/testlib.sh"
bin=$(cd "$1" && pwd)
tallyrun="$here/../../scripts/tallyrun"
work=$(mktemp -d)
trap 'touch "$work/release"; rm -rf "$work"' EXIT

# wrapper_bin DIR STAGETALLY PLAINTALLY: a build directory whose generators
# are the given programs and whose other programs are the real ones.
wrapper_bin() {
    mkdir -p "$1/stagetally" "$1/plaintally"
    for program in certmake certaudit; do ln -s "$bin/$program" "$1/$program"; done
    ln -s "$2" "$1/stagetally/stagetally"
    ln -s "$3" "$1/plaintally/plaintally"
}

# --- A whole run (run directory name with a space and a quote): both
# generators, certificates, audit, plot, run.json, job log.
full="$work/full \"run\""
out=$("$tallyrun" 40 --run-dir "$full" --bin-dir "$bin" --jobs 2 --make-certificates --plot 2>"$work/full.err")
rc=$?
check "full run succeeds" [ "$rc" -eq 0 ]
[ "$rc" -eq 0 ] || cat "$work/full.err"
check "summary names the run directory" contains "$out" "run directory: $full"
check "summary counts alphabets" contains "$out" "alphabets: 17 (computed 17, reused 0)"
check "replay checked every alphabet" contains "$out" "replay: byte-identical for all 17 alphabets (checked 17 now)"
check "audit passed every n" contains "$out" "audit: 20 n passed"
check "summary says self-made certificates check consistency only" \
    contains "$out" "audit checks their consistency only; the counts rest on the replay check"
check "audit.jsonl has 20 verified n" [ "$(grep -c '"literal_Q_inverse_match":true' "$full/audit.jsonl")" -eq 20 ]
check "plot written" [ -s "$full/timing.png" ]
check "count files equal stagetally run by hand" bash -c "
    '$bin/stagetally/stagetally' 40 21 9 '$work/hand9.bin' >/dev/null &&
    cmp -s '$work/hand9.bin' \"\$1/counts/alphabet_0009.bin\"" _ "$full"
check "run.json records the outcome, steps and every count file's SHA-256" python3 - "$full" <<'PY'
import hashlib, json, os, sys
run = sys.argv[1]
r = json.load(open(os.path.join(run, "run.json")))
assert r["outcome"] == "success" and r["status"] == 0, r["outcome"]
assert r["alphabets"]["computed"] == list(range(1, 18)) and r["alphabets"]["reused"] == []
assert set(r["steps"]) == {"generate", "replay", "certify", "audit"}
assert all(s["outcome"] == "ok" for s in r["steps"].values())
assert r["arguments"][0] == "40" and r["versions"]["build"]
for name, digest in r["count_files_sha256"].items():
    assert hashlib.sha256(open(os.path.join(run, "counts", name), "rb").read()).hexdigest() == digest
assert len(r["count_files_sha256"]) == 17
PY
check "job log has a line per job with status 0" bash -c '
    [ "$(awk -F"\t" "NR > 1 && \$6 == 0 && \$7 == \"ok\"" "$1/logs/jobs.tsv" | wc -l)" -eq $((17 + 17 + 2 + 2)) ]' _ "$full"
check "no progress escape codes when standard error is not a terminal" bash -c "! grep -q $'\\r' '$work/full.err'"

# --- show: the worked counts of alphabet 2, n = 21 .. 28, in every format.
check "show prints the worked counts of alphabet 2" \
    [ "$("$tallyrun" show "$full" --alphabet 2 --n 21-28 --format csv | tail -n +2 | cut -d, -f3 | paste -sd' ')" \
      = "196 210 238 286 361 471 624 820" ]
check "show text and json agree" bash -c '
    t=$("$1" show "$2" --alphabet 2 3 --n 21 40 | tail -n +2 | awk "{print \$4}" | paste -sd" ")
    j=$("$1" show "$2" --alphabet 2 3 --n 21 40 --format json | python3 -c "import json,sys; print(\" \".join(str(r[\"count\"]) for r in json.load(sys.stdin)))")
    [ -n "$t" ] && [ "$t" = "$j" ]' _ "$tallyrun" "$full"
"$tallyrun" show "$full" --n 41 >/dev/null 2>&1
check "show refuses an n beyond the run" [ $? -eq 1 ]

# --- A second run reuses everything.
cp -r "$full/counts" "$work/clean_counts"
out=$("$tallyrun" 40 --run-dir "$full" --bin-dir "$bin" --make-certificates 2>/dev/null)
check "rerun reuses all alphabets" contains "$out" "alphabets: 17 (computed 0, reused 17)"
check "rerun repeats no replay" contains "$out" "(checked 0 now)"
check "rerun still audits every n" contains "$out" "audit: 20 n passed"

# --- A count file cut short and one with a flipped bit are computed again.
truncate -s 100 "$full/counts/alphabet_0007.bin"
f="$full/counts/alphabet_0005.bin"
size=$(stat -c %s "$f")
last=$(od -An -tu1 -j $((size - 1)) -N1 "$f" | tr -d ' ')
printf "\\x$(printf '%02x' $((last ^ 1)))" | dd of="$f" bs=1 seek=$((size - 1)) conv=notrunc status=none
out=$("$tallyrun" 40 --run-dir "$full" --bin-dir "$bin" --make-certificates 2>"$work/damaged.err")
check "damaged files: the run succeeds" [ $? -eq 0 ]
check "damaged files are redone, the rest reused" contains "$out" "alphabets: 17 (computed 2, reused 15)"
check "the cut file is named with its fault" contains "$(cat "$work/damaged.err")" "alphabet 7: cut short"
check "the flipped file is named with its fault" \
    contains "$(cat "$work/damaged.err")" "alphabet 5: differs from the file the replay check passed"
check "redone files equal a clean run's" diff -r "$work/clean_counts" "$full/counts"
check "audit passes after the repair" contains "$out" "audit: 20 n passed"

# --- A planted difference between the generators: two complete, valid files
# that differ are a replay mismatch (status 3); an incomplete replay file is
# a failure (status 1), never a mismatch.
tampered="$work/tampered-bin"
wrapper_bin "$tampered" "$bin/stagetally/stagetally" "$here/tampered_replay.sh"
rm -f "$full/replay/alphabet_0005.ok"
REAL_REPLAY="$bin/plaintally/plaintally" TAMPER_ALPHABET=5 TAMPER=flip \
    "$tallyrun" 40 --run-dir "$full" --bin-dir "$tampered" >/dev/null 2>"$work/planted.err"
check "planted difference ends with status 3" [ $? -eq 3 ]
check "planted difference names its alphabet" contains "$(cat "$work/planted.err")" "replay mismatch: alphabet 5"
REAL_REPLAY="$bin/plaintally/plaintally" TAMPER_ALPHABET=5 TAMPER=cut \
    "$tallyrun" 40 --run-dir "$full" --bin-dir "$tampered" >/dev/null 2>"$work/cut.err"
check "incomplete replay file ends with status 1" [ $? -eq 1 ]
check "incomplete replay file is not called a mismatch" bash -c "! grep -q 'replay mismatch' '$work/cut.err'"
check "run.json records the failed replay" python3 -c "
import json,sys; r=json.load(open(sys.argv[1])); assert r['status']==1 and r['steps']['replay']['outcome']=='failed'" "$full/run.json"
"$tallyrun" 40 --run-dir "$full" --bin-dir "$bin" >/dev/null 2>&1
check "a rerun with the real generators completes" [ $? -eq 0 ]

# --- A generator killed before it finishes: the run fails, the next one
# completes without recomputing the finished alphabets.
run="$work/killed"
killed="$work/killed-bin"
wrapper_bin "$killed" "$here/killed_generator.sh" "$bin/plaintally/plaintally"
REAL_GENERATOR="$bin/stagetally/stagetally" KILLED_ALPHABET=30 KILLED_MARKER="$work/killed.marker" \
    "$tallyrun" 100 --run-dir "$run" --bin-dir "$killed" --jobs 1 --retries 1 --no-replay \
    >"$work/killed.out" 2>&1
check "run with a killed generator fails with status 1" [ $? -eq 1 ]
check "the generator of alphabet 30 was killed" [ -e "$work/killed.marker" ]
check "the killed generator published nothing" [ ! -e "$run/counts/alphabet_0030.bin" ]
check "the retry is logged" grep -q "retrying generate 30" "$work/killed.out"
declare -A before=()
for f in "$run"/counts/alphabet_*.bin; do
    [ -f "$f" ] && before[$f]=$(stat_signature "$f")
done
finished=${#before[@]}
check "some alphabets finished before the kill" [ "$finished" -ge 5 ]
out=$("$tallyrun" 100 --run-dir "$run" --bin-dir "$bin" --jobs 2 --no-replay 2>/dev/null)
check "second run completes" [ $? -eq 0 ]
check "second run reuses the finished alphabets" \
    contains "$out" "alphabets: 47 (computed $((47 - finished)), reused $finished)"
unchanged=1
for f in "${!before[@]}"; do
    [ "$(stat_signature "$f")" = "${before[$f]}" ] || unchanged=0
done
check "finished count files were not rewritten" [ "$unchanged" -eq 1 ]
"$bin/stagetally/stagetally" 100 21 30 "$work/hand30.bin" >/dev/null
check "the killed alphabet is redone over its stale temporary output" \
    cmp -s "$run/counts/alphabet_0030.bin" "$work/hand30.bin"

# --- Two runs on one directory: the second stops at once, naming the first.
slow="$work/slow-bin"
wrapper_bin "$slow" "$here/slow_generator.sh" "$bin/plaintally/plaintally"
export REAL_GENERATOR="$bin/stagetally/stagetally" SLOW_ALPHABET=3 RELEASE="$work/release"
shared="$work/shared"
SLOW_MARKER="$work/slow1.marker" "$tallyrun" 40 --run-dir "$shared" --bin-dir "$slow" --jobs 2 \
    >"$work/first.out" 2>&1 &
first=$!
for _ in $(seq 1 200); do [ -e "$work/slow1.marker" ] && break; sleep 0.05; done
check "the first run is busy in a generator" [ -e "$work/slow1.marker" ]
t0=$(date +%s)
"$tallyrun" 40 --run-dir "$shared" --bin-dir "$bin" --jobs 2 >/dev/null 2>"$work/second.err"
rc=$?
check "the second run ends with status 5" [ "$rc" -eq 5 ]
check "the second run stops at once" [ $(($(date +%s) - t0)) -le 5 ]
check "the second run names the holder's PID" contains "$(cat "$work/second.err")" "PID $first"
touch "$work/release"
wait "$first"
check "the first run completes" [ $? -eq 0 ]
check "nothing lost: the first run's files equal a clean run's" diff -r "$work/clean_counts" "$shared/counts"
rm -f "$work/release"

# --- SIGTERM in the middle of a run: every process of the run ends (checked
# by process group), status 143, and the rerun completes identical to a clean run.
stopped="$work/stopped"
SLOW_MARKER="$work/slow2.marker" setsid "$tallyrun" 40 --run-dir "$stopped" --bin-dir "$slow" --jobs 2 \
    >"$work/stopped.out" 2>&1 &
leader=$!
for _ in $(seq 1 200); do [ -e "$work/slow2.marker" ] && break; sleep 0.05; done
check "the run to stop is busy in a generator" [ -e "$work/slow2.marker" ]
groups=$(ps -eo pgid=,sid= | awk -v s="$leader" '$2 == s {print $1}' | sort -u)
check "its children run in process groups of their own" [ "$(echo "$groups" | grep -cv "^$leader\$")" -ge 1 ]
kill -TERM "$leader"
wait "$leader"
check "SIGTERM ends the run with status 143" [ $? -eq 143 ]
left=0
# A zombie (state Z) runs nothing; it waits for whoever adopted it to reap it.
for g in $groups; do
    alive=$(ps -eo pgid=,stat=,args= | awk -v g="$g" '$1 == g && $2 !~ /^Z/')
    [ -z "$alive" ] || { left=1; echo "left in group $g: $alive"; }
done
check "no process is left in any of the run's process groups" [ "$left" -eq 0 ]
check "SIGTERM says that a rerun resumes" grep -q "rerun the same command to resume" "$work/stopped.out"
out=$("$tallyrun" 40 --run-dir "$stopped" --bin-dir "$bin" --jobs 2 2>/dev/null)
check "the rerun after SIGTERM completes" [ $? -eq 0 ]
check "the rerun's files equal a clean run's" diff -r "$work/clean_counts" "$stopped/counts"

# --- Shards on two "machines", merged by copying, finished by a full run.
"$tallyrun" 40 --alphabets 1-8 --run-dir "$work/shard1" --bin-dir "$bin" >/dev/null 2>&1 &&
    "$tallyrun" 40 --alphabets 9-17 --run-dir "$work/shard2" --bin-dir "$bin" >/dev/null 2>&1
check "both shards succeed" [ $? -eq 0 ]
check "a shard computes only its alphabets" [ "$(ls "$work/shard1/counts" | wc -l)" -eq 8 ]
mkdir -p "$work/merged"
for s in shard1 shard2; do cp -r "$work/$s/counts" "$work/$s/replay" "$work/merged/"; done
plan=$("$tallyrun" plan 40 --run-dir "$work/merged" --bin-dir "$bin" --make-certificates)
check "plan of the merged shards computes nothing" contains "$plan" "generate: 0 alphabets (17 kept)"
check "plan of the merged shards replays nothing" contains "$plan" "replay: 0 alphabets"
out=$("$tallyrun" 40 --run-dir "$work/merged" --bin-dir "$bin" --make-certificates 2>/dev/null)
check "the merged run reuses every alphabet" contains "$out" "alphabets: 17 (computed 0, reused 17)"
check "the merged run audits every n" contains "$out" "audit: 20 n passed"
check "merged files equal a clean run's" diff -r "$work/clean_counts" "$work/merged/counts"

# --- Bad command lines: status 2 before any work, nothing created.
for args in "030" "099" "20" "40 --block-size 0" "40 --block-size 201" "40 --start 021" \
    "40 --start" "40 --run-dir" "40 --run-dir -x" "40 --jobs 0" "40 --frobnicate"; do
    # shellcheck disable=SC2086
    (cd "$work" && "$tallyrun" $args --bin-dir "$bin" >/dev/null 2>"$work/usage.err")
    rc=$?
    check "'$args' is refused with status 2 and one line" \
        [ "$rc" -eq 2 ] && [ "$(wc -l <"$work/usage.err")" -eq 1 ]
done
"$tallyrun" 40 --run-dir "$work/new"$'\n'"line" --bin-dir "$bin" >/dev/null 2>&1
check "a run directory with a newline is refused" [ $? -eq 2 ]
check "nothing was created for refused command lines" [ ! -e "$work/runs" ] && [ ! -e "$work/new" ]
"$tallyrun" >/dev/null 2>&1
check "no arguments is a usage error" [ $? -eq 2 ]
check "--help prints the usage, status 0" bash -c '"$1" --help | grep -q "^usage: tallyrun LAST_N"' _ "$tallyrun"
check "--version prints a version, status 0" bash -c '"$1" --version | grep -q "^tallyrun "' _ "$tallyrun"
"$tallyrun" 40 --no-replay --make-certificates --run-dir "$work/noreplay" --bin-dir "$bin" \
    >"$work/noreplay.out" 2>"$work/noreplay.err"
check "--no-replay with --make-certificates warns" grep -q "warning: --no-replay with --make-certificates" "$work/noreplay.err"
check "and its summary says nothing checks the counts" grep -q "nothing here checks the counts themselves" "$work/noreplay.out"

finish
