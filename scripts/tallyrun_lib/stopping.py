"""SIGINT and SIGTERM: noted by the handler, acted on by whoever is
waiting (the engines stop their children, then the run ends with 128 +
the signal number)."""

import os
import signal
import subprocess
import threading
import time

requested = None


class Interrupted(Exception):
    pass


def _note(signum, _frame):
    global requested
    if requested is None:
        requested = signum


def install():
    signal.signal(signal.SIGINT, _note)
    signal.signal(signal.SIGTERM, _note)


def check():
    if requested is not None:
        raise Interrupted()


def name():
    return signal.Signals(requested).name if requested else ""


def run_command(argv, timeout, interruptible=True, **kwargs):
    """subprocess.run for short client commands (sbatch, squeue, gnuplot)
    that a signal cuts short (unless not interruptible): the command runs in a process group of its
    own, polled, and is killed with its group when a signal arrives (then
    Interrupted is raised) or when the timeout passes (then
    subprocess.TimeoutExpired). Returns a CompletedProcess with text output."""
    text_input = kwargs.pop("input", None)
    p = subprocess.Popen(argv, stdin=subprocess.PIPE if text_input is not None else subprocess.DEVNULL,
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                         start_new_session=True, **kwargs)
    chunks = {"out": [], "err": []}
    readers = [threading.Thread(target=lambda s, k: chunks[k].append(s.read()), args=(stream, key),
                                daemon=True)
               for stream, key in ((p.stdout, "out"), (p.stderr, "err"))]
    for r in readers:
        r.start()
    if text_input is not None:
        try:
            p.stdin.write(text_input)
            p.stdin.close()
        except OSError:
            pass
    deadline = time.monotonic() + timeout
    while p.poll() is None:
        stop = interruptible and requested is not None
        if stop or time.monotonic() > deadline:
            try:
                os.killpg(p.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            p.wait()
            if stop:
                raise Interrupted()
            raise subprocess.TimeoutExpired(argv, timeout)
        time.sleep(0.05)
    for r in readers:
        r.join()
    return subprocess.CompletedProcess(argv, p.returncode, "".join(chunks["out"]), "".join(chunks["err"]))
