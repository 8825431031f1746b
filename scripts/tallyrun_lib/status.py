"""`tallyrun status RUN_DIR`: where a run directory stands, read without
changing it: its range and last attempt (from run.json and the attempts'
records), what a resume would keep and redo (the survey and plan a run
makes, on the options run.json records), the audit's coverage, and the
time what remains should take.

Everything is read: no file is written, created or removed, and the run
lock is never taken. Whether a run holds the lock is read from the
kernel's table of locks (/proc/locks); where that table cannot be read,
from whether the PID run.json records is alive. Every file is read as the
run reads it (count files within their size, never a FIFO or a device), and
the records and audit lines up to a bound.

The JSON form (`--format json`) is one object whose keys stay as below;
a key is added, never renamed or removed:

  run_dir       absolute path
  range         {"start", "last_n", "alphabets": [lowest, highest]}
  options       {"replay", "make_certificates", "certificates", "engine", "workers"}
  state         "finished" (last attempt succeeded), "failed", "stopped"
                (by a signal, and it said so), "interrupted" (its record says
                running but no run holds the lock: killed), "running"
  last_attempt  {"number", "started", "finished", "outcome", "status", "pid"}
                (null where the record lacks one)
  count_files   {"total", "kept", "replay_checked", "to_compute", "to_replay"}
  certificates  {"directory", "made_here", "n_total", "n_kept", "ranges_to_make"},
                or null without certificates
  audit         {"n_total", "n_audited", "ranges_to_audit"}, or null without an audit
  remaining     {"generate", "replay", "certify", "audit"}: alphabets to
                compute, alphabets to replay, n-ranges to certify and to
                audit, as the resume's announcement counts them
  estimate      {"cpu_seconds": {step: seconds}, "workers", "scale",
                 "seconds"}: the cost model's CPU seconds of what remains;
                scale is measured / modelled seconds of the steps the
                attempts finished (null when none did), and seconds the
                wall-clock estimate, model / workers * (scale or 1)
  attempts      [{"number", "started", "finished", "outcome", "status"}], oldest first
"""

import errno
import json
import os
import re
import sys

from . import files, plan, progress

# run.json holds a list of the alphabets computed and one SHA-256 per count
# file: a few hundred bytes per alphabet.
RECORD_LIMIT = 256 << 20
# An audit line is a few hundred bytes; a part holds one per n and one more.
AUDIT_LINE_LIMIT = 4096

ATTEMPT_NAME = re.compile(r"([0-9]{3,})\.json")


class NotARun(Exception):
    """A directory status cannot report on; the text is the one-line reason."""


def read_bounded(path, limit):
    """The bytes of the regular file at path (a link to one is followed),
    or None when there is none, it is not a regular file, or it is larger
    than limit."""
    try:
        opened = files.open_regular(path)
    except (files.NotRegular, OSError):
        return None
    if opened is None:
        return None
    fd, size = opened
    try:
        if size > limit:
            return None
        chunks, left = [], size
        while left > 0:
            data = os.read(fd, min(left, 1 << 20))
            if not data:
                break
            chunks.append(data)
            left -= len(data)
        return b"".join(chunks)
    except OSError:
        return None
    finally:
        os.close(fd)


def read_record(path):
    """The run record (a dict) at path, or None when it is missing, not
    JSON or not an object."""
    data = read_bounded(path, RECORD_LIMIT)
    if data is None:
        return None
    try:
        record = json.loads(data.decode())
    except (UnicodeDecodeError, ValueError):
        return None
    return record if isinstance(record, dict) else None


def attempts_path(run, number):
    return os.path.join(run, "attempts", "%03d.json" % number)


def attempt_numbers(run):
    """The numbers of the attempts recorded in RUN/attempts, in order."""
    try:
        names = os.listdir(os.path.join(run, "attempts"))
    except (FileNotFoundError, NotADirectoryError):
        return []
    out = []
    for name in names:
        m = ATTEMPT_NAME.fullmatch(name)
        if m and "%03d.json" % int(m.group(1)) == name:
            out.append(int(m.group(1)))
    return sorted(out)


def latest_record(run):
    """run.json, or when it is missing or unreadable the last attempt's record, or None."""
    record = read_record(os.path.join(run, "run.json"))
    if record is None:
        numbers = attempt_numbers(run)
        if numbers:
            record = read_record(attempts_path(run, numbers[-1]))
    return record


