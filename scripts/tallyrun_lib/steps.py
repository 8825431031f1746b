"""The work items of a run (one alphabet, or one n-range) as jobs: the
command to run, where its output goes, and how its result is judged. The
local engine and the Slurm tasks run the same jobs."""

import json
import os
from dataclasses import dataclass, field

from . import countfile, files, plan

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
    # Alphabets whose count file was kept from an earlier run (a replay
    # mismatch on one of them says so).
    kept: list = field(default_factory=list)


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


def certificate_path(cert_dir, n):
    return os.path.join(cert_dir, "q_%04d.json.gz" % n)


def certificate_record_path(run, n):
    """Where a run keeps the SHA-256 of the certificate of n that its certmake
    made: the certificates it may keep, and the only ones it ever deletes."""
    return os.path.join(run, "certified", "q_%04d.sha256" % n)


def read_certificate_record(run, n):
    text = files.read_own(certificate_record_path(run, n), 256)
    return (text or "").strip() or None


def certificate_digest(cert_dir, n):
    """The SHA-256 of the certificate of n as it is now, or None when there
    is none or something else than a regular file is at its name."""
    try:
        return files.sha256_of(certificate_path(cert_dir, n))
    except files.NotRegular:
        return None


def read_marker(run, alphabet):
    """The SHA-256 a replay marker holds, or None (no marker, or not one of
    ours); a directory in its place raises files.InTheWay."""
    text = files.read_own(marker_path(run, alphabet), 256)
    return (text or "").strip() or None


def alphabet_paths(run, alphabet):
    """Every name an alphabet's files take in the run directory."""
    counts, replay = counts_path(run, alphabet), replay_path(run, alphabet)
    marker = marker_path(run, alphabet)
    return [counts, counts + ".tmp", replay, replay + ".tmp", marker, marker + ".tmp"]


write_atomically = files.write_atomically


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


def temporary_outputs(ctx, job):
    """The names under which the job's program writes before it publishes."""
    if job.step in ("generate", "replay"):
        return [job.argv[-1] + ".tmp"]
    if job.step == "certify":
        lo, hi = (int(x) for x in job.item.split("-"))
        return [os.path.join(ctx.cert_dir, "q_%04d.json.gz.tmp" % n) for n in range(lo, hi + 1)]
    return []


def open_outputs(ctx, job):
    """(stdout, stderr) of a job about to start, both files created anew.
    Before it, whatever is at the program's temporary names and is not a
    regular file of one link is unlinked: the programs refuse to write
    through a link (and would otherwise fail the same way on every rerun),
    and a stale regular one they replace themselves."""
    for path in temporary_outputs(ctx, job):
        files.clear_foreign(path)
    if job.step == "audit":
        files.refuse_directory(job.stdout[:-len(".tmp")])
    out = open(os.devnull, "wb") if job.stdout == os.devnull else files.create(job.stdout)
    try:
        err = files.create(job.stderr)
    except BaseException:
        out.close()
        raise
    return out, err


def last_error_line(job):
    try:
        with open(job.stderr, "rb") as f:
            f.seek(max(0, os.fstat(f.fileno()).st_size - 4096))
            text = f.read().decode(errors="replace")
        lines = [line.strip() for line in text.splitlines() if line.strip()]
        return lines[-1] if lines else ""
    except OSError:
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
        problem, _ = countfile.check_file(counts_path(ctx.run, a), ctx.limit, ctx.start, a)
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
        return record_certificates(ctx, job)
    return judge_audit(job, status)


def record_certificates(ctx, job):
    """The SHA-256 of each certificate certmake just made, kept in the run
    directory: a later run keeps a certificate only when it still has this
    digest, and deletes only the certificates its records name."""
    lo, hi = (int(x) for x in job.item.split("-"))
    for n in range(lo, hi + 1):
        digest = certificate_digest(ctx.cert_dir, n)
        if digest is None:
            return "failed", ("n = %s: certmake ended with status 0 but left no certificate of n = %d"
                              % (job.item, n))
        write_atomically(certificate_record_path(ctx.run, n), digest + "\n")
    return "ok", ""


