"""The Slurm engine: each step a job array (`sbatch --array=1-N%THROTTLE`)
that depends on the previous one (afterok; cancelled if it fails), waited
for by polling squeue. Small alphabets, and the large ones that evaluate
few n, are grouped several to a task. The run directory and the build must
be on a file system every node shares. An array task runs `tallyrun __task
TASK_FILE`, which runs its items as the local engine would and writes any
failure to logs/slurm/errors."""

import json
import os
import shlex
import shutil
import subprocess
import sys
import time

from . import plan, steps, stopping


class SlurmError(Exception):
    pass


def slurm_dir(run):
    return os.path.join(run, "logs", "slurm")


def task_groups(ctx, step, items):
    if step in ("generate", "replay"):
        cost = plan.generate_cost if step == "generate" else plan.replay_cost
        return plan.group_by_cost(items, lambda a: cost(int(a), ctx.start, ctx.limit),
                                  plan.SLURM_TASK_FLOOR)
    return [[item] for item in items]


def submit(ctx, step, groups, dependency, throttle, self_path):
    task_file = os.path.join(slurm_dir(ctx.run), step + ".json")
    steps.write_atomically(task_file, json.dumps({"context": vars(ctx), "step": step, "tasks": groups}))
    steps.write_atomically(os.path.join(slurm_dir(ctx.run), step + ".tasks"),
                           "".join(" ".join(g) + "\n" for g in groups))
    command = [sys.executable, self_path, "__task", task_file]
    argv = ["sbatch", "--parsable", "--job-name=tally-" + step,
            "--array=1-%d%%%d" % (len(groups), throttle),
            "--output=" + os.path.join(slurm_dir(ctx.run), step + "_%A_%a.out"),
            "--wrap=" + shlex.join(command)]
    if dependency:
        argv[2:2] = ["--dependency=afterok:" + dependency, "--kill-on-invalid-dep=yes"]
    result = subprocess.run(argv, capture_output=True, text=True, timeout=120)
    if result.returncode != 0:
        raise SlurmError("sbatch failed for %s: %s" % (step, result.stderr.strip()))
    return result.stdout.strip().split(";")[0]


def cancel(ids):
    if ids:
        subprocess.run(["scancel"] + ids, capture_output=True, timeout=60)


def wait(ids, progress):
    failures = 0
    last = ""
    while True:
        if stopping.requested is not None:
            cancel(ids)
            raise stopping.Interrupted()
        try:
            r = subprocess.run(["squeue", "-h", "-o", "%i %T", "-j", ",".join(ids)],
                               capture_output=True, text=True, timeout=60)
            ok = r.returncode == 0
        except subprocess.TimeoutExpired:
            ok = False
        if ok:
            failures = 0
            queued = r.stdout.strip()
            if not queued:
                return
            summary = "%d array tasks queued or running" % len(queued.splitlines())
            if summary != last:
                progress.log(summary)
                last = summary
        else:
            failures += 1
            if failures >= 10:
                raise SlurmError("cannot query Slurm for jobs " + ",".join(ids))
        for _ in range(20):
            if stopping.requested is not None:
                break
            time.sleep(0.1)


def run(ctx, work, throttle, progress, self_path):
    """work: [(step, items)] in order. Returns (verdict, messages)."""
    if shutil.which("sbatch") is None:
        raise SlurmError("sbatch not found: the slurm engine needs a Slurm client")
    errors = os.path.join(slurm_dir(ctx.run), "errors")
    if os.path.exists(errors):
        os.unlink(errors)
    ids = []
    last = None
    try:
        for step, items in work:
            if not items:
                continue
            last = submit(ctx, step, task_groups(ctx, step, items), last, throttle, self_path)
            ids.append(last)
            progress.log("%s: submitted job %s (%d items)" % (step, last, len(items)))
            stopping.check()
    except stopping.Interrupted:
        cancel(ids)
        raise
    except (SlurmError, subprocess.TimeoutExpired):
        cancel(ids)
        raise
    wait(ids, progress)
    return read_errors(errors)


def read_errors(errors):
    verdict, messages = "ok", []
    severity = {"ok": 0, "failed": 1, "audit failed": 2, "mismatch": 3}
    try:
        with open(errors) as f:
            for line in f:
                outcome, _, message = line.rstrip("\n").partition("\t")
                if outcome in severity:
                    messages.append(message)
                    if severity[outcome] > severity[verdict]:
                        verdict = outcome
    except FileNotFoundError:
        pass
    return verdict, sorted(set(messages))


def run_task(task_file):
    """One array task: its items in order; the first failure ends it."""
    with open(task_file) as f:
        tasks = json.load(f)
    ctx = steps.Context(**tasks["context"])
    group = tasks["tasks"][int(os.environ["SLURM_ARRAY_TASK_ID"]) - 1]
    errors = os.path.join(slurm_dir(ctx.run), "errors")
    for item in group:
        job = steps.make_job(ctx, tasks["step"], item)
        with open(job.stdout, "wb") as out, open(job.stderr, "wb") as err:
            status = subprocess.run(job.argv, stdin=subprocess.DEVNULL, stdout=out,
                                    stderr=err).returncode
        outcome, message = steps.finish(ctx, job, status)
        if outcome != "ok":
            with open(errors, "a") as f:
                f.write("%s\t%s\n" % (outcome, message))
            print(message, file=sys.stderr)
            return 1
    return 0
