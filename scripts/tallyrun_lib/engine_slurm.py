"""The Slurm engine: each step as job arrays (`sbatch --array=1-N%THROTTLE`,
as many as MaxArraySize needs) that depend on the previous step's (afterok;
cancelled if it fails), waited for by polling squeue. Small alphabets, and the large ones that evaluate
few n, are grouped several to a task. The run directory and the build must
be on a file system every node shares. An array task runs `tallyrun __task
TASK_FILE`, which runs its items as the local engine would and records its
result in logs/slurm/results/STEP_INDEX, with the job-log line of each item;
the driver appends those lines to logs/jobs.tsv. A task that left no
finished result never ran to its end (cancelled, killed, out of time or
memory, or it could not start); sacct, or else scontrol, names its state."""

import json
import os
import shlex
import shutil
import subprocess
import sys
import time

from . import engine_local, files, plan, steps, stopping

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


# Slurm's own default; array indices must be below it.
DEFAULT_MAX_ARRAY_SIZE = 1001


def parse_max_array_size(text):
    """MaxArraySize from the text of `scontrol show config`, or None when it
    does not say."""
    for line in text.splitlines():
        key, sep, value = line.partition("=")
        if sep and key.strip() == "MaxArraySize" and value.strip().isdigit():
            return int(value.strip())
    return None


def max_array_size():
    """This cluster's MaxArraySize; Slurm's default when scontrol is missing,
    fails or does not say."""
    try:
        r = stopping.run_command(["scontrol", "show", "config"], 60)
        size = parse_max_array_size(r.stdout) if r.returncode == 0 else None
    except (OSError, subprocess.TimeoutExpired):
        size = None
    return DEFAULT_MAX_ARRAY_SIZE if size is None else size


def split_arrays(count, max_size):
    """Tasks 1 .. count as (first, last) ranges, one job array each. Each
    array numbers its tasks from 1 and every index must be below
    MaxArraySize, so an array holds at most max_size - 1 tasks."""
    if max_size < 2:
        raise SlurmError("this cluster's MaxArraySize is %d: it runs no job array with index 1"
                         % max_size)
    per = max_size - 1
    return [(first, min(first + per - 1, count)) for first in range(1, count + 1, per)]


def task_file_path(run, step, first):
    name = step if first == 1 else "%s_from_%d" % (step, first)
    return os.path.join(slurm_dir(run), name + ".json")


def submit(ctx, step, groups, first, dependencies, throttle, self_path, sbatch_options=()):
    """One job array for tasks first .. first + len(groups) - 1 of the step;
    returns its job id."""
    task_file = task_file_path(ctx.run, step, first)
    steps.write_atomically(task_file, json.dumps({"context": vars(ctx), "step": step,
                                                  "first": first, "tasks": groups}))
    command = [sys.executable, self_path, "__task", task_file]
    # The user's sbatch options come first: where one repeats an option of
    # tallyrun's own (--array, --output, --dependency ...), sbatch takes the last.
    argv = ["sbatch"] + list(sbatch_options) + ["--parsable", "--job-name=tally-" + step,
            "--array=1-%d%%%d" % (len(groups), throttle),
            "--output=" + output_pattern(os.path.join(slurm_dir(ctx.run), step)) + "_%A_%a.out",
            "--wrap=" + " ".join(shlex.quote(c) for c in command)]
    if dependencies:
        argv[-1:-1] = ["--dependency=afterok:" + ":".join(dependencies), "--kill-on-invalid-dep=yes"]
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


class Array:
    """One submitted job array: tasks first .. first + len(groups) - 1 of a step."""

    def __init__(self, step, job, first, groups):
        self.step, self.job, self.first, self.groups = step, job, first, groups


