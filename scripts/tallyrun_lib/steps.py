"""The work items of a run (one alphabet, or one n-range) as jobs: the
command to run, where its output goes, and how its result is judged. The
local engine and the Slurm tasks run the same jobs."""

import os
from dataclasses import dataclass

from . import countfile, plan

STEPS = ("generate", "replay", "certify", "audit")
PROGRAMS = {"generate": "stagetally", "replay": "plaintally", "certify": "certmake",
            "audit": "certaudit"}


@dataclass
class Context:
    """What every job of a run needs; JSON-able for the Slurm tasks."""
    run: str
    bin: str
    limit: int
    start: int
    cert_dir: str = None
    block: int = 50


@dataclass
class Job:
    step: str
    item: str
    cost: float
    argv: list
    stdout: str
    stderr: str


def program(ctx, step):
    name = PROGRAMS[step]
    return os.path.join(ctx.bin, name, name)


def counts_path(run, alphabet):
    return os.path.join(run, "counts", countfile.count_file_name(alphabet))


def replay_path(run, alphabet):
    return os.path.join(run, "replay", countfile.count_file_name(alphabet))


def marker_path(run, alphabet):
    return os.path.join(run, "replay", "alphabet_%04d.ok" % alphabet)


def audit_part(run, lo, hi):
    return os.path.join(run, "logs", "audit", "n_%06d_%06d.jsonl" % (lo, hi))


def read_marker(run, alphabet):
    try:
        with open(marker_path(run, alphabet)) as f:
            return f.read().strip() or None
    except (FileNotFoundError, IsADirectoryError, UnicodeDecodeError):
        return None


def write_atomically(path, text):
    with open(path + ".tmp", "w") as f:
        f.write(text)
        f.flush()
        os.fsync(f.fileno())
    os.replace(path + ".tmp", path)


def make_job(ctx, step, item):
    logs = os.path.join(ctx.run, "logs", step)
    if step in ("generate", "replay"):
        a = int(item)
        out = counts_path(ctx.run, a) if step == "generate" else replay_path(ctx.run, a)
        cost = (plan.generate_cost if step == "generate" else plan.replay_cost)(a, ctx.start, ctx.limit)
        argv = [program(ctx, step), str(ctx.limit), str(ctx.start), str(a), out]
        name = "alphabet_%04d" % a
        return Job(step, item, cost, argv, os.path.join(logs, name + ".json"),
                   os.path.join(logs, name + ".err"))
    lo, hi = (int(x) for x in item.split("-"))
    name = "n_%06d_%06d" % (lo, hi)
    counts = os.path.join(ctx.run, "counts")
    if step == "certify":
        argv = [program(ctx, step), counts, ctx.cert_dir, str(lo), str(hi)]
        return Job(step, item, plan.certify_cost(lo, hi), argv, os.devnull,
                   os.path.join(logs, name + ".err"))
    argv = [program(ctx, step), counts, ctx.cert_dir, str(lo), str(hi), str(ctx.block)]
    return Job(step, item, plan.audit_cost(lo, hi), argv, audit_part(ctx.run, lo, hi) + ".tmp",
               os.path.join(logs, name + ".err"))


def last_error_line(job):
    try:
        with open(job.stderr, errors="replace") as f:
            lines = [line.strip() for line in f if line.strip()]
        return lines[-1] if lines else ""
    except FileNotFoundError:
        return ""


def describe_exit(job, status):
    """Exit status (negative: killed by a signal) with the program's last error line."""
    name = PROGRAMS[job.step]
    what = ("%s killed by signal %d" % (name, -status) if status < 0
            else "%s exited with status %d" % (name, status))
    line = last_error_line(job)
    return what + (": " + line if line else "")


def finish(ctx, job, status):
    """(outcome, message) of a job that ended with this status. Outcomes:
    ok, failed (retry may help), mismatch and audit failed (final verdicts)."""
    if job.step == "generate":
        if status != 0:
            return "failed", "alphabet %s: %s" % (job.item, describe_exit(job, status))
        a = int(job.item)
        problem = countfile.count_file_problem(
            countfile.read_file(counts_path(ctx.run, a)), ctx.limit, ctx.start, a)
        if problem:
            return "failed", "alphabet %d: stagetally left an invalid count file: %s" % (a, problem)
        return "ok", ""
    if job.step == "replay":
        if status != 0:
            return "failed", "alphabet %s: %s" % (job.item, describe_exit(job, status))
        return judge_replay(ctx, int(job.item))
    if job.step == "certify":
        if status != 0:
            return "failed", "n = %s: %s" % (job.item, describe_exit(job, status))
        return "ok", ""
    if status == 0:
        os.replace(job.stdout, job.stdout[:-len(".tmp")])
        return "ok", ""
    if status == 1:
        return "audit failed", "n = %s: %s" % (job.item, last_error_line(job) or "certaudit failed")
    return "failed", "n = %s: %s" % (job.item, describe_exit(job, status))


def judge_replay(ctx, a):
    counts = countfile.read_file(counts_path(ctx.run, a))
    replayed = countfile.read_file(replay_path(ctx.run, a))
    verdict = plan.replay_verdict(
        countfile.count_file_problem(counts, ctx.limit, ctx.start, a),
        countfile.count_file_problem(replayed, ctx.limit, ctx.start, a),
        counts == replayed)
    if verdict == "match":
        write_atomically(marker_path(ctx.run, a), countfile.sha256_hex(counts) + "\n")
        os.unlink(replay_path(ctx.run, a))
        return "ok", ""
    if verdict == "mismatch":
        return "mismatch", "replay mismatch: alphabet %d" % a
    return "failed", "alphabet %d: %s" % (a, verdict)
