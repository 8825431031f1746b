"""`tallyrun show RUN_DIR`: the order counts of a run directory, read from
its count files (each checked whole first), as exact integers, each with
what has checked it:

- replay: the run's replay marker for the alphabet holds the SHA-256 of the
  count file as it is now (the second generator wrote the same bytes);
- audit: audit.jsonl holds a passing line for n and was written after every
  count file of n was last written (a count file written again since has
  not been audited).

The n and alphabets asked for stay ranges: however wide a range is, only
the count files present are read and only their records are looked at, so
`--n 21-2147483645` costs what the run directory holds. Counts are printed
in time quasi-linear in their digits (ordertally.decimal), which
Python's own int-to-text (quadratic, and limited in digits from 3.11 on)
is not."""

import bisect
import glob
import math
import os
import re
import shutil
import subprocess
import sys
import tempfile

from . import countfile, files, plan, steps, stopping

sys.path.insert(1, os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(
    os.path.abspath(__file__)))), "python"))
from ordertally import AuditLineError, decimal, read_audit_lines  # noqa: E402


class ShowError(Exception):
    pass


def member(ranges):
    """A test of membership in merged ranges, by bisection."""
    lows = [lo for lo, _ in ranges]

    def test(v):
        i = bisect.bisect_right(lows, v) - 1
        return i >= 0 and v <= ranges[i][1]
    return test


def first_outside(ranges, low, high):
    """The smallest value of the ranges outside low .. high, or None."""
    found = [lo if lo < low else max(lo, high + 1) for lo, hi in ranges if lo < low or hi > high]
    return min(found) if found else None


def first_absent(ranges, present, high):
    """The smallest value of the merged ranges, at most high, that the sorted
    list present lacks, or None; looks at the present values only."""
    for lo, hi in ranges:
        hi = min(hi, high)
        expected = lo
        for v in present[bisect.bisect_left(present, lo):]:
            if v > hi or v != expected:
                break
            expected += 1
        if expected <= hi:
            return expected
    return None


def domain(counts_dir, present):
    """(limit, start) of the run, from the lowest alphabet whose header
    holds as many records as its size allows."""
    for a in present:
        fields = countfile.header_of(os.path.join(counts_dir, countfile.count_file_name(a)))
        if fields:
            return fields[1], fields[2]
    raise ShowError("no readable count file in " + counts_dir)


def audited_test(run, counts_dir, present):
    """A test of n: audit.jsonl holds a passing line for n, and no count file
    of n (alphabets 1 .. K(n)) was written after it. False for every n when
    there is no audit.jsonl or it is not certaudit's."""
    try:
        log = read_audit_lines(os.path.join(run, "audit.jsonl"))
        audit_time = os.stat(os.path.join(run, "audit.jsonl")).st_mtime_ns
    except (OSError, AuditLineError):
        return lambda n: False
    passed = {n for n, line in log.lines.items() if line.literal_Q_inverse_match}
    # newest[i]: the latest write among the count files of alphabets
    # 1 .. present[i], when they are all there.
    newest, latest, expected = [], 0, 1
    for a in present:
        if a != expected:
            break
        try:
            latest = max(latest, os.stat(os.path.join(
                counts_dir, countfile.count_file_name(a))).st_mtime_ns)
        except OSError:
            break
        newest.append(latest)
        expected += 1

    def test(n):
        k = countfile.slot_count(n)
        return n in passed and k <= len(newest) and newest[k - 1] <= audit_time
    return test


CHECKED = {(True, True): "replay+audit", (True, False): "replay", (False, True): "audit",
           (False, False): "none"}


def rows_of(o):
    counts_dir = os.path.join(o.run_dir, "counts")
    present = sorted(int(m.group(1)) for m in
                     (re.fullmatch(r"alphabet_([0-9]+)\.bin", os.path.basename(p))
                      for p in glob.glob(os.path.join(glob.escape(counts_dir), "alphabet_*.bin")))
                     if m)
    if not present:
        raise ShowError("no count files in %s" % counts_dir)
    limit, start = domain(counts_dir, present)
    ns = plan.merged(o.ns or [(start, limit)])
    outside = first_outside(ns, start, limit)
    if outside is not None:
        raise ShowError("n = %d lies outside this run's n = %d .. %d" % (outside, start, limit))
    top = countfile.slot_count(limit)
    if o.alphabets:
        wanted = plan.merged(o.alphabets)
        chosen = [a for a in present if a <= top and member(wanted)(a)]
        absent = first_absent(wanted, present, top)
        beyond = first_outside(wanted, 1, top)
    else:
        chosen, absent, beyond = [a for a in present if a <= top], None, None
    in_ns = member(ns)
    audited = audited_test(o.run_dir, counts_dir, present)
    rows = []
    for a in chosen + [None]:
        # In increasing alphabet, the first one asked for that cannot be shown ends it.
        if absent is not None and (a is None or absent < a):
            raise ShowError("alphabet %d: missing" % absent)
        if a is None:
            break
        path = os.path.join(counts_dir, countfile.count_file_name(a))
        problem, counts, digest = countfile.read_counts(path, limit, start, a, in_ns)
        if problem:
            raise ShowError("alphabet %d (%s): %s" % (a, path, problem))
        replayed = steps.read_marker(o.run_dir, a) == digest
        rows += [(a, n, counts[n], replayed, audited(n)) for n in sorted(counts)]
    if beyond is not None:
        raise ShowError("alphabet %d has no count up to n = %d (the largest is %d)"
                        % (beyond, limit, top))
    return rows


