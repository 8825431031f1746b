#!/usr/bin/env bash
# `tallyrun status` on runs interrupted at every kind of moment, against
# what the resume then does; the record of each attempt; a run directory of
# another range refused, and --restart; status while a run holds the
# directory, and on a directory that is not a run directory.
# usage: status_run_test.sh BUILD_DIR
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/testlib.sh"
bin=$(cd "$1" && pwd)
tallyrun="$here/../../scripts/tallyrun"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
[ -z "${KEEP_WORK:-}" ] || trap - EXIT

# A listing of every entry of a directory with its inode, size and
# modification time: equal before and after a command that changes nothing.
signature() { (cd "$1" && find . -printf '%p %i %s %T@ %m\n' | sort); }

# json_get FILE EXPRESSION: the value of a Python expression on the JSON object d.
json_get() { python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); print(eval(sys.argv[2]))' "$1" "$2"; }


base="$work/base"
"$tallyrun" 40 --run-dir "$base" --bin-dir "$bin" --jobs 1 --make-certificates >/dev/null 2>&1
check "the clean run succeeds" [ $? -eq 0 ]

# --- Interrupted at a moment, status, then the resume. n = 21 .. 40 has 17
# alphabets; with --jobs 1 the audit and the certificates come in 2 n-ranges.
# moment | program that signals | its invocation that does | signal | state status then reports
while IFS='|' read -r moment program fire signal state; do
    run="$work/run-$moment-$signal"
    what="$moment, $signal"
    if [ "$program" = none ]; then
        cp -a "$base" "$run"
    else
        wrapper_bin "$work/bin-$moment-$signal" "$program" "$here/interrupting_program.sh"
        { COUNTER="$work/counter-$moment-$signal" FIRE_AT=$fire SIGNAL=$signal REAL="$bin/$program/$program" \
            timeout 120 "$tallyrun" 40 --run-dir "$run" --bin-dir "$work/bin-$moment-$signal" --jobs 1 \
            --make-certificates >/dev/null 2>"$work/first.err"; rc=$?; } 2>/dev/null
        want=$((128 + $(kill -l "$signal")))
        [ "$signal" = KILL ] && want=137
        check "$what: the run ended by the signal" [ "$rc" -eq "$want" ]
    fi
    before=$(signature "$run")
    timeout 60 "$tallyrun" status "$run" --format json >"$work/status.json" 2>"$work/status.err"
    rc=$?
    check "$what: status reports, status 0" [ "$rc" -eq 0 ]
    [ "$rc" -eq 0 ] || cat "$work/status.err"
    check "$what: status --format json is one JSON object" \
        python3 -c 'import json,sys; assert isinstance(json.loads(open(sys.argv[1]).read()), dict)' "$work/status.json"
    timeout 60 "$tallyrun" status "$run" >"$work/status.txt" 2>&1
    check "$what: status (text) reports too" [ $? -eq 0 ]
    check "$what: status changed nothing in the run directory" [ "$(signature "$run")" = "$before" ]
    check "$what: state $state" [ "$(json_get "$work/status.json" 'd["state"]')" = "$state" ]
    "$tallyrun" 40 --run-dir "$run" --bin-dir "$bin" --jobs 1 --make-certificates \
        >"$work/resume.out" 2>"$work/resume.err"
    rc=$?
    check "$what: the resume succeeds" [ "$rc" -eq 0 ]
    [ "$rc" -eq 0 ] || tail -n 3 "$work/resume.err"
    check "$what: its count files and certificates equal the clean run's" \
        bash -c "diff -r '$base/counts' '$run/counts' && diff -r '$base/certificates' '$run/certificates'"
    # What status said remains is what the resume announced it redoes (both
    # read from their own survey), and what it then did by its summary.
    announced=$(grep '^tallyrun: resuming ' "$work/resume.err")
    expected=$(json_get "$work/status.json" '"keeping %d of %d count files (%d replay-checked), certificates of %d n; computing %d alphabets, replaying %d, making certificates of %d n-ranges, auditing %d n-ranges" % (
        d["count_files"]["kept"], d["count_files"]["total"], d["count_files"]["replay_checked"],
        d["certificates"]["n_kept"], d["remaining"]["generate"], d["remaining"]["replay"],
        d["remaining"]["certify"], d["remaining"]["audit"])')
    check "$what: the resume's announcement says what status said remains" \
        [ "$announced" = "tallyrun: resuming $run: $expected" ]
    [ "$announced" = "tallyrun: resuming $run: $expected" ] || echo "  announced: $announced
  status:    $expected"
    check "$what: the announcement came before any work" \
        bash -c "head -n 2 '$work/resume.err' | grep -q '^tallyrun: resuming '"
    summary=$(json_get "$work/status.json" '"alphabets: 17 (computed %d, reused %d)" % (
        d["remaining"]["generate"], 17 - d["remaining"]["generate"])')
    check "$what: the resume computed what status said ($summary)" grep -qF "$summary" "$work/resume.out"
    replayed=$(json_get "$work/status.json" 'd["remaining"]["replay"]')
    check "$what: and replayed $replayed" grep -qF "(checked $replayed now)" "$work/resume.out"
    # One record per attempt; run.json is the latest.
    attempts=$(ls "$run/attempts")
    if [ "$program" = none ]; then
        check "$what: attempts 001 and 002" [ "$attempts" = "$(printf '001.json\n002.json')" ]
        check "$what: attempt 001 succeeded" [ "$(json_get "$run/attempts/001.json" 'd["outcome"]')" = success ]
    else
        check "$what: attempts 001 and 002" [ "$attempts" = "$(printf '001.json\n002.json')" ]
        first_outcome=$(json_get "$run/attempts/001.json" 'd["outcome"]')
        if [ "$signal" = KILL ]; then
            check "$what: attempt 001 still says running" [ "$first_outcome" = running ]
        else
            check "$what: attempt 001 says stopped by SIG$signal" contains "$first_outcome" "stopped by SIG$signal; "
        fi
    fi
    check "$what: run.json is attempt 002's record" cmp -s "$run/run.json" "$run/attempts/002.json"
    check "$what: attempt 002 succeeded, numbered 2" \
        [ "$(json_get "$run/attempts/002.json" '(d["outcome"], d["attempt"])')" = "('success', 2)" ]
    "$tallyrun" status "$run" >"$work/after.txt" 2>&1
    check "$what: status afterwards: finished, both attempts listed" \
        bash -c "grep -q '^state: finished with success' '$work/after.txt' &&
                 [ \$(grep -c '^  00[12]  ' '$work/after.txt') -eq 2 ]"
    check "$what: status afterwards: the whole audit done" grep -q '^audit: 20 of 20 n audited' "$work/after.txt"