def recorded_range(record):
    """(start, last_n, (low, high) or None) of a run record, or None when
    the record does not hold a valid range."""
    o = record.get("options")
    if not isinstance(o, dict):
        return None
    last_n, start, shard = o.get("last_n"), o.get("start"), o.get("alphabets")
    if not (type(last_n) is int and type(start) is int and 21 <= start <= last_n):
        return None
    if shard is not None:
        if not (isinstance(shard, list) and len(shard) == 2
                and all(type(a) is int for a in shard) and 1 <= shard[0] <= shard[1]):
            return None
        shard = tuple(shard)
    return start, last_n, shard


def describe_range(start, last_n, shard):
    low, high = plan.alphabet_bounds(last_n, shard)
    return "n = %d .. %d, alphabets %d .. %d" % (start, last_n, low, high)


def another_range(record, o):
    """A text naming the range of record when it is not the range of the
    options o (another last n, start or alphabets), else None."""
    recorded = recorded_range(record)
    if recorded is None:
        return None
    ours = (o.start, o.last_n, tuple(o.alphabets) if o.alphabets else None)
    if recorded == ours:
        return None
    return describe_range(*recorded)


# --- What a resume keeps and redoes: one summary, printed by the resume's
# announcement and by status alike.

def summarize(o, rows, p):
    """Counts of what the survey rows (one per alphabet of the run) and the
    plan p keep and redo."""
    kept = [r for r in rows if r["decision"] == "keep"]
    return {
        "count_files": {"total": len(rows), "kept": len(kept),
                        # a kept file's marker names that file (else it is redone)
                        "replay_checked": sum(1 for r in kept if r["marker"] is not None),
                        "to_compute": plan.range_size(p["generate"]),
                        "to_replay": plan.range_size(p["replay"])},
        "certificates_kept": len(p["certificates_kept"]),
        "remaining": {"generate": plan.range_size(p["generate"]),
                      "replay": plan.range_size(p["replay"]),
                      "certify": len(p["certify"]), "audit": len(p["audit"])},
    }


def remaining_text(remaining, o):
    parts = ["computing %d alphabets" % remaining["generate"]]
    parts.append("replaying %d" % remaining["replay"] if o.replay else "no replay")
    if o.make_certificates:
        parts.append("making certificates of %d n-ranges" % remaining["certify"])
    if o.make_certificates or o.certificates is not None:
        parts.append("auditing %d n-ranges" % remaining["audit"])
    return ", ".join(parts)


def announcement(o, summary):
    c = summary["count_files"]
    kept = "keeping %d of %d count files (%d replay-checked)" % (c["kept"], c["total"],
                                                                 c["replay_checked"])
    if o.make_certificates:
        kept += ", certificates of %d n" % summary["certificates_kept"]
    return "resuming %s: %s; %s" % (o.run_dir, kept, remaining_text(summary["remaining"], o))


# --- The state of the last attempt.

def lock_holders(path):
    """The PIDs holding a lock on the file at path, from /proc/locks, or
    None when that cannot be read (another system) or there is no file."""
    try:
        st = os.stat(path)
    except OSError:
        return []
    key = "%02x:%02x:%d" % (os.major(st.st_dev), os.minor(st.st_dev), st.st_ino)
    # A file of /proc has size 0: read to its end, up to a bound.
    try:
        with open("/proc/locks", "rb") as f:
            data = f.read(64 << 20)
    except OSError:
        return None
    holders = []
    for line in data.decode(errors="replace").splitlines():
        fields = line.split()
        # "1: FLOCK  ADVISORY  WRITE 1234 fe:00:5678 0 EOF"; a waiter's line has "->".
        if len(fields) >= 6 and "->" not in fields[1] and fields[1] == "FLOCK":
            if fields[5] == key:
                holders.append(int(fields[4]))
    return holders


def alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except OSError as e:
        return e.errno == errno.EPERM
    return True


def state_of(run, record):
    """(state, pid holding the run now or None)."""
    holders = lock_holders(os.path.join(run, "tallyrun.lock"))
    pid = record.get("pid") if type(record.get("pid")) is int else None
    if holders is None:  # no lock table: the recorded PID alone
        holder = pid if record.get("outcome") == "running" and pid and alive(pid) else None
    else:
        holder = holders[0] if holders else None
    if holder is not None:
        return "running", holder
    outcome = record.get("outcome")
    if outcome == "running":
        return "interrupted", None
    if outcome == "success":
        return "finished", None
    if isinstance(outcome, str) and outcome.startswith("stopped by"):
        return "stopped", None
    return "failed", None