def render(rows, fmt, out):
    """Counts as decimal text in every format (a JSON string, which JSON
    readers that hold numbers as doubles cannot round), with what checked
    each: one column "checked" in text and CSV (replay+audit, replay, audit
    or none), two booleans in JSON."""
    if fmt == "csv":
        out.write("alphabet,n,count,checked\n")
        for a, n, c, replayed, audited in rows:
            out.write("%d,%d,%s,%s\n" % (a, n, decimal(c), CHECKED[replayed, audited]))
        return
    if fmt == "json":
        if not rows:
            out.write("[]\n")
            return
        out.write("[\n")
        for i, (a, n, c, replayed, audited) in enumerate(rows):
            out.write('%s{"alphabet":%d,"n":%d,"count":"%s","replay_checked":%s,"audited":%s}'
                      % (",\n" if i else "", a, n, decimal(c), "true" if replayed else "false",
                         "true" if audited else "false"))
        out.write("\n]\n")
        return
    wa = max([len("alphabet")] + [len(str(r[0])) for r in rows])
    wn = max([len("n")] + [len(str(r[1])) for r in rows])
    wc = len("replay+audit")
    out.write("%*s  %*s  %-*s  %s\n" % (wa, "alphabet", wn, "n", wc, "checked", "count"))
    for a, n, c, replayed, audited in rows:
        out.write("%*d  %*d  %-*s  %s\n" % (wa, a, wn, n, wc, CHECKED[replayed, audited],
                                           decimal(c)))


def unchecked_note(rows):
    """One line on what was not checked, or None when everything shown was
    checked both ways."""
    unreplayed = sum(1 for r in rows if not r[3])
    unaudited = sum(1 for r in rows if not r[4])
    if not unreplayed and not unaudited:
        return None
    return ("of %d counts shown, %d are not replay-checked and %d not audited (column checked)"
            % (len(rows), unreplayed, unaudited))


def log10_of(count):
    """log10 of a positive integer of any size, from its top 53 bits (a
    float of the whole would overflow past 10^308)."""
    shift = max(0, count.bit_length() - 53)
    return math.log10(count >> shift) + shift * math.log10(2)


# Alphabets up to this many get a key entry each; more are told in the title.
KEYED_ALPHABETS = 12

PLOT_SCRIPT = """set terminal pngcairo size 1100,750 noenhanced
set output "counts.png"
set grid
set title "%s"
set xlabel "n (length)"
set ylabel "log10 of the order count (its size in decimal digits)"
set key outside right top
set offsets graph 0, graph 0, graph 0.03, graph 0.03
%s
"""


def plot_counts(rows, target):
    """Draws the counts of rows into the PNG file target: log10 of each count
    (its size in decimal digits) against n, one line per alphabet. gnuplot
    runs in a directory of its own on relative names, so no path of the
    caller's ever enters its script; the picture is then moved to target
    by a rename in target's directory. Returns an error text or None."""
    if not rows:
        return "no counts to plot"
    if shutil.which("gnuplot") is None:
        return "gnuplot is missing (run scripts/setup.sh)"
    by_alphabet = {}
    for a, n, c, _, _ in rows:
        by_alphabet.setdefault(a, []).append((n, log10_of(c)))
    alphabets = sorted(by_alphabet)
    work = tempfile.mkdtemp(prefix="tallyrun-plot-")
    try:
        for a in alphabets:
            with open(os.path.join(work, "alphabet_%d.tsv" % a), "w") as f:
                f.write("".join("%d\t%.6f\n" % point for point in by_alphabet[a]))
        keyed = len(alphabets) <= KEYED_ALPHABETS
        lines = ", ".join('"alphabet_%d.tsv" using 1:2 with linespoints pointsize 0.5 %s'
                          % (a, 'title "alphabet %d"' % a if keyed else "notitle")
                          for a in alphabets)
        title = ("order counts by n" if keyed else
                 "order counts by n, alphabets %d .. %d (%d lines, bottom to top)"
                 % (alphabets[0], alphabets[-1], len(alphabets)))
        try:
            r = stopping.run_command(["gnuplot"], 600, input=PLOT_SCRIPT % (title, "plot " + lines),
                                     cwd=work)
        except subprocess.TimeoutExpired:
            return "gnuplot did not finish within 600 s"
        if r.returncode != 0 or not os.path.isfile(os.path.join(work, "counts.png")):
            last = r.stderr.strip().splitlines()[-1:] or [""]
            return "gnuplot failed" + (": " + last[0] if last[0] else "")
        directory = os.path.dirname(os.path.abspath(target))
        temporary = tempfile.NamedTemporaryFile(dir=directory, prefix=".tallyrun-plot-",
                                                suffix=".png", delete=False)
        try:
            with temporary, open(os.path.join(work, "counts.png"), "rb") as picture:
                shutil.copyfileobj(picture, temporary)
            os.replace(temporary.name, target)
        except BaseException:
            os.unlink(temporary.name)
            raise
        return None
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main(o):
    try:
        rows = rows_of(o)
        render(rows, o.format, sys.stdout)
        sys.stdout.flush()
        note = unchecked_note(rows)
        if note:
            print("tallyrun: " + note, file=sys.stderr)
        if o.plot:
            problem = plot_counts(rows, o.plot)
            if problem:
                raise ShowError("--plot %s: %s" % (o.plot, problem))
    except (ShowError, files.InTheWay) as e:
        print("tallyrun: " + str(e), file=sys.stderr)
        return 1
    except OSError as e:
        print("tallyrun: " + ("%s: " % e.filename if e.filename else "") + (e.strerror or str(e)),
              file=sys.stderr)
        return 1
    except KeyboardInterrupt:
        print("tallyrun: stopped by SIGINT", file=sys.stderr)
        return 130
    return 0
