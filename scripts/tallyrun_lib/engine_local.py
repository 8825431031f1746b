"""The local engine: a pool of at most `workers` processes on this machine,
costliest job first, each failed job retried, every attempt recorded in
the TSV job log. Each child runs in a process group of its own, so that
stopping it stops whatever it started too, and gets SIGKILL should tallyrun
itself die without cleaning up."""

import ctypes
import functools
import os
import select
import shutil
import signal
import subprocess
import threading
import time

from . import files, steps, stopping

SEVERITY = {"ok": 0, "failed": 1, "audit failed": 2, "mismatch": 3}
JOBLOG_HEADER = "step\titem\tattempt\tstarted\tseconds\tstatus\toutcome\tcommand\n"


def own_group_dying_with_parent():
    """In the child before exec: a process group of its own, and SIGKILL
    when tallyrun dies."""
    os.setpgid(0, 0)
    try:
        ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG
    except (OSError, AttributeError):
        pass


class SpawnedChild:
    """The part of subprocess.Popen that the pool uses (pid, returncode,
    poll, wait), for a child started by posix_spawn."""

    def __init__(self, pid):
        self.pid = pid
        self.returncode = None

    def _reaped(self, flags):
        pid, status = os.waitpid(self.pid, flags)
        if pid == self.pid:
            # Popen's convention: a signal's death is its number, negated.
            self.returncode = (-os.WTERMSIG(status) if os.WIFSIGNALED(status)
                               else os.WEXITSTATUS(status))
        return self.returncode

    def poll(self):
        return self.returncode if self.returncode is not None else self._reaped(os.WNOHANG)

    def wait(self, timeout=None):
        if self.returncode is not None:
            return self.returncode
        if timeout is None:
            return self._reaped(0)
        deadline = time.monotonic() + timeout
        while self._reaped(os.WNOHANG) is None:
            if time.monotonic() >= deadline:
                raise subprocess.TimeoutExpired(str(self.pid), timeout)
            time.sleep(0.01)
        return self.returncode


def spawn_in_own_group(setpriv, argv, out, err):
    """argv in a process group of its own that gets SIGKILL when tallyrun
    dies (set by util-linux's setpriv, which then executes argv), with
    standard input from /dev/null and the two outputs on out and err.
    posix_spawn does not copy tallyrun's memory: starting a job this way
    took under a millisecond where fork and a function run in the child
    took 24 to 30 ms here, time in which no job ran in the freed slot.
    The signals Python ignores (SIGPIPE, SIGXFSZ) are reset to their
    defaults, as subprocess does."""
    return SpawnedChild(os.posix_spawn(
        setpriv, [setpriv, "--pdeathsig", "KILL", "--"] + list(argv), os.environ,
        file_actions=[(os.POSIX_SPAWN_OPEN, 0, os.devnull, os.O_RDONLY, 0),
                      (os.POSIX_SPAWN_DUP2, out.fileno(), 1),
                      (os.POSIX_SPAWN_DUP2, err.fileno(), 2)],
        setpgroup=0, setsigdef=(signal.SIGPIPE, signal.SIGXFSZ)))


@functools.lru_cache(maxsize=None)
def setpriv_path():
    """util-linux's setpriv (Debian has it everywhere), looked up once."""
    return shutil.which("setpriv")