class Results:
    """What the tasks recorded so far, taken up while the driver waits: each
    finished item becomes a line of logs/jobs.tsv (appended here, by the
    driver alone, so tasks on other nodes never append to it concurrently)
    and counts towards the progress line, weighted by its modelled cost."""

    def __init__(self, ctx, work, progress):
        self.ctx, self.progress = ctx, progress
        self.order = [step for step, items in work if items]
        self.items = {step: len(items) for step, items in work}
        self.expected = {}   # (step, task) -> the items' costs
        self.logged = {}     # (step, task) -> lines written to jobs.tsv
        self.final = set()
        self.step = None
        self.log = None

    def expect(self, array):
        for k, group in enumerate(array.groups):
            self.expected[(array.step, array.first + k)] = [
                steps.make_job(self.ctx, array.step, item).cost for item in group]

    def start(self):
        self.log = engine_local.JobLog(os.path.join(self.ctx.run, "logs", "jobs.tsv"))
        if self.order:
            self.enter(self.order[0])

    def enter(self, step):
        if self.step != step:
            self.step = step
            self.progress.step_started(step, self.items[step])

    def poll(self):
        try:
            names = os.listdir(results_dir(self.ctx.run))
        except OSError:
            return
        keys = []
        for name in names:
            step, _, index = name.rpartition("_")
            key = (step, int(index)) if index.isdigit() else None
            if key in self.expected and key not in self.final:
                keys.append(key)
        # In step order, so that the progress line follows the steps.
        for key in sorted(keys, key=lambda k: (self.order.index(k[0]), k[1])):
            step = key[0]
            result = read_result(self.ctx, *key)
            if result is None:
                continue
            lines = result["lines"]
            if len(lines) > self.logged.get(key, 0):
                if self.order.index(step) > self.order.index(self.step):
                    self.enter(step)
                costs = self.expected[key]
                for k in range(self.logged.get(key, 0), len(lines)):
                    self.log.write(lines[k])
                    if k < len(costs):
                        self.progress.job_done(costs[k])
                self.logged[key] = len(lines)
            if result["done"]:
                self.final.add(key)

    def close(self):
        if self.log is not None:
            self.log.close()


def wait(ids, progress, results):
    failures = 0
    last = ""
    while True:
        if stopping.requested is not None:
            problem = cancel(ids)
            if problem:
                progress.log(problem + "; cancel the jobs by hand")
            raise stopping.Interrupted()
        results.poll()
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
                progress.update()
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
    sbatch as they are. A step's tasks go into as many job arrays as
    MaxArraySize needs, each depending on every array of the step before.
    Returns (verdict, messages, jobs): jobs describes each step's arrays and
    how they ended."""
    if shutil.which("sbatch") is None:
        raise SlurmError("sbatch not found: the slurm engine needs a Slurm client")
    results = results_dir(ctx.run)
    os.makedirs(results, exist_ok=True)
    for name in os.listdir(results):
        files.remove(os.path.join(results, name))
    limit = max_array_size()
    tracker = Results(ctx, work, progress)
    arrays = []
    try:
        before = []
        for step, items in work:
            if not items:
                continue
            groups = task_groups(ctx, step, items)
            steps.write_atomically(os.path.join(slurm_dir(ctx.run), step + ".tasks"),
                                   "".join(" ".join(g) + "\n" for g in groups))
            these = []
            for first, last in split_arrays(len(groups), limit):
                job = submit(ctx, step, groups[first - 1:last], first, before, throttle,
                             self_path, sbatch_options)
                these.append(Array(step, job, first, groups[first - 1:last]))
                tracker.expect(these[-1])
                stopping.check()
            arrays += these
            before = [a.job for a in these]
            progress.log("%s: submitted job%s %s (%d items in %d tasks)"
                         % (step, "s" if len(these) > 1 else "", ",".join(before), len(items),
                            len(groups)))
        if arrays:
            tracker.start()
            wait([a.job for a in arrays], progress, tracker)
            # What the last tasks recorded after the last look.
            tracker.poll()
        return collect(ctx, arrays)
    except stopping.Interrupted:
        raise  # wait() has cancelled the jobs
    except BaseException:
        cancel([a.job for a in arrays])
        raise
    finally:
        tracker.close()


SEVERITY = {"ok": 0, "failed": 1, "audit failed": 2, "mismatch": 3}


def read_result(ctx, step, index):
    """What a task recorded: {"outcome", "message", "done", "lines"} ("done"
    false while it is still running, or when it never ran to its end), or
    None when it recorded nothing."""
    text = files.read_own(result_path(ctx.run, step, index), 1 << 24)
    if not text:
        return None
    try:
        result = json.loads(text)
        if (result["outcome"] in SEVERITY and isinstance(result["message"], str)
                and isinstance(result["done"], bool)
                and all(isinstance(line, str) and line.endswith("\n") for line in result["lines"])):
            return result
    except (ValueError, KeyError, TypeError):
        pass
    return {"outcome": "failed", "message": "%s task %d left a result that cannot be read: %s"
            % (step, index, result_path(ctx.run, step, index)), "done": True, "lines": []}


def array_indices(text):
    """The task indices of an array job id's suffix: "7", or "[1-3,5%2]"."""
    text = text.strip("[]").split("%")[0]
    out = []
    for part in text.split(","):
        lo, _, hi = part.partition("-")
        if lo.isdigit() and (hi.isdigit() or not hi):
            out += range(int(lo), int(hi or lo) + 1)
    return out


