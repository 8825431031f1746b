#!/usr/bin/env bash
# tallyrun with the Slurm engine on a real one-node cluster on loopback:
# munged, slurmctld and slurmd started here in a temporary folder (no
# systemd, no cgroups, no accounting; MaxArraySize lowered to 2), a small
# range run through job arrays, the result compared byte for byte with the
# local engine's, logs/jobs.tsv and the split into arrays, a resubmission
# that redoes only the missing files, and every daemon stopped by its PID.
# usage: slurm_test.sh BUILD_DIR
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/testlib.sh"
bin=$(cd "$1" && pwd)
tallyrun="$here/../../scripts/tallyrun"

if [ "$(id -u)" -ne 0 ]; then
    echo "skipped: the one-node Slurm cluster runs its daemons as root (SlurmUser=root); run as root to test the Slurm engine"
    exit 77
fi
for program in munged slurmctld slurmd sbatch squeue sinfo; do
    command -v "$program" >/dev/null || { echo "missing $program (scripts/setup.sh installs slurm-wlm and munge)"; exit 1; }
done

tmp=$(mktemp -d /tmp/tally_slurm_XXXXXX)
chmod 755 "$tmp"
pids=()
stop_daemons() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
    for pid in "${pids[@]}"; do
        for _ in $(seq 1 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
        kill -KILL "$pid" 2>/dev/null
    done
    rm -rf "$tmp"
}
trap stop_daemons EXIT

free_port() {
    local port
    while :; do
        port=$((20000 + RANDOM % 20000))
        ss -ltnH 2>/dev/null | awk '{print $4}' | grep -q ":$port\$" || { echo "$port"; return; }
    done
}

# munge: its own key, socket and files.
dd if=/dev/urandom of="$tmp/munge.key" bs=1024 count=1 status=none
chmod 400 "$tmp/munge.key"
munged -F --force --socket="$tmp/munge.sock" --key-file="$tmp/munge.key" \
    --pid-file="$tmp/munged.pid" --log-file="$tmp/munged.log" --seed-file="$tmp/munged.seed" &
pids+=($!)

ctl_port=$(free_port)
node_port=$(free_port)
while [ "$node_port" = "$ctl_port" ]; do node_port=$(free_port); done
mkdir -p "$tmp/state" "$tmp/spool"
cat >"$tmp/slurm.conf" <<CONF
ClusterName=tallytest
SlurmctldHost=$(hostname -s)(127.0.0.1)
SlurmUser=root
SlurmdUser=root
SlurmctldPort=$ctl_port
SlurmdPort=$node_port
AuthType=auth/munge
CryptoType=crypto/munge
AuthInfo=socket=$tmp/munge.sock
StateSaveLocation=$tmp/state
SlurmdSpoolDir=$tmp/spool
SlurmctldPidFile=$tmp/slurmctld.pid
SlurmdPidFile=$tmp/slurmd.pid
SlurmctldLogFile=$tmp/slurmctld.log
SlurmdLogFile=$tmp/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
MpiDefault=none
AccountingStorageType=accounting_storage/none
JobAcctGatherType=jobacct_gather/none
JobCompType=jobcomp/filetxt
JobCompLoc=$tmp/jobcomp.txt
ReturnToService=2
SchedulerType=sched/backfill
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
NodeName=tallynode NodeAddr=127.0.0.1 CPUs=2 RealMemory=2000 State=UNKNOWN
PartitionName=tally Nodes=tallynode Default=YES MaxTime=INFINITE State=UP
# Array indices below 2: a step of more than one task needs several arrays
# (the run below has 2 certify and 2 audit tasks).
MaxArraySize=2
CONF
export SLURM_CONF="$tmp/slurm.conf"

for _ in $(seq 1 50); do [ -S "$tmp/munge.sock" ] && break; sleep 0.1; done
slurmctld -D -c -f "$SLURM_CONF" >"$tmp/slurmctld.out" 2>&1 &
pids+=($!)
slurmd -D -f "$SLURM_CONF" -N tallynode >"$tmp/slurmd.out" 2>&1 &
pids+=($!)

