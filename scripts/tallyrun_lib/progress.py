"""Progress of the whole job: on a terminal one line, rewritten in place,
whose fraction and ETA are weighted by the modelled cost of every job of
every step; otherwise plain log lines (step start and end, and a line at
most every minute or tenth of the job)."""

import sys
import time


def clock(seconds):
    seconds = int(seconds)
    if seconds >= 3600:
        return "%dh%02dm" % (seconds // 3600, seconds % 3600 // 60)
    if seconds >= 60:
        return "%dm%02ds" % (seconds // 60, seconds % 60)
    return "%ds" % seconds


# The line being rewritten on the terminal, if any: a message printed by
# anyone else (a stop, an error) first clears it, so that the message starts
# on a line of its own instead of after the progress text.
_active = None


def clear_active():
    if _active is not None:
        _active.clear()


class Progress:
    def __init__(self, total_cost, stream=sys.stderr, terminal=None, quiet=False, verbose=False):
        global _active
        _active = self
        # quiet: nothing but what the caller prints itself (errors, the
        # summary); verbose: a line for every job that ends.
        self.quiet, self.verbose = quiet, verbose
        self.stream = stream
        self.terminal = stream.isatty() if terminal is None else terminal
        self.total = max(total_cost, 1e-9)
        self.done = 0.0
        self.started = time.monotonic()
        self.step = ""
        self.count = self.finished = 0
        self.last_print = 0.0
        self.last_fraction = 0.0
        self.shown = False

    def log(self, text):
        if self.quiet:
            return
        self.clear()
        print("tallyrun: " + text, file=self.stream, flush=True)

    def step_started(self, step, count):
        self.step, self.count, self.finished = step, count, 0
        self.log("%s: %d jobs" % (step, count))

    def job_done(self, cost, what=None, seconds=None):
        self.done += cost
        self.finished += 1
        if self.verbose and what is not None:
            self.log("%s done%s" % (what, "" if seconds is None else " in %.2f s" % seconds))
        self.update()

    def step_done(self, seconds):
        self.log("%s: done in %s" % (self.step, clock(seconds)))

    def line(self):
        fraction = min(1.0, self.done / self.total)
        elapsed = time.monotonic() - self.started
        eta = "?"
        if fraction > 0.005:
            eta = clock(elapsed * (1 - fraction) / fraction)
        return "%s %d/%d, job %d%%, elapsed %s, ETA %s" % (
            self.step, self.finished, self.count, int(100 * fraction), clock(elapsed), eta)

    def update(self):
        if self.quiet:
            return
        now = time.monotonic()
        if self.terminal:
            if now - self.last_print >= 0.2:
                self.stream.write("\r\033[K" + self.line())
                self.stream.flush()
                self.shown = True
                self.last_print = now
            return
        fraction = self.done / self.total
        if now - self.last_print >= 60 or (fraction - self.last_fraction >= 0.1
                                          and now - self.last_print >= 5):
            self.last_fraction, self.last_print = fraction, now
            self.log(self.line())

    def clear(self):
        if self.terminal and self.shown:
            self.stream.write("\r\033[K")
            self.shown = False
