#!/usr/bin/env bash
# The Slurm engine's own logic against stand-ins for sbatch, squeue, sacct
# and scancel (write_fake_slurm/, which run each array task at once, as
# Slurm would, output file name from the filename pattern included): a run
# directory whose name holds "%" or a backslash, a cancelled task, and
# SIGTERM / SIGINT while Slurm does not answer. The real one-node cluster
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
for case in "generate:1" "replay:1" "audit:2"; do
    state cancel
    run="$work/cancel-${case%%:*}"
    FAKE_SLURM_CANCEL=$case "$tallyrun" 40 --run-dir "$run" --bin-dir "$bin" --engine slurm \
        --make-certificates >/dev/null 2>"$work/cancel.err"
    rc=$?
    step=${case%%:*} index=${case#*:}
    last=$(tail -n 1 "$work/cancel.err")
    check "cancelled $case: status 1" [ "$rc" -eq 1 ]
    check "cancelled $case: the task is named as cancelled" \
        contains "$last" "$step: 1 of"
    check "cancelled $case: with its state" contains "$last" "task $index ("
    check "cancelled $case: CANCELLED" contains "$last" "): CANCELLED"
    check "cancelled $case: never called an incomplete run" bash -c "! grep -q 'incomplete run' '$work/cancel.err'"
    check "cancelled $case: run.json records the failed Slurm step" python3 - "$run/run.json" "$step" "$index" <<'PY'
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
    check "cancelled $case: the rerun completes" [ $? -eq 0 ]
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