done <<'CASES'
before-any-count|stagetally|1|KILL|interrupted
before-any-count|stagetally|1|TERM|stopped
mid-generate|stagetally|9|KILL|interrupted
mid-generate|stagetally|9|TERM|stopped
before-replay|plaintally|1|KILL|interrupted
mid-replay|plaintally|6|TERM|stopped
mid-replay|plaintally|6|KILL|interrupted
mid-certify|certmake|2|KILL|interrupted
mid-certify|certmake|2|TERM|stopped
mid-audit|certaudit|2|KILL|interrupted
mid-audit|certaudit|2|TERM|stopped
finished|none|0|none|finished
CASES

# --- Status while a run holds the directory: "running", its PID, nothing changed.
run="$work/running"
wrapper_bin "$work/slow-bin" stagetally "$here/slow_generator.sh"
SLOW_ALPHABET=3 SLOW_MARKER="$work/slow.marker" RELEASE="$work/release" REAL_GENERATOR="$bin/stagetally/stagetally" \
    "$tallyrun" 40 --run-dir "$run" --bin-dir "$work/slow-bin" --jobs 1 >/dev/null 2>&1 &
driver=$!
for _ in $(seq 600); do [ -e "$work/slow.marker" ] && break; sleep 0.1; done
before=$(signature "$run")
"$tallyrun" status "$run" --format json >"$work/running.json" 2>&1
rc=$?
check "during a run: status reports, status 0" [ "$rc" -eq 0 ]
check "during a run: state running, with the run's PID" \
    [ "$(json_get "$work/running.json" '(d["state"], d["last_attempt"]["pid"])')" = "('running', $driver)" ]