def start(ctx, job):
    out, err = steps.open_outputs(ctx, job)
    with out, err:
        setpriv = setpriv_path()
        if setpriv is not None:
            return spawn_in_own_group(setpriv, job.argv, out, err)
        return subprocess.Popen(job.argv, stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                                preexec_fn=own_group_dying_with_parent)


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
    child when a signal arrived; any other error (a file of the run
    directory that cannot be written) stops every child too and is raised."""
    running = {}
    try:
        return _run_jobs(ctx, jobs, workers, retries, progress, joblog, running)
    except BaseException:
        stop_all([p for p, _, _ in running.values()])
        raise


class ChildExitWaker:
    """Waits until a child exits, a signal arrives or the timeout passes,
    whichever comes first. A sleep between polls left a worker idle for up
    to its whole length after every job, which on the many jobs of a tenth
    of a second that small alphabets make added up to seconds a step.
    Python writes a byte to the wakeup pipe for every signal it has a handler
    for, SIGCHLD included; a byte left from an exit that came before the wait
    ends that wait at once, so no exit is missed. Away from the main thread,
    where signal handlers cannot be set, it sleeps the timeout as before."""

    def __init__(self):
        self.pipe = None
        if threading.current_thread() is not threading.main_thread():
            return
        r, w = os.pipe()
        os.set_blocking(r, False)
        os.set_blocking(w, False)
        self.pipe = (r, w)
        self.old_wakeup = signal.set_wakeup_fd(w, warn_on_full_buffer=False)
        self.old_handler = signal.signal(signal.SIGCHLD, lambda _signum, _frame: None)

    def wait(self, timeout):
        """True when woken before the timeout; the pipe is then emptied."""
        if self.pipe is None:
            time.sleep(timeout)
            return False
        r = self.pipe[0]
        ready, _, _ = select.select([r], [], [], timeout)
        if ready:
            try:
                while os.read(r, 4096):
                    pass
            except BlockingIOError:
                pass
        return bool(ready)

    def close(self):
        if self.pipe is None:
            return
        # None: a handler set outside Python, which cannot be put back.
        signal.signal(signal.SIGCHLD,
                      signal.SIG_DFL if self.old_handler is None else self.old_handler)
        signal.set_wakeup_fd(self.old_wakeup)
        for fd in self.pipe:
            os.close(fd)
        self.pipe = None


class JobLog:
    """logs/jobs.tsv, appended line by line; a failed write names the file."""

    def __init__(self, path):
        self.path = path
        self.file, created = files.open_append(path)
        if created:
            self.write(JOBLOG_HEADER)

    def write(self, line):
        try:
            self.file.write(line.encode(errors="replace"))
            self.file.flush()
        except OSError as e:
            raise files.write_error(self.path, e)

    def close(self):
        try:
            self.file.close()
        except OSError:
            pass


def _run_jobs(ctx, jobs, workers, retries, progress, joblog, running):
    queue = sorted(jobs, key=lambda j: j.cost, reverse=True)
    attempts = {}
    messages = []
    verdict = "ok"
    log = JobLog(joblog)
    waker = ChildExitWaker()
    try:
        while queue or running:
            if stopping.requested is not None:
                stop_all([p for p, _, _ in running.values()])
                for p, job, t0 in list(running.values()):
                    log.write(joblog_line(job, attempts[job.item], t0,
                                          time.time() - t0, p.returncode, "stopped"))
                running.clear()
                raise stopping.Interrupted()
            # After a final failure no job starts; the running ones finish.
            while queue and len(running) < workers and verdict == "ok":
                job = queue.pop(0)
                attempts[job.item] = attempts.get(job.item, 0) + 1
                running[job.item] = (start(ctx, job), job, time.time())
            if not running:
                break
            finished = [item for item, (p, _, _) in running.items() if p.poll() is not None]
            if not finished:
                waker.wait(0.05)
                progress.update()
                continue
            for item in finished:
                p, job, t0 = running.pop(item)
                outcome, message = steps.finish(ctx, job, p.returncode)
                log.write(joblog_line(job, attempts[item], t0, time.time() - t0,
                                      p.returncode, outcome))
                if outcome == "ok":
                    progress.job_done(job.cost, "%s %s %s" % (
                        job.step, "alphabet" if job.step in ("generate", "replay") else "n =",
                        item), time.time() - t0)
                elif outcome == "failed" and attempts[item] <= retries:
                    progress.log("retrying %s %s after: %s" % (job.step, item, message))
                    queue.append(job)
                else:
                    messages.append(message)
                    progress.log(message)
                    if SEVERITY[outcome] > SEVERITY[verdict]:
                        verdict = outcome
    finally:
        waker.close()
        log.close()
    return verdict, messages
