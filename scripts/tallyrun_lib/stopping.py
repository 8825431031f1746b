"""SIGINT and SIGTERM: noted by the handler, acted on by whoever is
waiting (the engines stop their children, then the run ends with 128 +
the signal number)."""

import signal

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
