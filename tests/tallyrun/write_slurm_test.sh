#!/usr/bin/env bash
# The Slurm engine's own logic against stand-ins for sbatch, squeue, sacct,
# scontrol and scancel (write_fake_slurm/, which run each array task at
# once, as Slurm would, output file name from the filename pattern
# included): a run directory whose name holds "%" or a backslash,
# --slurm-option, logs/jobs.tsv, a lowered MaxArraySize, tasks ending in
# each final state as sacct (or, without accounting, scontrol) reports it,
# and SIGTERM / SIGINT while Slurm does not answer. The real one-node cluster
# runs the same cases in slurm_test.sh when the machine allows it.
# usage: write_slurm_test.sh BUILD_DIR
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/testlib.sh"
bin=$(cd "$1" && pwd)
tallyrun="$here/../../scripts/tallyrun"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export PATH="$here/write_fake_slurm:$PATH"
state() { export FAKE_SLURM_STATE="$work/slurm-$1"; rm -rf "$FAKE_SLURM_STATE"; }

"$tallyrun" 40 --run-dir "$work/local" --bin-dir "$bin" >/dev/null 2>&1
check "the local engine's run succeeds" [ $? -eq 0 ]
"$tallyrun" 40 --run-dir "$work/local-certs" --bin-dir "$bin" --make-certificates >/dev/null 2>&1
check "the local engine's run with certificates succeeds" [ $? -eq 0 ]

# --- "%" in the run directory's name: sbatch expands it in the output file
# name unless written "%%"; unescaped, every task died before it started.
state percent
run="$work/run 100%x %A_%a %%"
out=$("$tallyrun" 40 --run-dir "$run" --bin-dir "$bin" --engine slurm --throttle 2 2>"$work/percent.err")
rc=$?
check "a run directory with % succeeds on Slurm" [ "$rc" -eq 0 ]
[ "$rc" -eq 0 ] || cat "$work/percent.err"
check "its count files equal the local engine's" diff -r "$work/local/counts" "$run/counts"
check "the tasks' output files are in its logs/slurm" [ -f "$run/logs/slurm/generate_1_1.out" ]

# --- --slurm-option: each value reaches every sbatch as one argument of its
# own (never through a shell), ahead of tallyrun's own options; run.json
# records them.
state options
run="$work/options"
"$tallyrun" 40 --run-dir "$run" --bin-dir "$bin" --engine slurm --make-certificates \
    '--slurm-option=--comment=two words; $HOME "q"' --slurm-option --time=5 >/dev/null 2>"$work/options.err"
rc=$?
check "--slurm-option: the run succeeds" [ "$rc" -eq 0 ]
[ "$rc" -eq 0 ] || cat "$work/options.err"
check "--slurm-option: every sbatch got each option as one argument, first" \
    python3 - "$FAKE_SLURM_STATE/sbatch.log" <<'PY'
import json, sys
calls = [json.loads(line) for line in open(sys.argv[1])]
assert len(calls) >= 4, calls  # generate, replay, certify, audit
for argv in calls:
    assert argv[:2] == ['--comment=two words; $HOME "q"', "--time=5"], argv
PY
check "--slurm-option: recorded in run.json" python3 - "$run/run.json" <<'PY'
import json, sys
options = json.load(open(sys.argv[1]))["options"]
assert options["slurm_options"] == ['--comment=two words; $HOME "q"', "--time=5"], options
PY

# --- logs/jobs.tsv of the run above: the driver appends a line per item of
# every task, in the local engine's format: the same steps, items, statuses,
# outcomes and commands as the local run's, the run directory aside.
joblog_rows() { # RUN_DIR
    awk -F'\t' 'NR > 1 {print $1 "\t" $2 "\t" $3 "\t" $6 "\t" $7 "\t" $8}' "$1/logs/jobs.tsv" |
        sed "s|$1|RUN|g" | sort
}
check "jobs.tsv: the local engine's header" \
    cmp -s <(head -n 1 "$work/local/logs/jobs.tsv") <(head -n 1 "$run/logs/jobs.tsv")
check "jobs.tsv: a line for every item, as the local engine's" \
    cmp -s <(joblog_rows "$work/local-certs") <(joblog_rows "$run")

# --- MaxArraySize 2 (the stand-in sbatch refuses an index of 2 or more): a
# step's tasks go into arrays of one task, each after every array of the
# step before; the run and its jobs.tsv are as the local engine's.
state split
run="$work/split"
FAKE_SLURM_MAX_ARRAY_SIZE=2 "$tallyrun" 40 --run-dir "$run" --bin-dir "$bin" --engine slurm \
    --make-certificates >/dev/null 2>"$work/split.err"
