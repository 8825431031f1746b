"""A whole run: check the command line, take the run directory's lock,
decide what to keep, run the steps on an engine, check what they left,
and report. Statuses: 0 success, 1 failure, 2 usage, 3 replay mismatch,
4 audit failed, 5 run or certificates directory in use, 128 + signal when
stopped."""

import errno
import fcntl
import json
import os
import re
import signal
import sys
import time

from . import (countfile, engine_local, engine_slurm, files, options, plan, progress, report,
               show, steps, stopping)
from . import status as run_status

OK, FAILED, USAGE, MISMATCH, AUDIT_FAILED, BUSY = 0, 1, 2, 3, 4, 5
STATUS_OF = {"ok": OK, "failed": FAILED, "mismatch": MISMATCH, "audit failed": AUDIT_FAILED}


class Stop(Exception):
    """Ends the run with a message and a status."""

    def __init__(self, message, status=FAILED):
        super().__init__(message)
        self.status = status


def say(text):
    progress.clear_active()
    print("tallyrun: " + text, file=sys.stderr, flush=True)


def main(argv, self_path):
    root = os.path.dirname(os.path.dirname(os.path.abspath(self_path)))
    if argv[:1] == ["__task"]:
        return engine_slurm.run_task(argv[1])
    try:
        command, o = options.parse_command(argv, os.cpu_count() or 1)
    except options.UsageError as e:
        say(str(e))
        return USAGE
    if command in ("help", "version", "show", "plan", "status"):
        # Output for a pipe: a reader that stops early (head, grep -q) ends us quietly.
        signal.signal(signal.SIGPIPE, signal.SIG_DFL)
    if command == "help":
        print(o.rstrip("\n"))
        return OK
    if command == "version":
        print("tallyrun " + report.tallyrun_version(root)
              + "; build: %s" % report.build_description(os.path.join(root, "build"), root))
        return OK
    if command == "show":
        return show.main(o)
    if command == "status":
        return run_status.main(o)
    try:
        return run(o, argv, root, self_path)
    except Stop as e:
        say(str(e))
        return e.status
    except (files.InTheWay, files.WriteError) as e:
        say(str(e))
        return FAILED
    except OSError as e:  # before the lock is taken (plan, a dry run)
        say(("%s: " % e.filename if e.filename else "") + files.cause(e))
        return FAILED


def needed_programs(o):
    names = ["stagetally"]
    if o.replay:
        names.append("plaintally")
    if o.make_certificates:
        names.append("certmake")
    if o.make_certificates or o.certificates:
        names.append("certaudit")
    return names


def resolve(o, root):
    """Absolute paths, and everything about the environment that can be
    checked before any work."""
    o.bin_dir = os.path.abspath(o.bin_dir or os.path.join(root, "build"))
    o.run_dir = os.path.abspath(o.run_dir or os.path.join(root, "runs", "n%d" % o.last_n))
    if os.path.exists(o.run_dir) and not os.path.isdir(o.run_dir):
        raise Stop("--run-dir %s is not a directory" % o.run_dir, USAGE)
    if o.engine == "slurm" and "\\" in o.run_dir:
        # sbatch's output file names cannot hold one: it switches their
        # patterns off and is dropped, so every task would die before it starts.
        raise Stop("--run-dir %s holds a backslash, which Slurm's output file names cannot "
                   "hold; choose another directory" % o.run_dir, USAGE)
    if o.certificates is not None:
        o.certificates = os.path.abspath(o.certificates)
        if not os.path.isdir(o.certificates):
            raise Stop("--certificates %s is not a directory" % o.certificates, USAGE)
    for name in needed_programs(o):
        path = os.path.join(o.bin_dir, name, name)
        if not os.access(path, os.X_OK):
            raise Stop("missing %s (run scripts/setup.sh, or give --bin-dir)" % path)


ALPHABET_NAME = re.compile(r"alphabet_([0-9]{4,})\.(?:bin|ok)(?:\.tmp)?")