ready=0
deadline=$((SECONDS + 60))
while [ "$SECONDS" -lt "$deadline" ]; do
    if [ "$(timeout 5 sinfo -h -o %t 2>/dev/null)" = "idle" ]; then ready=1; break; fi
    sleep 0.2
done
check "one-node cluster is up" [ "$ready" -eq 1 ]
if [ "$ready" -ne 1 ]; then
    tail -n 20 "$tmp"/*.log "$tmp"/*.out 2>/dev/null
    finish
    exit 1
fi

# The same range through both engines.
local_run="$tmp/local" slurm_run="$tmp/slurm"
"$tallyrun" 40 --run-dir "$local_run" --bin-dir "$bin" --jobs 2 --make-certificates >/dev/null 2>&1
check "local engine run succeeds" [ $? -eq 0 ]
out=$("$tallyrun" 40 --run-dir "$slurm_run" --bin-dir "$bin" --jobs 2 --make-certificates \
    --engine slurm --throttle 2 "--slurm-option=--comment=tally check" --slurm-option=--time=7 \
    2>"$tmp/slurm_run.err")
rc=$?
check "slurm engine run succeeds" [ "$rc" -eq 0 ]
[ "$rc" -eq 0 ] || { cat "$tmp/slurm_run.err"; tail -n 20 "$tmp/slurmctld.log"; }
check "slurm engine computed every alphabet" contains "$out" "alphabets: 17 (computed 17, reused 0)"
check "count files are byte-identical" diff -r "$local_run/counts" "$slurm_run/counts"
check "certificates are identical" bash -c "
    for f in '$local_run'/certificates/*.json.gz; do
        cmp -s <(zcat \"\$f\") <(zcat '$slurm_run/certificates/'\$(basename \"\$f\")) || exit 1
    done"
untimed='del(.index_seconds, .index_cpu_seconds, .work_seconds, .cpu_seconds)'
check "audit lines agree apart from timings" \
    cmp -s <(jq -c "$untimed" "$local_run/audit.jsonl") <(jq -c "$untimed" "$slurm_run/audit.jsonl")
check "the slurm engine wrote run.json" grep -q '"outcome": "success"' "$slurm_run/run.json"
# --slurm-option reached sbatch: the controller holds the comment and the
# time limit of every job of the run.
for job in $(jq -r '.steps.slurm.jobs[].job' "$slurm_run/run.json" | tr ',' ' '); do
    record=$(scontrol -o show job "$job" 2>&1)
    check "--slurm-option: job $job has the comment" contains "$record" "Comment=tally check"
    check "--slurm-option: job $job has the time limit" contains "$record" "TimeLimit=00:07:00"
done
check "small alphabets were grouped into fewer tasks" \
    [ "$(grep -c . "$slurm_run/logs/slurm/generate.tasks")" -lt 17 ]

# logs/jobs.tsv: one line per item of every task, in the local engine's
# format; the same steps, items, statuses, outcomes and commands as the
# local run's, the run directory aside.
joblog_rows() { # RUN_DIR: the columns that do not depend on timing, run directory as RUN
    awk -F'\t' 'NR > 1 {print $1 "\t" $2 "\t" $3 "\t" $6 "\t" $7 "\t" $8}' "$1/logs/jobs.tsv" |
        sed "s|$1|RUN|g" | sort
}
check "jobs.tsv has the local engine's header" cmp -s <(head -n 1 "$local_run/logs/jobs.tsv") \
    <(head -n 1 "$slurm_run/logs/jobs.tsv")
check "jobs.tsv: a line for every item, as the local engine's" \
    cmp -s <(joblog_rows "$local_run") <(joblog_rows "$slurm_run")
check "jobs.tsv: eight columns, times as numbers" \
    awk -F'\t' 'NR > 1 && !(NF == 8 && $4 ~ /^[0-9]+\.[0-9]+$/ && $5 ~ /^[0-9]+\.[0-9]+$/) {exit 1}' \
    "$slurm_run/logs/jobs.tsv"

# MaxArraySize 2 as scontrol reports it: steps of more than one task went into
# arrays of one task each, every one after all of the step before, and the
# run above still matched the local one.
check "MaxArraySize split steps into arrays of one task" python3 - "$slurm_run/run.json" <<'PY'
import json, sys
jobs = json.load(open(sys.argv[1]))["steps"]["slurm"]["jobs"]
split = [step for step, j in jobs.items() if len(j["arrays"]) > 1]
assert split, jobs
for step, j in jobs.items():
    assert [(a["first_task"], a["tasks"]) for a in j["arrays"]] == \
        [(t, 1) for t in range(1, j["tasks"] + 1)], j
PY

# Resubmission after lost files redoes only those.
rm -f "$slurm_run/counts/alphabet_0004.bin" "$slurm_run/counts/alphabet_0011.bin"
out=$("$tallyrun" 40 --run-dir "$slurm_run" --bin-dir "$bin" --jobs 2 --engine slurm 2>/dev/null)
check "resubmission succeeds" [ $? -eq 0 ]
check "resubmission redoes only the missing alphabets" contains "$out" "alphabets: 17 (computed 2, reused 15)"
check "redone files equal the local engine's" diff -r "$local_run/counts" "$slurm_run/counts"

# A run directory whose name holds "%" (sbatch expands it in output file
# names unless written "%%"; unescaped, every task died before it started).
percent_run="$tmp/run 100%x %A"
"$tallyrun" 40 --run-dir "$percent_run" --bin-dir "$bin" --engine slurm --throttle 2 \
    >/dev/null 2>"$tmp/percent.err"
rc=$?
check "a run directory with % in its name works" [ "$rc" -eq 0 ]
[ "$rc" -eq 0 ] || cat "$tmp/percent.err"
check "its count files equal the local engine's" diff -r "$local_run/counts" "$percent_run/counts"

# A task cancelled (scancel) while it runs: reported as such, status 1, and
# run.json records the Slurm step as failed. The generator of alphabet 3
# waits for a file that never comes, so the task is certainly running.
slow="$tmp/slow-bin"
mkdir -p "$slow/stagetally"
for program in plaintally certmake certaudit; do ln -s "$bin/$program" "$slow/$program"; done
ln -s "$here/slow_generator.sh" "$slow/stagetally/stagetally"
cancel_run="$tmp/cancelled"
REAL_GENERATOR="$bin/stagetally/stagetally" SLOW_ALPHABET=3 SLOW_MARKER="$tmp/slow.marker" \
    RELEASE="$tmp/never" "$tallyrun" 40 --run-dir "$cancel_run" --bin-dir "$slow" --engine slurm \
    >/dev/null 2>"$tmp/cancel.err" &
driver=$!
for _ in $(seq 1 600); do [ -e "$tmp/slow.marker" ] && break; sleep 0.1; done
check "the task to cancel is running" [ -e "$tmp/slow.marker" ]
task=$(squeue -h -o "%i %j %T" | awk '$2 == "tally-generate" && $3 == "RUNNING" {print $1; exit}')
scancel "$task"
wait "$driver"
rc=$?
check "a cancelled task ends the run with status 1" [ "$rc" -eq 1 ]
check "the cancelled task is reported as cancelled" \
    bash -c "tail -n 1 '$tmp/cancel.err' | grep -q 'generate: 1 of 1 array tasks of job .* never ran to their end.*: CANCELLED'"
check "and not as an incomplete run" bash -c "! grep -q 'incomplete run' '$tmp/cancel.err'"
# The items the task finished before it was cancelled are in jobs.tsv: the
# alphabets before 3 (largest first), none of 3 or after.
check "the cancelled task's finished items are in jobs.tsv" \
    [ "$(awk -F'\t' 'NR > 1 {printf "%s%s:%s", sep, $1, $2; sep=" "}' "$cancel_run/logs/jobs.tsv")" = \
      "$(for a in $(seq 17 -1 4); do printf "%sgenerate:%d" "${sep:-}" "$a"; sep=" "; done)" ]
check "run.json records the Slurm step as failed" python3 - "$cancel_run/run.json" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))
assert r["status"] == 1 and r["steps"]["slurm"]["outcome"] == "failed", r["steps"]
assert r["steps"]["slurm"]["jobs"]["generate"]["tasks_without_result"] == [1]
PY

finish