rc=$?
check "MaxArraySize 2: the run succeeds" [ "$rc" -eq 0 ]
[ "$rc" -eq 0 ] || cat "$work/split.err"
check "MaxArraySize 2: count files equal the local engine's" diff -r "$work/local/counts" "$run/counts"
check "MaxArraySize 2: jobs.tsv as the local engine's" \
    cmp -s <(joblog_rows "$work/local-certs") <(joblog_rows "$run")
check "MaxArraySize 2: arrays of one task, each after the whole step before" \
    python3 - "$FAKE_SLURM_STATE/sbatch.log" "$run/run.json" <<'PY'
import json, re, sys
calls = [json.loads(line) for line in open(sys.argv[1])]
jobs = json.load(open(sys.argv[2]))["steps"]["slurm"]["jobs"]
arrays = {}  # step -> job ids in order (the stand-in numbers jobs 1, 2, ...)
for number, argv in enumerate(calls, 1):
    opts = dict(a.split("=", 1) for a in argv if "=" in a)
    step = opts["--job-name"][len("tally-"):]
    size = int(re.fullmatch(r"1-(\d+)%\d+", opts["--array"]).group(1))
    assert size == 1, argv
    before = list(arrays.values())[-1] if arrays and step not in arrays else \
        (list(arrays.values())[-2] if len(arrays) > 1 else [])
    want = "afterok:" + ":".join(before) if before else None
    assert opts.get("--dependency") == want, (argv, arrays)
    arrays.setdefault(step, []).append(str(number))
assert any(len(ids) > 1 for ids in arrays.values()), arrays
for step, ids in arrays.items():
    assert jobs[step]["job"] == ",".join(ids), (step, jobs[step])
    assert sum(a["tasks"] for a in jobs[step]["arrays"]) == jobs[step]["tasks"]
PY
# Every task ends after the driver's last look at the results and before
# squeue answers that nothing is queued: their lines still reach jobs.tsv.
state late
run="$work/late"
FAKE_SLURM_LATE=1 "$tallyrun" 40 --run-dir "$run" --bin-dir "$bin" --engine slurm \
    --make-certificates >/dev/null 2>"$work/late.err"
rc=$?
check "tasks that end just before squeue's last answer: the run succeeds" [ "$rc" -eq 0 ]
[ "$rc" -eq 0 ] || cat "$work/late.err"
check "tasks that end just before squeue's last answer: jobs.tsv as the local engine's" \
    cmp -s <(joblog_rows "$work/local-certs") <(joblog_rows "$run")
# A task of a step's second array cancelled: named by its place in the step
# and its own array's output file.
state split-cancel
run="$work/split-cancel"
FAKE_SLURM_MAX_ARRAY_SIZE=2 FAKE_SLURM_CANCEL=audit:2 "$tallyrun" 40 --run-dir "$run" --bin-dir "$bin" \
    --engine slurm --make-certificates >/dev/null 2>"$work/split.err"
rc=$?
last=$(tail -n 1 "$work/split.err")
check "MaxArraySize 2, audit task 2 cancelled: status 1" [ "$rc" -eq 1 ]
check "MaxArraySize 2, audit task 2 cancelled: named with its array's output" \
    bash -c "grep -qE 'audit: 1 of 2 array tasks of jobs ([0-9]+),([0-9]+) never ran .*task 2 \\([^;]*; audit_\\2_1\\.out\\): CANCELLED' <<<'$last'"
check "MaxArraySize 2, audit task 2 cancelled: the other audit task's line is in jobs.tsv" \
    [ "$(awk -F'\t' '$1 == "audit" {n++} END {print n + 0}' "$run/logs/jobs.tsv")" -eq 1 ]

# --- A backslash cannot be written in sbatch's output file name: refused
# before anything is submitted.
state backslash
"$tallyrun" 40 --run-dir "$work/back\\slash" --bin-dir "$bin" --engine slurm >/dev/null 2>"$work/backslash.err"
rc=$?
check "a run directory with a backslash: status 2, one line" \
    [ "$rc" -eq 2 ] && [ "$(wc -l <"$work/backslash.err")" -eq 1 ]
check "and nothing was submitted" [ ! -e "$FAKE_SLURM_STATE/sbatch.log" ]
check "nor created" [ ! -e "$work/back\\slash" ]