def alphabets_on_disk(o):
    """The alphabets of the run that have any file in counts/ or replay/
    (a count file, a replay, a marker, or one of their temporaries),
    largest first; read from the two listings, so that a run of 10^9
    alphabets costs what is on disk."""
    low, high = plan.alphabet_bounds(o.last_n, o.alphabets)
    found = set()
    for sub in ("counts", "replay"):
        try:
            names = os.listdir(os.path.join(o.run_dir, sub))
        except (FileNotFoundError, NotADirectoryError):
            continue
        for name in names:
            m = ALPHABET_NAME.fullmatch(name)
            if m and countfile.count_file_name(int(m.group(1))) == "alphabet_%s.bin" % m.group(1):
                a = int(m.group(1))
                if low <= a <= high:
                    found.add(a)
    return sorted(found, reverse=True)


def survey(o):
    """(rows, missing): per alphabet with a file on disk, largest first, what
    the checks found and what to do; and the ranges of the other alphabets
    of the run, which have nothing on disk (each is computed, and replayed
    unless --no-replay), largest first."""
    rows = []
    for a in alphabets_on_disk(o):
        stopping.check()
        for path in steps.alphabet_paths(o.run_dir, a):
            files.refuse_directory(path)
        problem, digest = countfile.check_file(steps.counts_path(o.run_dir, a), o.last_n,
                                               o.start, a)
        marker = steps.read_marker(o.run_dir, a)
        decision, reason = plan.count_file_decision(problem, marker, digest)
        replay = o.replay and plan.replay_needed(decision, marker, digest)
        rows.append({"alphabet": a, "decision": decision, "reason": reason, "digest": digest,
                     "marker": marker, "replay": replay})
    low, high = plan.alphabet_bounds(o.last_n, o.alphabets)
    missing = plan.ranges_without(low, high, sorted(r["alphabet"] for r in rows))
    return rows, sorted(missing, reverse=True)


def missing_row(o, a):
    return {"alphabet": a, "decision": "redo", "reason": "missing", "digest": None,
            "marker": None, "replay": o.replay}


def every_row(o, rows, missing):
    """One row per alphabet of the run, largest first (a real run has a job
    per alphabet anyway)."""
    out = rows + [missing_row(o, a) for lo, hi in missing for a in range(lo, hi + 1)]
    return sorted(out, key=lambda r: r["alphabet"], reverse=True)


def cert_dir_of(o):
    if o.make_certificates:
        return os.path.join(o.run_dir, "certificates")
    return o.certificates


def certificate_records(run):
    """{n: SHA-256} of the certificates this run's certmake made, from the
    records in RUN/certified (read from its listing: costs what is there)."""
    try:
        names = os.listdir(os.path.join(run, "certified"))
    except (FileNotFoundError, NotADirectoryError):
        return {}
    records = {}
    for name in names:
        m = re.fullmatch(r"q_([0-9]{4,})\.sha256", name)
        if m and "q_%04d.sha256" % int(m.group(1)) == name:
            stopping.check()
            digest = steps.read_certificate_record(run, int(m.group(1)))
            if digest is not None:
                records[int(m.group(1))] = digest
    return records


def certificates_kept(o, records, stale):
    """The sorted n whose certificate may be kept: one this run made (its
    record), unchanged since (the same SHA-256: not cut, not replaced), and
    made from count files that are not computed again (below stale)."""
    cert_dir = cert_dir_of(o)
    return sorted(n for n, digest in records.items()
                  if o.start <= n <= o.last_n and (stale is None or n < stale)
                  and steps.certificate_digest(cert_dir, n) == digest)