def attempt_summary(number, record):
    return {"number": number, "started": record.get("started"), "finished": record.get("finished"),
            "outcome": record.get("outcome"), "status": record.get("status")}


def attempts_of(run):
    out = []
    for number in attempt_numbers(run):
        record = read_record(attempts_path(run, number))
        if record is not None:
            out.append((number, record))
    return out


# --- Time.

def measured_scale(records):
    """Measured over modelled wall-clock seconds of the steps the recorded
    attempts finished (each record holds the model's CPU seconds per step,
    the workers, and the seconds each step took), or None."""
    measured = modelled = 0.0
    for record in records:
        estimate, seconds, done = (record.get("estimate"), record.get("seconds"),
                                   record.get("steps"))
        workers = record.get("workers")
        if not (isinstance(estimate, dict) and isinstance(seconds, dict)
                and isinstance(done, dict) and type(workers) is int and workers > 0):
            continue
        for step, took in seconds.items():
            model = estimate.get(step)
            outcome = done.get(step, {}).get("outcome") if isinstance(done.get(step), dict) else None
            if outcome == "ok" and isinstance(took, (int, float)) and isinstance(model, (int, float)) \
                    and model > 0:
                measured += took
                modelled += model / workers
    return measured / modelled if modelled > 0 else None


# --- The audit's coverage.

AUDIT_PART = re.compile(r"n_([0-9]{6,})_([0-9]{6,})\.jsonl")


def audited_n(run, start, last_n):
    """The n of start .. last_n with a passed line in a complete audit part
    of logs/audit (a part is published only when every n of it passed)."""
    try:
        names = os.listdir(os.path.join(run, "logs", "audit"))
    except (FileNotFoundError, NotADirectoryError):
        return set()
    passed = set()
    for name in names:
        m = AUDIT_PART.fullmatch(name)
        if not m:
            continue
        lo, hi = int(m.group(1)), int(m.group(2))
        if lo > hi or hi < start or lo > last_n:
            continue
        data = read_bounded(os.path.join(run, "logs", "audit", name),
                            AUDIT_LINE_LIMIT * (hi - lo + 2))
        if data is None:
            continue
        for line in data.decode(errors="replace").splitlines():
            try:
                d = json.loads(line)
            except ValueError:
                continue
            if isinstance(d, dict) and d.get("literal_Q_inverse_match") is True \
                    and type(d.get("n")) is int and lo <= d["n"] <= hi:
                passed.add(d["n"])
    return {n for n in passed if start <= n <= last_n}


# --- The report.

def options_of(record, run_dir):
    """The run's options, as the recorded command line gave them."""
    from .options import RunOptions
    start, last_n, shard = recorded_range(record)
    r = record["options"]
    o = RunOptions(last_n=last_n, start=start, alphabets=shard, run_dir=run_dir)
    o.replay = r.get("replay") is not False
    o.make_certificates = r.get("make_certificates") is True
    certificates = r.get("certificates")
    o.certificates = certificates if isinstance(certificates, str) else None
    o.engine = "slurm" if r.get("engine") == "slurm" else "local"
    for name in ("jobs", "throttle", "block_size"):
        if type(r.get(name)) is int and r[name] >= 1:
            setattr(o, name, r[name])
    return o