check "during a run: status changed nothing" [ "$(signature "$run")" = "$before" ]
touch "$work/release"
wait "$driver"
check "during a run: the run still succeeds" [ $? -eq 0 ]

# --- A run directory of another range: refused, status 2, one line, and the
# directory as it was; --restart then starts it again.
# arguments of the other range | what the line names
while IFS='|' read -r arguments phrase; do
    run="$work/other"
    rm -rf "$run"
    cp -a "$base" "$run"
    before=$(signature "$run")
    # shellcheck disable=SC2086
    "$tallyrun" $arguments --run-dir "$run" --bin-dir "$bin" --jobs 1 >/dev/null 2>"$work/other.err"
    rc=$?
    check "another range ($arguments): status 2, one line" \
        [ "$rc" -eq 2 ] && [ "$(wc -l <"$work/other.err")" -eq 1 ]
    check "another range ($arguments): the line says what it holds and how to proceed" \
        grep -qF "tallyrun: run directory $run holds the run of n = 21 .. 40, alphabets 1 .. 17, not of $phrase: give another --run-dir, or add --restart" \
        "$work/other.err"
    check "another range ($arguments): run.json and the results unchanged" \
        bash -c "[ \"\$(cd '$run' && find counts replay certified certificates run.json -printf '%p %i %s %T@\n' | sort)\" = \
                   \"\$(grep -E '^\./(counts|replay|certified|certificates|run.json)' <<<'$before' | sed 's|^\./||' | cut -d' ' -f1-4)\" ]"
    # shellcheck disable=SC2086
    "$tallyrun" $arguments --run-dir "$run" --bin-dir "$bin" --jobs 1 --restart >"$work/restart.out" 2>"$work/restart.err"
    rc=$?
    check "another range ($arguments): --restart succeeds" [ "$rc" -eq 0 ]
    [ "$rc" -eq 0 ] || tail -n 3 "$work/restart.err"
    check "another range ($arguments): it computed every alphabet, reused none" \
        grep -qE '^alphabets: [0-9]+ (of shard [0-9-]+ )?\(computed ([0-9]+), reused 0\)' "$work/restart.out"
    "$tallyrun" status "$run" --format json >"$work/restart.json"
    check "another range ($arguments): status now: finished, every file of the new range kept" \
        python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); c=d["count_files"]; r=d["range"]["alphabets"]
assert d["state"] == "finished" and c["kept"] == c["total"] == c["replay_checked"] == r[1] - r[0] + 1, d' "$work/restart.json"
    total=$(json_get "$work/restart.json" 'd["count_files"]["total"]')
    check "another range ($arguments): no file of the old range left (counts, certificate records, audit)" \
        bash -c "[ \$(ls '$run/counts' | wc -l) -eq $total ] && [ -z \"\$(ls '$run/certified')\" ] && [ ! -e '$run/audit.jsonl' ]"
done <<'CASES'
41|n = 21 .. 41, alphabets 1 .. 18
40 --start 22|n = 22 .. 40, alphabets 1 .. 17
40 --alphabets 3-9|n = 21 .. 40, alphabets 3 .. 9
CASES

# --- Not a run directory: status 2, one line.
mkdir -p "$work/plain" "$work/garbage"
echo '{"not": "a run"' >"$work/garbage/run.json"
for dir in "$work/plain" "$work/garbage" "$work/absent" "$work/garbage/run.json"; do
    "$tallyrun" status "$dir" >"$work/notrun.out" 2>"$work/notrun.err"
    rc=$?
    check "status on $(basename "$dir"): status 2, one line naming it" \
        bash -c "[ $rc -eq 2 ] && [ ! -s '$work/notrun.out' ] && [ \$(wc -l <'$work/notrun.err') -eq 1 ] &&
                 grep -qF 'tallyrun: $dir is not a' '$work/notrun.err'"
done

finish
