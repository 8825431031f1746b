"""The Slurm engine: each step a job array (`sbatch --array=1-N%THROTTLE`)
that depends on the previous one (afterok; cancelled if it fails), waited
for by polling squeue. Small alphabets, and the large ones that evaluate
few n, are grouped several to a task. The run directory and the build must
be on a file system every node shares. An array task runs `tallyrun __task
TASK_FILE`, which runs its items as the local engine would and records its
result in logs/slurm/results/STEP_INDEX; a task that left no result never
ran to its end (cancelled, killed, or it could not start)."""

import json
import os
import shlex
import shutil
import subprocess
import sys
import time

from . import files, plan, steps, stopping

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


def results_dir(run):
    return os.path.join(slurm_dir(run), "results")


def result_path(run, step, index):
    return os.path.join(results_dir(run), "%s_%d" % (step, index))


def output_pattern(path):
    """path as an sbatch filename pattern: "%" is a replacement symbol there
    and "%%" stands for the character itself. A backslash cannot be written
    at all (it turns every replacement off and is dropped), so run
    directories holding one are refused before submission."""
    if "\\" in path:
        raise SlurmError("a backslash in %s cannot be part of a Slurm output file name" % path)
    return path.replace("%", "%%")


def submit(ctx, step, groups, dependency, throttle, self_path, sbatch_options=()):
    task_file = os.path.join(slurm_dir(ctx.run), step + ".json")
    steps.write_atomically(task_file, json.dumps({"context": vars(ctx), "step": step, "tasks": groups}))
    steps.write_atomically(os.path.join(slurm_dir(ctx.run), step + ".tasks"),
                           "".join(" ".join(g) + "\n" for g in groups))
    command = [sys.executable, self_path, "__task", task_file]
    # The user's sbatch options come first: where one repeats an option of
    # tallyrun's own (--array, --output, --dependency ...), sbatch takes the last.
    argv = ["sbatch"] + list(sbatch_options) + ["--parsable", "--job-name=tally-" + step,
            "--array=1-%d%%%d" % (len(groups), throttle),
            "--output=" + output_pattern(os.path.join(slurm_dir(ctx.run), step)) + "_%A_%a.out",
            "--wrap=" + " ".join(shlex.quote(c) for c in command)]
    if dependency:
        argv[-1:-1] = ["--dependency=afterok:" + dependency, "--kill-on-invalid-dep=yes"]
    try:
        result = stopping.run_command(argv, 120)
    except subprocess.TimeoutExpired:
        raise SlurmError("sbatch did not answer within 120 s for %s" % step)
    if result.returncode != 0:
        raise SlurmError("sbatch failed for %s: %s" % (step, result.stderr.strip()))
    return result.stdout.strip().split(";")[0]


def cancel(ids):
    """scancel, given a short time: it also runs after a signal, when the
    user waits for the run to end. Returns a problem text or None."""
    if not ids:
        return None
    try:
        r = stopping.run_command(["scancel"] + ids, 20, interruptible=False)
        return None if r.returncode == 0 else "scancel %s failed: %s" % (" ".join(ids), r.stderr.strip())
    except (OSError, subprocess.TimeoutExpired) as e:
        return "scancel %s failed: %s" % (" ".join(ids), e)


def wait(ids, progress):
    failures = 0
    last = ""
    while True:
        if stopping.requested is not None:
            problem = cancel(ids)
            if problem:
                progress.log(problem + "; cancel the jobs by hand")
            raise stopping.Interrupted()
        try:
            r = stopping.run_command(["squeue", "-h", "-o", "%i %T", "-j", ",".join(ids)], 60)
            # Jobs that ended long ago are forgotten, and squeue calls them invalid.
            ok = r.returncode == 0 or "Invalid job id" in r.stderr
        except stopping.Interrupted:
            continue
        except subprocess.TimeoutExpired:
            ok = False
        if ok:
            failures = 0
            queued = r.stdout.strip() if r.returncode == 0 else ""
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


def run(ctx, work, throttle, progress, self_path, sbatch_options=()):
    """work: [(step, items)] in order; sbatch_options are passed to every
    sbatch as they are. Returns (verdict, messages, jobs):
    jobs describes each step's array job and how it ended."""
    if shutil.which("sbatch") is None:
        raise SlurmError("sbatch not found: the slurm engine needs a Slurm client")
    results = results_dir(ctx.run)
    os.makedirs(results, exist_ok=True)
    for name in os.listdir(results):
        files.remove(os.path.join(results, name))
    submitted = []
    last = None
    try:
        for step, items in work:
            if not items:
                continue
            groups = task_groups(ctx, step, items)
            last = submit(ctx, step, groups, last, throttle, self_path, sbatch_options)
            submitted.append((step, last, groups))
            progress.log("%s: submitted job %s (%d items)" % (step, last, len(items)))
            stopping.check()
    except BaseException:
        cancel([job for _, job, _ in submitted])
        raise
    wait([job for _, job, _ in submitted], progress)
    return collect(ctx, submitted)


SEVERITY = {"ok": 0, "failed": 1, "audit failed": 2, "mismatch": 3}