def make_plan(o, rows, missing):
    """What to do, as ranges: alphabets to generate and to replay, the
    n-ranges to certify and to audit."""
    workers = o.throttle if o.engine == "slurm" else o.jobs
    pieces = 4 * workers
    auditing = o.make_certificates or o.certificates is not None
    if auditing:
        # A cluster counts every task's seconds, so there each range must
        # cost 20 times its index; on this machine the processes run anyway,
        # and only when the last range ends counts.
        if o.engine == "slurm":
            pieces = plan.affordable_pieces(o.start, o.last_n, pieces)
        pieces = plan.pieces_for_workers(o.start, o.last_n, pieces, workers)
    ranges = plan.n_ranges(o.start, o.last_n, pieces) if auditing else []
    generate = plan.merged([(r["alphabet"], r["alphabet"]) for r in rows
                             if r["decision"] == "redo"] + list(missing))
    replay = plan.merged([(r["alphabet"], r["alphabet"]) for r in rows if r["replay"]]
                          + (list(missing) if o.replay else []))
    stale = None
    cert_ranges = []
    good = []
    if o.make_certificates:
        stale = plan.stale_certificate_start([lo for lo, _ in generate], o.start, o.last_n)
        good = certificates_kept(o, certificate_records(o.run_dir), stale)
        cert_ranges = plan.certificate_ranges_to_make(ranges, good)
    return {"generate": generate, "replay": replay, "certify": cert_ranges, "audit": ranges,
            "stale_certificates_from": stale, "certificates_kept": good}


def alphabets_of(ranges):
    return [a for lo, hi in ranges for a in range(lo, hi + 1)]


def print_plan(o, rows, missing, p):
    est = plan.estimate(o, p["generate"], p["replay"], p["certify"], p["audit"])
    low, high = plan.alphabet_bounds(o.last_n, o.alphabets)
    kept = [r for r in rows if r["decision"] == "keep"]
    disk = plan.range_sum(lambda a: plan.count_file_bytes(a, o.start, o.last_n), low, high)
    out = ["run directory: %s" % o.run_dir,
           "n = %d .. %d, alphabets %d .. %d" % (o.start, o.last_n, low, high),
           "generate: %d alphabets (%d kept)" % (plan.range_size(p["generate"]), len(kept))]
    for r in rows:
        if r["decision"] == "redo" and r["reason"] != "missing":
            out.append("  alphabet %d computed again: %s" % (r["alphabet"], r["reason"]))
    out.append("replay: " + ("%d alphabets" % plan.range_size(p["replay"]) if o.replay else "skipped"))
    if o.make_certificates:
        out.append("certificates: %d n-ranges to make" % len(p["certify"]))
    if p["audit"]:
        out.append("audit: %d n-ranges" % len(p["audit"]))
    total = sum(est.values())
    workers = o.throttle if o.engine == "slurm" else o.jobs
    out.append("estimated CPU seconds: " + ", ".join("%s %.0f" % kv for kv in est.items())
               + "; total %.0f (about %s on %d processes)" % (total, progress.clock(total / workers), workers))
    out.append("estimated count files: %.1f MB" % (disk / 1e6))
    print("\n".join(out))


RUN_SUBDIRECTORIES = ("counts", "replay", "certified", "attempts", "logs/generate", "logs/replay", "logs/certify",
                      "logs/audit", "logs/slurm")


def prepare_run_dir(run):
    """The run directory and its folders. One that cannot be written at all
    (read-only, no permission, a file on its path) is a usage error."""
    for sub in ("",) + RUN_SUBDIRECTORIES:
        path = os.path.join(run, sub) if sub else run
        try:
            os.makedirs(path, exist_ok=True)
        except FileExistsError:
            raise Stop("%s is not a directory; tallyrun keeps its %s files there" % (path, sub))
        except OSError as e:
            if e.errno in (errno.EROFS, errno.EACCES, errno.EPERM, errno.ENOTDIR) or not sub:
                raise Stop("--run-dir %s cannot be written: %s" % (run, files.cause(e)), USAGE)
            raise Stop("cannot create %s: %s" % (path, files.cause(e)))