def collect(run_dir):
    """The report as the dict of the JSON form; raises NotARun."""
    from . import runner
    if not os.path.isdir(run_dir):
        raise NotARun("%s is not a directory" % run_dir)
    record = latest_record(run_dir)
    if record is None:
        raise NotARun("%s is not a run directory (no readable run.json)" % run_dir)
    if recorded_range(record) is None:
        raise NotARun("%s is not a run directory (its run.json records no range)" % run_dir)
    o = options_of(record, run_dir)
    state, holder = state_of(run_dir, record)
    rows, missing = runner.survey(o)
    p = runner.make_plan(o, rows, missing)
    rows = runner.every_row(o, rows, missing)
    cert_dir = runner.cert_dir_of(o)
    summary = summarize(o, rows, p)
    n_total = o.last_n - o.start + 1
    auditing = o.make_certificates or o.certificates is not None
    est = plan.estimate(o, p["generate"], p["replay"], p["certify"], p["audit"])
    workers = o.throttle if o.engine == "slurm" else o.jobs
    attempts = attempts_of(run_dir)
    scale = measured_scale([r for _, r in attempts] or [record])
    low, high = plan.alphabet_bounds(o.last_n, o.alphabets)
    number = record.get("attempt") if type(record.get("attempt")) is int else None
    return {
        "run_dir": run_dir,
        "range": {"start": o.start, "last_n": o.last_n, "alphabets": [low, high]},
        "options": {"replay": o.replay, "make_certificates": o.make_certificates,
                    "certificates": o.certificates, "engine": o.engine, "workers": workers},
        "state": state,
        "last_attempt": {"number": number, "started": record.get("started"),
                         "finished": record.get("finished"), "outcome": record.get("outcome"),
                         "status": record.get("status"),
                         "pid": holder if holder is not None else record.get("pid")},
        "count_files": summary["count_files"],
        "certificates": None if cert_dir is None else {
            "directory": cert_dir, "made_here": o.make_certificates,
            "n_total": n_total if o.make_certificates else None,
            "n_kept": summary["certificates_kept"] if o.make_certificates else None,
            "ranges_to_make": len(p["certify"])},
        "audit": None if not auditing else {
            "n_total": n_total, "n_audited": len(audited_n(run_dir, o.start, o.last_n)),
            "ranges_to_audit": len(p["audit"])},
        "remaining": summary["remaining"],
        "estimate": {"cpu_seconds": est, "workers": workers, "scale": scale,
                     "seconds": sum(est.values()) / workers * (scale or 1.0)},
        "attempts": [attempt_summary(n, r) for n, r in attempts],
    }, o


STATE_TEXT = {
    "finished": "finished with success",
    "failed": "failed",
    "stopped": "stopped",
    "interrupted": "interrupted (its record says running, but no run holds the directory: "
                   "it was killed)",
}


def render_text(s, o):
    a = s["last_attempt"]
    c = s["count_files"]
    r = s["range"]
    out = ["run directory: %s" % s["run_dir"],
           "range: n = %d .. %d, alphabets %d .. %d" % (r["start"], r["last_n"], *r["alphabets"])]
    if s["state"] == "running":
        out.append("state: running now (PID %s holds the run directory)" % a["pid"])
    elif s["state"] in ("finished", "interrupted"):
        out.append("state: " + STATE_TEXT[s["state"]])
    else:
        out.append("state: %s (status %s): %s" % (s["state"], a["status"], a["outcome"]))
    out.append("count files: %d of %d kept (%d replay-checked)"
               % (c["kept"], c["total"], c["replay_checked"]))
    cert = s["certificates"]
    if cert is not None and cert["made_here"]:
        out.append("certificates: %d of %d n kept" % (cert["n_kept"], cert["n_total"]))
    elif cert is not None:
        out.append("certificates: %s" % cert["directory"])
    if s["audit"] is not None:
        out.append("audit: %d of %d n audited" % (s["audit"]["n_audited"], s["audit"]["n_total"]))
    out.append("remaining: " + remaining_text(s["remaining"], o))
    e = s["estimate"]
    scaled = ("scaled by %.2f, the measured over the modelled seconds of finished steps"
              % e["scale"] if e["scale"] is not None else "cost model only")
    out.append("estimated time: about %s on %d processes (%s)"
               % (progress.clock(e["seconds"]), e["workers"], scaled))
    if s["attempts"]:
        out.append("attempts:")
        for t in s["attempts"]:
            out.append("  %03d  %s  %s  %s" % (t["number"], t["started"] or "-", t["finished"] or "-",
                                               t["outcome"]))
    return "\n".join(out) + "\n"


def main(o):
    """Exit status: 0 reported, 2 not a run directory, 1 when the directory
    could not be read (a directory where a count file belongs, ...)."""
    try:
        s, run_options = collect(os.path.abspath(o.run_dir))
    except NotARun as e:
        print("tallyrun: " + str(e), file=sys.stderr)
        return 2
    except files.InTheWay as e:
        print("tallyrun: " + str(e), file=sys.stderr)
        return 1
    except OSError as e:
        print("tallyrun: " + ("%s: " % e.filename if e.filename else "") + files.cause(e),
              file=sys.stderr)
        return 1
    except KeyboardInterrupt:
        print("tallyrun: stopped by SIGINT", file=sys.stderr)
        return 130
    if o.format == "json":
        sys.stdout.write(json.dumps(s, indent=1) + "\n")
    else:
        sys.stdout.write(render_text(s, run_options))
    sys.stdout.flush()
    return 0