# certaudit ends with status 1 and "ERROR: message" both when it rejects a
# certificate and when it cannot carry out the audit. Only the first is
# evidence against a certificate (status 4 of the run); the second says
# nothing about the certificates, and the run fails (status 1). Every message
# of certaudit, by its beginning; one that is not here is taken as an audit
# that could not run, so that nothing is called rejected without cause.
REJECTED, CANNOT_RUN = "audit failed", "failed"
AUDIT_MESSAGES = (
    # The verdict: the certificate's coefficients differ from the counts'.
    ("literal Euler/Q coefficient mismatch at n=", REJECTED),
    # The certificate reader on the certificate's content (certificate.cpp):
    # a broken gzip stream, a text beyond any honest size, a row that does not parse.
    ("Q gzip read failure", REJECTED),
    ("Q gzip close failure", REJECTED),
    ("Q text too large", REJECTED),
    ("Q array opening", REJECTED),
    ("Q integer syntax", REJECTED),
    ("Q integer parse", REJECTED),
    ("Q truncated array", REJECTED),
    ("Q comma", REJECTED),
    ("Q row identity", REJECTED),
    ("Q degree or endpoint", REJECTED),
    ("Q coefficient too large", REJECTED),
    # No certificate to read, or a file that cannot be opened.
    ("cannot open", CANNOT_RUN),
    # The count files (count_index.cpp, euler_block.cpp): tallyrun checked
    # them, so these are files changed under the run, or a read that failed.
    ("short count file", CANNOT_RUN),
    ("count read failure", CANNOT_RUN),
    ("truncated count word", CANNOT_RUN),
    ("bad count header", CANNOT_RUN),
    ("noncanonical count record", CANNOT_RUN),
    ("unexpected alphabet in numerator domain", CANNOT_RUN),
    ("count trailing bytes", CANNOT_RUN),
    ("missing numerator count", CANNOT_RUN),
    ("inconsistent count domains", CANNOT_RUN),
    ("Euler block read failure", CANNOT_RUN),
    ("nonpositive input count", CANNOT_RUN),
    ("nonpositive Euler coefficient", CANNOT_RUN),
    ("wrong Euler constant", CANNOT_RUN),
    # Its own trouble: the range, its standard output, memory, hashing.
    ("bad Euler domain", CANNOT_RUN),
    ("report write failure", CANNOT_RUN),
    ("std::bad_alloc", CANNOT_RUN),
    ("SHA ", CANNOT_RUN),
)


def audit_outcome(message):
    """REJECTED or CANNOT_RUN for certaudit's error message (with or without "ERROR: ")."""
    if message.startswith("ERROR: "):
        message = message[len("ERROR: "):]
    for beginning, outcome in AUDIT_MESSAGES:
        if message.startswith(beginning):
            return outcome
    return CANNOT_RUN


def audit_lines_problem(path, lo, hi):
    """None when the audit lines at path hold a passed line for every n of
    lo .. hi (and nothing else but the index line), else what is wrong."""
    try:
        with open(path, "rb") as f:
            text = f.read().decode(errors="replace")
    except OSError as e:
        return "cannot read %s: %s" % (path, files.cause(e))
    passed = set()
    for line in text.splitlines():
        try:
            d = json.loads(line)
        except ValueError:
            return "certaudit left a line cut short (its output could not be written whole)"
        if "n" in d and d.get("literal_Q_inverse_match") is True:
            passed.add(d["n"])
    missing = [n for n in range(lo, hi + 1) if n not in passed]
    if missing:
        return ("certaudit ended with status 0 but wrote the lines of %d of %d n (none for n = %d "
                "on): its output was cut short" % (hi - lo + 1 - len(missing), hi - lo + 1, missing[0]))
    return None


def judge_audit(job, status):
    if status == 0:
        lo, hi = (int(x) for x in job.item.split("-"))
        problem = audit_lines_problem(job.stdout, lo, hi)
        if problem:
            return CANNOT_RUN, "n = %s: %s" % (job.item, problem)
        os.replace(job.stdout, job.stdout[:-len(".tmp")])
        return "ok", ""
    line = last_error_line(job)
    if status == 1 and line and audit_outcome(line) == REJECTED:
        return REJECTED, "n = %s: %s" % (job.item, line)
    return CANNOT_RUN, "n = %s: the audit could not run: %s" % (job.item, describe_exit(job, status))


def judge_replay(ctx, a):
    counts_problem, counts = countfile.check_file(counts_path(ctx.run, a), ctx.limit, ctx.start, a)
    replay_problem, replayed = countfile.check_file(replay_path(ctx.run, a), ctx.limit, ctx.start,
                                                    a)
    # Both digests are of complete, valid files when the verdict looks at them.
    verdict = plan.replay_verdict(counts_problem, replay_problem, counts == replayed)
    if verdict == "match":
        write_atomically(marker_path(ctx.run, a), counts + "\n")
        os.unlink(replay_path(ctx.run, a))
        return "ok", ""
    if verdict == "mismatch":
        message = "replay mismatch: alphabet %d" % a
        if a in (ctx.kept or []):
            message += ("; its count file %s was kept from an earlier run (it passed the structural "
                        "check, which a changed count can pass too): delete it to compute it again"
                        % counts_path(ctx.run, a))
        return "mismatch", message
    return "failed", "alphabet %d: %s" % (a, verdict)