def take_lock(run):
    path = os.path.join(run, "tallyrun.lock")
    try:
        f = files.open_lock(path)
    except OSError as e:
        if e.errno in (errno.EROFS, errno.EACCES, errno.EPERM):
            raise Stop("--run-dir %s cannot be written: %s" % (run, files.cause(e)), USAGE)
        raise Stop("cannot open %s: %s" % (path, files.cause(e)))
    try:
        fcntl.flock(f, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except OSError as e:
        if e.errno not in (errno.EAGAIN, errno.EACCES):
            raise
        f.seek(0)
        holder = f.read().strip() or "unknown"
        f.close()
        raise Stop("run directory %s is in use by another tallyrun (PID %s); wait for it or "
                   "stop it" % (run, holder), BUSY)
    try:
        f.seek(0)
        f.truncate()
        f.write("%d\n" % os.getpid())
        f.flush()
    except OSError as e:
        f.close()
        if e.errno in (errno.EROFS, errno.EACCES, errno.EPERM):
            raise Stop("--run-dir %s cannot be written: %s" % (run, files.cause(e)), USAGE)
        raise Stop("cannot write %s: %s" % (path, files.cause(e)))
    return f


CERTIFICATES_LOCK = "tallyrun-certificates.lock"


def lock_certificates(o):
    """The lock of the certificates directory (resolved: a link to another
    run's directory meets that run's lock), or None without one: exclusive
    for a run that makes certificates (it writes and deletes there), shared
    for a run that only audits them. Refused: status 5, as for the run
    directory. A directory this run cannot write, where no lock file was
    ever made (no run has made certificates there), is read unlocked."""
    cert_dir = cert_dir_of(o)
    if cert_dir is None:
        return None
    exclusive = o.make_certificates
    if exclusive:
        try:
            os.makedirs(cert_dir, exist_ok=True)
        except FileExistsError:
            raise Stop("%s is not a directory; tallyrun keeps its certificates there" % cert_dir)
        except OSError as e:
            raise Stop("cannot create %s: %s" % (cert_dir, files.cause(e)))
    path = os.path.join(os.path.realpath(cert_dir), CERTIFICATES_LOCK)
    try:
        f = files.open_lock(path)
    except OSError as e:
        if exclusive or e.errno not in (errno.EROFS, errno.EACCES, errno.EPERM):
            raise Stop("cannot open %s: %s" % (path, files.cause(e)))
        try:
            f = os.fdopen(os.open(path, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK
                                  | os.O_CLOEXEC), "r")
        except OSError:
            return None
    try:
        fcntl.flock(f, (fcntl.LOCK_EX if exclusive else fcntl.LOCK_SH) | fcntl.LOCK_NB)
    except OSError as e:
        f.close()
        if e.errno not in (errno.EAGAIN, errno.EACCES):
            raise
        raise Stop("certificates directory %s is in use by another tallyrun; wait for it or "
                   "stop it" % cert_dir, BUSY)
    return f


def run(o, argv, root, self_path):
    resolve(o, root)
    stopping.install()
    if o.dry_run:
        try:
            # After --restart nothing of the directory is kept.
            rows, missing = (([], [plan.alphabet_bounds(o.last_n, o.alphabets)]) if o.restart
                             else survey(o))
            p = make_plan(o, rows, missing)
        except stopping.Interrupted:
            return 128 + stopping.requested
        except files.InTheWay as e:
            raise Stop(str(e))
        print_plan(o, rows, missing, p)
        return OK
    prepare_run_dir(o.run_dir)
    lock = take_lock(o.run_dir)
    previous = run_status.latest_record(o.run_dir)
    other = None if previous is None or o.restart else run_status.another_range(previous, o)
    if other is not None:
        lock.close()
        raise Stop("run directory %s holds the run of %s, not of %s: give another --run-dir, or add "
                   "--restart to start this one again (its results are removed)"
                   % (o.run_dir, other, run_status.describe_range(o.start, o.last_n, o.alphabets)), USAGE)
    numbers = run_status.attempt_numbers(o.run_dir)
    record = {"tallyrun": report.tallyrun_version(root), "arguments": argv,
              "options": {k: v for k, v in vars(o).items()},
              "versions": report.program_versions(o.bin_dir, root, needed_programs(o)),
              "run_dir": o.run_dir, "cert_dir": cert_dir_of(o), "started": report.now_iso(),
              "attempt": (numbers[-1] if numbers else 0) + 1, "pid": os.getpid(),
              "resumed": previous is not None and not o.restart,
              "steps": {}, "seconds": {}, "alphabets": {"computed": [], "reused": [], "replayed": [],
                                                       "redone": {}}}
    message = None
    cert_lock = None
    try:
        # A record of this run from its start: a run that cannot finish its
        # own leaves none, rather than the previous run's outcome.
        record["outcome"] = "running"
        try:
            keep_record(o.run_dir, record)
        except (files.WriteError, OSError):
            try:
                os.unlink(os.path.join(o.run_dir, "run.json"))
            except OSError:
                pass
        cert_lock = lock_certificates(o)
        status = execute(o, record, self_path)
    except stopping.Interrupted:
        status = 128 + stopping.requested
        record["outcome"] = "stopped by " + stopping.name()
        message = ("stopped by %s; every process of this run has ended; rerun the same command to "
                   "resume" % stopping.name())
    except Stop as e:
        status, message = e.status, str(e)
    except (files.InTheWay, files.WriteError) as e:
        status, message = FAILED, str(e)
    except OSError as e:
        status = FAILED
        message = ("%s: " % e.filename if e.filename else "") + files.cause(e)
    if message is not None:
        record["outcome"] = message
    record["status"] = status
    record["finished"] = report.now_iso()
    try:
        keep_record(o.run_dir, record)
    except (files.InTheWay, files.WriteError) as e:
        if status == OK:
            status, message = FAILED, "the run finished, but its record could not be kept: %s" % e
        else:
            message += "; and run.json could not be rewritten: %s" % e
        try:
            os.unlink(os.path.join(o.run_dir, "run.json"))
        except OSError:
            pass
    if message is not None:
        say(message)
    if cert_lock is not None:
        cert_lock.close()
    lock.close()
    return status


def keep_record(run, record):
    """The attempt's own record, attempts/NNN.json, and run.json, the latest
    attempt's: the same text."""
    text = json.dumps(record, indent=1) + "\n"
    files.write_atomically(run_status.attempts_path(run, record["attempt"]), text)
    files.write_atomically(os.path.join(run, "run.json"), text)


RESULT_NAMES = {"counts": ALPHABET_NAME, "replay": ALPHABET_NAME,
                "certified": re.compile(r"q_[0-9]{4,}\.sha256(?:\.tmp)?"),
                "logs/generate": re.compile(r"alphabet_[0-9]{4,}\.(?:json|err)"),
                "logs/replay": re.compile(r"alphabet_[0-9]{4,}\.(?:json|err)"),
                "logs/certify": re.compile(r"n_[0-9]{6,}_[0-9]{6,}\.err"),
                "logs/audit": re.compile(r"n_[0-9]{6,}_[0-9]{6,}\.(?:err|jsonl|jsonl\.tmp)")}


def clear_results(run):
    """Removes what earlier runs computed in the run directory, for
    --restart: count files, replays and markers, the jobs' logs, the audit
    lines, and the certificates those runs made (only those their records
    name and that still have the recorded digest; then the records). Names
    are matched exactly; files are unlinked, never followed. The attempts'
    records and logs/jobs.tsv stay: they are the history of the directory.
    Returns the number of entries removed."""
    cert_dir = os.path.join(run, "certificates")
    removed = 0
    for n, digest in sorted(certificate_records(run).items()):
        if steps.certificate_digest(cert_dir, n) == digest:
            files.remove(steps.certificate_path(cert_dir, n))
            removed += 1
    for sub, pattern in RESULT_NAMES.items():
        try:
            names = os.listdir(os.path.join(run, sub))
        except (FileNotFoundError, NotADirectoryError):
            continue
        for name in names:
            stopping.check()
            if pattern.fullmatch(name):
                files.remove(os.path.join(run, sub, name))
                removed += 1
    for name in ("audit.jsonl", "alphabet_seconds.tsv", "audit_seconds.tsv", "timing.png"):
        if os.path.lexists(os.path.join(run, name)):
            files.remove(os.path.join(run, name))
            removed += 1
    return removed


def execute(o, record, self_path):
    note = (lambda text: None) if o.quiet else say
    note("n = %d .. %d, alphabets %s, run directory %s"
        % (o.start, o.last_n, "%d .. %d" % (o.alphabets or (1, plan.slot_count(o.last_n)))
           , o.run_dir))
    if o.make_certificates and not o.replay:
        say("warning: --no-replay with --make-certificates: the certificates come from the same "
            "counts, so the audit can check their consistency only, not the counts")
    if o.restart:
        say("restarting %s: removed %d files of earlier runs" % (o.run_dir, clear_results(o.run_dir)))
    rows = every_row(o, *survey(o))
    resumed = record["resumed"] or any(r["reason"] != "missing" for r in rows)
    for r in rows:
        if r["decision"] == "redo":
            if r["reason"] != "missing":
                note("alphabet %d: %s; computing it again" % (r["alphabet"], r["reason"]))
                record["alphabets"]["redone"][str(r["alphabet"])] = r["reason"]
            if r["marker"] is not None:
                files.remove(steps.marker_path(o.run_dir, r["alphabet"]))
            if r["reason"].startswith("not a regular file"):
                # A FIFO, a device or a link to one, where this run keeps a
                # count file: removed (never read), and computed again.
                files.remove(steps.counts_path(o.run_dir, r["alphabet"]))
    p = make_plan(o, rows, [])
    cert_dir = cert_dir_of(o)
    if resumed:
        note(run_status.announcement(o, run_status.summarize(o, rows, p)))
    if o.make_certificates:
        drop_certificates(o, p["stale_certificates_from"])
    for lo, hi in p["audit"]:
        files.remove(steps.audit_part(o.run_dir, lo, hi))
    record["alphabets"]["computed"] = alphabets_of(p["generate"])
    record["alphabets"]["reused"] = sorted(r["alphabet"] for r in rows if r["decision"] == "keep")
    ctx = steps.Context(run=o.run_dir, bin=o.bin_dir, limit=o.last_n, start=o.start,
                        cert_dir=cert_dir, block=o.block_size,
                        kept=sorted(r["alphabet"] for r in rows if r["decision"] == "keep"))
    # Largest alphabet first, as they were surveyed.
    work = [("generate", [str(a) for a in reversed(alphabets_of(p["generate"]))]),
            ("replay", [str(a) for a in reversed(alphabets_of(p["replay"]))]),
            ("certify", ["%d-%d" % r for r in p["certify"]]),
            ("audit", ["%d-%d" % r for r in p["audit"]])]
    est = plan.estimate(o, p["generate"], p["replay"], p["certify"], p["audit"])
    # The model's CPU seconds of this attempt's steps: status scales its
    # estimates by the seconds the finished steps then took.
    record["estimate"] = est
    record["workers"] = o.throttle if o.engine == "slurm" else o.jobs
    bar = progress.Progress(sum(est.values()), quiet=o.quiet, verbose=o.verbose)
    if o.engine == "local":
        run_local(o, ctx, work, bar, record)
    else:
        t0 = time.monotonic()
        try:
            verdict, messages, jobs = engine_slurm.run(ctx, work, o.throttle, bar, self_path,
                                                          o.slurm_options)
        except engine_slurm.SlurmError as e:
            record["steps"]["slurm"] = {"outcome": "failed", "messages": [str(e)]}
            raise Stop(str(e))
        record["seconds"]["slurm"] = time.monotonic() - t0
        record["steps"]["slurm"] = {"outcome": verdict, "messages": messages, "jobs": jobs}
        if verdict != "ok":
            raise Stop("; ".join(messages) + ("" if verdict != "failed" else
                       "; rerun the same command to redo the failed tasks"), STATUS_OF[verdict])
    record["alphabets"]["replayed"] = alphabets_of(p["replay"])
    bar.clear()
    return conclude(o, record, rows, p)


def drop_certificates(o, stale):
    """Forgets the records of certificates that cannot be kept: made from
    count files computed again now (n >= stale; each such certificate is
    deleted, as long as it is still the file this run made), or changed
    since they were made (left in place: the file is no longer the one this
    run made, and certmake replaces it). Only files a record names are ever
    deleted, so certificates of another run in a shared directory stay."""
    cert_dir = cert_dir_of(o)
    for n, digest in sorted(certificate_records(o.run_dir).items()):
        is_stale = stale is not None and n >= stale
        current = steps.certificate_digest(cert_dir, n)
        if current == digest and not is_stale:
            continue
        if current == digest:
            files.remove(steps.certificate_path(cert_dir, n))
        files.remove(steps.certificate_record_path(o.run_dir, n))


def run_local(o, ctx, work, bar, record):
    joblog = os.path.join(o.run_dir, "logs", "jobs.tsv")
    for step, items in work:
        if not items:
            continue
        jobs = [steps.make_job(ctx, step, item) for item in items]
        bar.step_started(step, len(jobs))
        t0 = time.monotonic()
        verdict, messages = engine_local.run_jobs(ctx, jobs, o.jobs, o.retries, bar, joblog)
        seconds = time.monotonic() - t0
        record["seconds"][step] = seconds
        record["steps"][step] = {"outcome": verdict, "jobs": len(jobs), "seconds": seconds,
                                 "messages": messages}
        if verdict != "ok":
            bar.clear()
            advice = {"failed": "; rerun the same command to redo what is missing",
                      "mismatch": "", "audit failed": ""}[verdict]
            # "audit failed" is the verdict on a certificate (status 4); an
            # audit job that failed otherwise did not complete.
            what = "audit did not complete" if step == "audit" else step + " failed"
            raise Stop("%s: %s%s" % (what, "; ".join(messages), advice)
                       if verdict == "failed" else "; ".join(messages), STATUS_OF[verdict])
        bar.step_done(seconds)


def conclude(o, record, rows, p):
    """Checks what the run left (every count file whole and, with the
    replay, cross-checked), merges the audit lines and reports."""
    missing = []
    digests = {}
    for r in rows:
        stopping.check()
        a = r["alphabet"]
        problem, digest = countfile.check_file(steps.counts_path(o.run_dir, a), o.last_n,
                                               o.start, a)
        if problem:
            missing.append("alphabet %d (%s)" % (a, problem))
            continue
        digests[countfile.count_file_name(a)] = digest
        if o.replay and steps.read_marker(o.run_dir, a) != digests[countfile.count_file_name(a)]:
            missing.append("replay of alphabet %d" % a)
    record["count_files_sha256"] = digests
    if missing:
        raise Stop("incomplete run, missing: %s; rerun the same command" % ", ".join(missing))
    if p["audit"]:
        lines = []
        for lo, hi in sorted(p["audit"]):
            part = steps.audit_part(o.run_dir, lo, hi)
            problem = steps.audit_lines_problem(part, lo, hi)
            if problem:
                # Each part was checked whole when its job ended: this one
                # was removed or changed since.
                raise Stop("the audit of n = %d .. %d did not finish: %s" % (lo, hi, problem))
            with open(part) as f:
                lines += f.readlines()
        passed = sorted(d["n"] for d in map(json.loads, lines)
                        if d.get("literal_Q_inverse_match") is True)
        steps.write_atomically(os.path.join(o.run_dir, "audit.jsonl"), "".join(lines))
        record["audited"] = len(passed)
    record["outcome"] = "success"
    sys.stdout.write(report.summary(record))
    if o.plot:
        problem = report.plot(o.run_dir, o.last_n, record.get("seconds"))
        if problem:
            raise Stop(problem)
        print("plot: %s" % os.path.join(o.run_dir, "timing.png"))
    return OK