def parse_sacct(text):
    """{(job, index): (state, exit code)} from `sacct -n -P -X -o
    JobID,State,ExitCode`: array tasks are JOB_INDEX, tasks that never
    started JOB_[RANGES]; a state may be followed by who caused it
    ("CANCELLED by 0")."""
    states = {}
    for line in text.splitlines():
        fields = line.split("|")
        if len(fields) < 3:
            continue
        job, sep, suffix = fields[0].partition("_")
        if not sep or "." in suffix:
            continue
        state = fields[1].split()[0] if fields[1].split() else "?"
        for index in array_indices(suffix):
            states[(job, index)] = (state, fields[2].strip())
    return states


def parse_scontrol_jobs(text):
    """{(job, index): (state, exit code)} from `scontrol -o show job JOB`."""
    states = {}
    for line in text.splitlines():
        fields = dict(f.split("=", 1) for f in line.split() if "=" in f)
        if "ArrayJobId" in fields and "JobState" in fields:
            for index in array_indices(fields.get("ArrayTaskId", "")):
                states[(fields["ArrayJobId"], index)] = (fields["JobState"], fields.get("ExitCode", ""))
    return states


def sacct_states(jobs):
    """Final states of the jobs' array tasks from sacct; empty when sacct is
    missing or does not answer (no accounting storage)."""
    try:
        r = stopping.run_command(["sacct", "-n", "-P", "-X", "-j", ",".join(jobs),
                                  "-o", "JobID,State,ExitCode"], 60,
                                 env=dict(os.environ, SLURM_BITSTR_LEN="0"))
    except (OSError, subprocess.TimeoutExpired):
        return {}
    return parse_sacct(r.stdout) if r.returncode == 0 else {}


def scontrol_states(jobs):
    """States of the jobs' array tasks while the controller still remembers them."""
    states = {}
    for job in jobs:
        try:
            r = stopping.run_command(["scontrol", "-o", "show", "job", job], 60)
        except (OSError, subprocess.TimeoutExpired):
            continue
        if r.returncode == 0:
            states.update(parse_scontrol_jobs(r.stdout))
    return states


def state_text(state):
    """A task's state as the message names it: "TIMEOUT", "FAILED, exit code 1",
    "CANCELLED, signal 9"; "state unknown" when Slurm did not say."""
    if state is None:
        return "state unknown"
    name, code = state
    status, _, signal = code.partition(":")
    if signal.isdigit() and signal != "0":
        return "%s, signal %s" % (name, signal)
    if status.isdigit() and status != "0":
        return "%s, exit code %s" % (name, status)
    return name


def items_text(step, group):
    what = "alphabet" if step in ("generate", "replay") else "n ="
    if len(group) > 4:
        return "%ss %s .. %s, %d in all" % (what, group[0], group[-1], len(group)) \
            if what == "alphabet" else "%s %s .. %s" % (what, group[0], group[-1])
    return "%s%s %s" % (what, "s" if what == "alphabet" and len(group) > 1 else "", " ".join(group))