# --- Tasks that never ran: cancelled, or dead before they started. The run
# says so, status 1, and run.json records the Slurm step as failed; the
# steps after it did not run.
# Each case: the task, the state and exit code sacct reports for it (as
# sacct prints them, "CANCELLED by 0"; FAKE_SLURM_NO_SACCT: sacct answers as
# without accounting storage, and scontrol's record is read), and the state
# the message must name.
for case in "generate:1=CANCELLED by 0=0:0|CANCELLED|sacct" "replay:1=TIMEOUT=0:0|TIMEOUT|sacct" \
            "audit:2=OUT_OF_MEMORY=0:125|OUT_OF_MEMORY, signal 125|sacct" \
            "generate:1=NODE_FAIL=0:0|NODE_FAIL|scontrol" "replay:1=FAILED=1:0|FAILED, exit code 1|scontrol"; do
    state cancel
    IFS='|' read -r task want source <<<"$case"
    step=${task%%:*} index=${task#*:}
    index=${index%%=*}
    run="$work/cancel-$step-${want%%,*}"
    no_sacct=$([ "$source" = scontrol ] && echo 1 || true)
    FAKE_SLURM_NO_SACCT=$no_sacct FAKE_SLURM_CANCEL=$task "$tallyrun" 40 --run-dir "$run" --bin-dir "$bin" \
        --engine slurm --make-certificates >/dev/null 2>"$work/cancel.err"
    rc=$?
    last=$(tail -n 1 "$work/cancel.err")
    case="$step:$index $want"
    check "$case: status 1" [ "$rc" -eq 1 ]
    check "$case: the task is named as never ran to its end" \
        contains "$last" "$step: 1 of"
    check "$case: with its state" contains "$last" "task $index ("
    check "$case: $want" contains "$last" "): $want"
    check "$case: run.json has the state from $source" python3 - "$run/run.json" "$step" "${want%%,*}" "$source" <<'PY'
import json, sys
job = json.load(open(sys.argv[1]))["steps"]["slurm"]["jobs"][sys.argv[2]]
assert job["states"].get(sys.argv[3]) == 1 and job["states_from"] == sys.argv[4], job
PY
    check "$case: never called an incomplete run" bash -c "! grep -q 'incomplete run' '$work/cancel.err'"
    check "$case: run.json records the failed Slurm step" python3 - "$run/run.json" "$step" "$index" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))
slurm = r["steps"]["slurm"]
assert r["status"] == 1 and slurm["outcome"] == "failed", slurm
assert slurm["jobs"][sys.argv[2]]["outcome"] == "failed"
assert slurm["jobs"][sys.argv[2]]["tasks_without_result"] == [int(sys.argv[3])]
if sys.argv[2] != "audit":  # after a failed step nothing runs
    assert "an earlier step failed" in slurm["jobs"]["audit"]["messages"][0]
PY
    state again
    "$tallyrun" 40 --run-dir "$run" --bin-dir "$bin" --engine slurm --make-certificates >/dev/null 2>&1
    check "$case: the rerun completes" [ $? -eq 0 ]
done

# --- SIGTERM and SIGINT while squeue does not answer: every job is
# cancelled and tallyrun ends at once with 128 + the signal.
for sig in TERM INT; do
    state hang
    FAKE_SLURM_HOLD=1 FAKE_SLURM_SQUEUE_HANG=1 setsid "$tallyrun" 40 --run-dir "$work/hang" --bin-dir "$bin" \
        --engine slurm >/dev/null 2>"$work/hang.err" &
    pid=$!
    for _ in $(seq 1 200); do [ -e "$FAKE_SLURM_STATE/squeue.started" ] && break; sleep 0.05; done
    check "SIG$sig: tallyrun is waiting on squeue" [ -e "$FAKE_SLURM_STATE/squeue.started" ]
    t0=$SECONDS
    kill -"$sig" "$pid"
    wait "$pid"
    rc=$?
    want=$([ "$sig" = TERM ] && echo 143 || echo 130)
    check "SIG$sig: status $want" [ "$rc" -eq "$want" ]
    check "SIG$sig: within seconds, not after squeue's timeout" [ $((SECONDS - t0)) -le 10 ]
    check "SIG$sig: the submitted jobs were cancelled" grep -q "^1 2$" "$FAKE_SLURM_STATE/scancel.log"
    check "SIG$sig: no squeue left behind" bash -c "! kill -0 \$(cat '$FAKE_SLURM_STATE/squeue.started') 2>/dev/null"
done

finish
