"""`tallyrun show RUN_DIR`: the order counts of a run directory, read from
its count files (each checked whole first), as exact integers."""

import glob
import os
import re
import sys

from . import countfile


class ShowError(Exception):
    pass


def selected(ranges, default):
    if not ranges:
        return sorted(default)
    return sorted({v for lo, hi in ranges for v in range(lo, hi + 1)})


def domain(counts_dir, present):
    """(limit, start) of the run, from the lowest alphabet's header."""
    for a in present:
        fields = countfile.header_fields(countfile.read_file(
            os.path.join(counts_dir, countfile.count_file_name(a))) or b"")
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
    ns = selected(o.ns, range(start, limit + 1))
    outside = [n for n in ns if n < start or n > limit]
    if outside:
        raise ShowError("n = %d lies outside this run's n = %d .. %d" % (outside[0], start, limit))
    top = countfile.slot_count(limit)
    alphabets = selected(o.alphabets, [a for a in present if a <= top])
    rows = []
    for a in alphabets:
        if a > top:
            raise ShowError("alphabet %d has no count up to n = %d (the largest is %d)"
                            % (a, limit, top))
        data = countfile.read_file(os.path.join(counts_dir, countfile.count_file_name(a)))
        problem = countfile.count_file_problem(data, limit, start, a)
        if problem:
            raise ShowError("alphabet %d: %s" % (a, problem))
        counts = countfile.counts_of(data)
        rows += [(a, n, counts[n]) for n in ns if n in counts]
    return rows


def render(rows, fmt):
    if fmt == "csv":
        return "alphabet,n,count\n" + "".join("%d,%d,%d\n" % r for r in rows)
    if fmt == "json":
        body = ",\n".join('{"alphabet":%d,"n":%d,"count":%d}' % r for r in rows)
        return "[\n" + body + "\n]\n" if rows else "[]\n"
    wa = max([len("alphabet")] + [len(str(r[0])) for r in rows])
    wn = max([len("n")] + [len(str(r[1])) for r in rows])
    lines = ["%*s  %*s  %s" % (wa, "alphabet", wn, "n", "count")]
    lines += ["%*d  %*d  %d" % (wa, a, wn, n, c) for a, n, c in rows]
    return "\n".join(lines) + "\n"


def main(o):
    if hasattr(sys, "set_int_max_str_digits"):
        sys.set_int_max_str_digits(0)  # counts run to thousands of digits
    try:
        rows = rows_of(o)
    except ShowError as e:
        print("tallyrun: " + str(e), file=sys.stderr)
        return 1
    sys.stdout.write(render(rows, o.format))
    return 0