def collect(ctx, arrays):
    verdict, messages, jobs = "ok", [], {}
    earlier_failed = False
    # One sacct call for the whole run; it answers only with accounting.
    states = sacct_states([a.job for a in arrays])
    source = "sacct" if states else None
    for step in [s for i, s in enumerate(a.step for a in arrays)
                 if s not in [a.step for a in arrays[:i]]]:
        these = [a for a in arrays if a.step == step]
        tasks = [(a, a.first + k, group) for a in these for k, group in enumerate(a.groups)]
        found = {index: read_result(ctx, step, index) for _, index, _ in tasks}
        missing = [index for index, r in found.items() if r is None or not r["done"]]
        step_verdict, step_messages = "ok", []
        for index, r in sorted(found.items()):
            if r is not None and r["done"] and r["outcome"] != "ok":
                step_messages.append(r["message"])
                if SEVERITY[r["outcome"]] > SEVERITY[step_verdict]:
                    step_verdict = r["outcome"]
        job_ids = ",".join(a.job for a in these)
        if missing and earlier_failed and len(missing) == len(tasks):
            step_messages.append("%s: job%s %s did not run (an earlier step failed)"
                                 % (step, "s" if len(these) > 1 else "", job_ids))
            step_verdict = step_verdict if step_verdict != "ok" else "failed"
        elif missing:
            if source != "sacct":
                found_now = scontrol_states([a.job for a in these])
                states.update(found_now)
                source = "scontrol" if found_now else source
            described = ["task %d (%s; %s_%s_%d.out): %s"
                         % (index, items_text(step, group), step, a.job, index - a.first + 1,
                            state_text(states.get((a.job, index - a.first + 1))))
                         for a, index, group in tasks if index in missing[:5]]
            step_messages.append(
                "%s: %d of %d array tasks of job%s %s never ran to their end (cancelled, killed, "
                "out of time or memory, or unable to start; output in %s): %s%s"
                % (step, len(missing), len(tasks), "s" if len(these) > 1 else "", job_ids,
                   slurm_dir(ctx.run), "; ".join(described), "; ..." if len(missing) > 5 else ""))
            if SEVERITY[step_verdict] < SEVERITY["failed"]:
                step_verdict = "failed"
        counts = {}
        for a, index, _ in tasks:
            state = states.get((a.job, index - a.first + 1))
            if state is not None:
                counts[state[0]] = counts.get(state[0], 0) + 1
        jobs[step] = {"job": job_ids, "tasks": len(tasks), "outcome": step_verdict,
                      "arrays": [{"job": a.job, "first_task": a.first, "tasks": len(a.groups)}
                                 for a in these],
                      "tasks_without_result": missing, "messages": step_messages,
                      "states": counts, "states_from": source if counts else None}
        messages += step_messages
        if SEVERITY[step_verdict] > SEVERITY[verdict]:
            verdict = step_verdict
        earlier_failed = earlier_failed or step_verdict != "ok"
    return verdict, messages, jobs


def run_task(task_file):
    """One array task: its items in order; the first failure ends it. What
    it did goes to its result file, rewritten after each item: the jobs.tsv
    line of every item run so far, and at the end ("done") the outcome, "ok"
    or the outcome and the message. A task that ends without "done" never
    ran to its end."""
    local = int(os.environ.get("SLURM_ARRAY_TASK_ID", "0"))
    try:
        with open(task_file) as f:
            tasks = json.load(f)
        ctx = steps.Context(**tasks["context"])
        step = tasks["step"]
        first = int(tasks.get("first", 1))
    except (OSError, ValueError, KeyError, TypeError) as e:
        print("tallyrun task: cannot read %s: %s" % (task_file, e), file=sys.stderr)
        return 1
    if not 1 <= local <= len(tasks.get("tasks", [])):
        print("tallyrun task: no array task %d in %s" % (local, task_file), file=sys.stderr)
        return 1
    index = first + local - 1
    outcome, message, lines = "ok", "", []

    def record(done):
        steps.write_atomically(result_path(ctx.run, step, index),
                               json.dumps({"outcome": outcome, "message": message, "done": done,
                                           "lines": lines}) + "\n", sync=done)

    try:
        for item in tasks["tasks"][local - 1]:
            job = steps.make_job(ctx, step, item)
            out, err = steps.open_outputs(ctx, job)
            started = time.time()
            with out, err:
                status = subprocess.run(job.argv, stdin=subprocess.DEVNULL, stdout=out,
                                        stderr=err).returncode
            outcome, message = steps.finish(ctx, job, status)
            lines.append(engine_local.joblog_line(job, 1, started, time.time() - started,
                                                  status, outcome))
            if outcome != "ok":
                break
            record(False)
    except (files.InTheWay, files.WriteError) as e:
        outcome, message = "failed", str(e)
    except OSError as e:
        outcome, message = "failed", "%s task %d: %s" % (step, index, e)
    try:
        record(True)
    except (files.InTheWay, files.WriteError) as e:
        print("tallyrun task: %s" % e, file=sys.stderr)
        return 1
    if outcome != "ok":
        print(message, file=sys.stderr)
        return 1
    return 0