def read_result(ctx, step, index):
    """(outcome, message) a task recorded, or None when it recorded none."""
    text = files.read_own(result_path(ctx.run, step, index), 1 << 16)
    if not text:
        return None
    outcome, _, message = text.rstrip("\n").partition("\t")
    return (outcome, message) if outcome in SEVERITY else ("failed", text.strip())


def task_states(job):
    """{array index: state} of a finished array job, from sacct (with
    accounting) or else scontrol (while the controller remembers the job);
    empty when neither knows."""
    states = {}
    try:
        r = stopping.run_command(["sacct", "-n", "-P", "-X", "-j", job, "-o", "JobID,State"], 30)
        for line in r.stdout.splitlines() if r.returncode == 0 else []:
            jobid, _, state = line.partition("|")
            if "_" in jobid and jobid.split("_")[1].isdigit():
                states[int(jobid.split("_")[1])] = state.split()[0] if state else "?"
        if states:
            return states
        r = stopping.run_command(["scontrol", "-o", "show", "job", job], 30)
        for line in r.stdout.splitlines() if r.returncode == 0 else []:
            fields = dict(f.split("=", 1) for f in line.split() if "=" in f)
            if fields.get("ArrayTaskId", "").isdigit() and "JobState" in fields:
                states[int(fields["ArrayTaskId"])] = fields["JobState"]
    except (OSError, subprocess.TimeoutExpired):
        pass
    return states


def items_text(step, group):
    what = "alphabet" if step in ("generate", "replay") else "n ="
    if len(group) > 4:
        return "%ss %s .. %s, %d in all" % (what, group[0], group[-1], len(group)) \
            if what == "alphabet" else "%s %s .. %s" % (what, group[0], group[-1])
    return "%s%s %s" % (what, "s" if what == "alphabet" and len(group) > 1 else "", " ".join(group))


def collect(ctx, submitted):
    verdict, messages, jobs = "ok", [], {}
    earlier_failed = False
    for step, job, groups in submitted:
        found = {i: read_result(ctx, step, i) for i in range(1, len(groups) + 1)}
        missing = [i for i, r in found.items() if r is None]
        step_verdict, step_messages = "ok", []
        for i, r in sorted(found.items()):
            if r is not None and r[0] != "ok":
                step_messages.append(r[1])
                if SEVERITY[r[0]] > SEVERITY[step_verdict]:
                    step_verdict = r[0]
        if missing and earlier_failed and len(missing) == len(groups):
            step_messages.append("%s: job %s did not run (an earlier step failed)" % (step, job))
            step_verdict = step_verdict if step_verdict != "ok" else "failed"
        elif missing:
            states = task_states(job)
            described = ["task %d (%s): %s" % (i, items_text(step, groups[i - 1]),
                                                states.get(i, "state unknown"))
                         for i in missing[:5]]
            step_messages.append(
                "%s: %d of %d array tasks of job %s never ran to their end (cancelled, killed, or "
                "unable to start; see %s): %s%s"
                % (step, len(missing), len(groups), job,
                   os.path.join(slurm_dir(ctx.run), "%s_%s_N.out" % (step, job)),
                   "; ".join(described), "; ..." if len(missing) > 5 else ""))
            if SEVERITY[step_verdict] < SEVERITY["failed"]:
                step_verdict = "failed"
        jobs[step] = {"job": job, "tasks": len(groups), "outcome": step_verdict,
                      "tasks_without_result": missing, "messages": step_messages}
        messages += step_messages
        if SEVERITY[step_verdict] > SEVERITY[verdict]:
            verdict = step_verdict
        earlier_failed = earlier_failed or step_verdict != "ok"
    return verdict, messages, jobs


def run_task(task_file):
    """One array task: its items in order; the first failure ends it. Its
    outcome goes to its result file: "ok", or the outcome and the message."""
    index = int(os.environ.get("SLURM_ARRAY_TASK_ID", "0"))
    try:
        with open(task_file) as f:
            tasks = json.load(f)
        ctx = steps.Context(**tasks["context"])
        step = tasks["step"]
    except (OSError, ValueError, KeyError, TypeError) as e:
        print("tallyrun task: cannot read %s: %s" % (task_file, e), file=sys.stderr)
        return 1
    if not 1 <= index <= len(tasks.get("tasks", [])):
        print("tallyrun task: no array task %d in %s" % (index, task_file), file=sys.stderr)
        return 1
    outcome, message = "ok", ""
    try:
        for item in tasks["tasks"][index - 1]:
            job = steps.make_job(ctx, step, item)
            out, err = steps.open_outputs(ctx, job)
            with out, err:
                status = subprocess.run(job.argv, stdin=subprocess.DEVNULL, stdout=out,
                                        stderr=err).returncode
            outcome, message = steps.finish(ctx, job, status)
            if outcome != "ok":
                break
    except (files.InTheWay, files.WriteError) as e:
        outcome, message = "failed", str(e)
    except OSError as e:
        outcome, message = "failed", "%s task %d: %s" % (step, index, e)
    try:
        steps.write_atomically(result_path(ctx.run, step, index),
                               "ok\n" if outcome == "ok" else "%s\t%s\n" % (outcome, message))
    except (files.InTheWay, files.WriteError) as e:
        print("tallyrun task: %s" % e, file=sys.stderr)
        return 1
    if outcome != "ok":
        print(message, file=sys.stderr)
        return 1
    return 0
