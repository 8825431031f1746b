"""`tallyrun show RUN_DIR`: the order counts of a run directory, read from
its count files (each checked whole first), as exact integers.

The n and alphabets asked for stay ranges: however wide a range is, only
the count files present are read and only their records are looked at, so
`--n 21-2147483645` costs what the run directory holds. Counts are printed
in time quasi-linear in their digits (ordertally.decimal), which
Python's own int-to-text (quadratic, and limited in digits from 3.11 on)
is not."""

import bisect
import glob
import os
import re
import sys

from . import countfile, plan

sys.path.insert(1, os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(
    os.path.abspath(__file__)))), "python"))
from ordertally import decimal  # noqa: E402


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
    rows = []
    for a in chosen + [None]:
        # In increasing alphabet, the first one asked for that cannot be shown ends it.
        if absent is not None and (a is None or absent < a):
            raise ShowError("alphabet %d: missing" % absent)
        if a is None:
            break
        path = os.path.join(counts_dir, countfile.count_file_name(a))
        problem, counts = countfile.read_counts(path, limit, start, a, in_ns)
        if problem:
            raise ShowError("alphabet %d (%s): %s" % (a, path, problem))
        rows += [(a, n, counts[n]) for n in sorted(counts)]
    if beyond is not None:
        raise ShowError("alphabet %d has no count up to n = %d (the largest is %d)"
                        % (beyond, limit, top))
    return rows


def render(rows, fmt, out):
    if fmt == "csv":
        out.write("alphabet,n,count\n")
        for a, n, c in rows:
            out.write("%d,%d,%s\n" % (a, n, decimal(c)))
        return
    if fmt == "json":
        if not rows:
            out.write("[]\n")
            return
        out.write("[\n")
        for i, (a, n, c) in enumerate(rows):
            out.write('%s{"alphabet":%d,"n":%d,"count":%s}' % (",\n" if i else "", a, n, decimal(c)))
        out.write("\n]\n")
        return
    wa = max([len("alphabet")] + [len(str(r[0])) for r in rows])
    wn = max([len("n")] + [len(str(r[1])) for r in rows])
    out.write("%*s  %*s  %s\n" % (wa, "alphabet", wn, "n", "count"))
    for a, n, c in rows:
        out.write("%*d  %*d  %s\n" % (wa, a, wn, n, decimal(c)))


def main(o):
    try:
        rows = rows_of(o)
        render(rows, o.format, sys.stdout)
        sys.stdout.flush()
    except ShowError as e:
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
