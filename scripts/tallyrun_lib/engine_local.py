"""The local engine: a pool of at most `workers` processes on this machine,
costliest job first, each failed job retried, every attempt recorded in
the TSV job log. Each child runs in a process group of its own, so that
stopping it stops whatever it started too, and gets SIGKILL should tallyrun
itself die without cleaning up."""

import ctypes
import os
import signal
import subprocess
import time

from . import steps, stopping

SEVERITY = {"ok": 0, "failed": 1, "audit failed": 2, "mismatch": 3}
JOBLOG_HEADER = "step\titem\tattempt\tstarted\tseconds\tstatus\toutcome\tcommand\n"


def _die_with_parent():
    try:
        ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG
    except (OSError, AttributeError):
        pass


def start(job):
    with open(job.stdout, "wb") as out, open(job.stderr, "wb") as err:
        return subprocess.Popen(job.argv, stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                                process_group=0, preexec_fn=_die_with_parent)


def stop_all(processes, grace=5.0):
    """SIGTERM to every child's process group, SIGKILL to those still there
    after the grace period; returns when every child has been reaped."""
    for p in processes:
        try:
            os.killpg(p.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
    deadline = time.monotonic() + grace
    for p in processes:
        try:
            p.wait(max(0.0, deadline - time.monotonic()))
        except subprocess.TimeoutExpired:
            pass
    for p in processes:
        try:
            os.killpg(p.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        p.wait()


def joblog_line(job, attempt, started, seconds, status, outcome):
    command = " ".join(job.argv).replace("\t", " ").replace("\n", " ")
    return "%s\t%s\t%d\t%.3f\t%.3f\t%d\t%s\t%s\n" % (
        job.step, job.item, attempt, started, seconds, status, outcome, command)


def run_jobs(ctx, jobs, workers, retries, progress, joblog):
    """Runs the jobs; returns (outcome, messages): "ok", or the worst of
    "failed", "mismatch", "audit failed" (a final verdict stops new jobs,
    running ones finish). Raises stopping.Interrupted after stopping every
    child when a signal arrived."""
    queue = sorted(jobs, key=lambda j: j.cost, reverse=True)
    attempts = {}
    running = {}
    messages = []
    verdict = "ok"
    new_log = not os.path.exists(joblog)
    with open(joblog, "a") as log:
        if new_log:
            log.write(JOBLOG_HEADER)
        while queue or running:
            if stopping.requested is not None:
                stop_all([p for p, _, _ in running.values()])
                for p, job, t0 in running.values():
                    log.write(joblog_line(job, attempts[job.item], t0,
                                          time.time() - t0, p.returncode, "stopped"))
                raise stopping.Interrupted()
            # After a final failure no job starts; the running ones finish.
            while queue and len(running) < workers and verdict == "ok":
                job = queue.pop(0)
                attempts[job.item] = attempts.get(job.item, 0) + 1
                running[job.item] = (start(job), job, time.time())
            if not running:
                break
            finished = [item for item, (p, _, _) in running.items() if p.poll() is not None]
            if not finished:
                time.sleep(0.05)
                progress.update()
                continue
            for item in finished:
                p, job, t0 = running.pop(item)
                outcome, message = steps.finish(ctx, job, p.returncode)
                log.write(joblog_line(job, attempts[item], t0, time.time() - t0,
                                      p.returncode, outcome))
                log.flush()
                if outcome == "ok":
                    progress.job_done(job.cost)
                elif outcome == "failed" and attempts[item] <= retries:
                    progress.log("retrying %s %s after: %s" % (job.step, item, message))
                    queue.append(job)
                else:
                    messages.append(message)
                    progress.log(message)
                    if SEVERITY[outcome] > SEVERITY[verdict]:
                        verdict = outcome
    return verdict, messages
