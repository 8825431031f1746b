"""Planning, as pure functions of numbers and of what the checks found:
which alphabets to compute, which files to keep or redo, how to split the
n-range for certmake and certaudit, how to group alphabets into Slurm
tasks, and what a run will cost.

Cost model (CPU seconds on the 2-core development machine, Release build;
docs/tallyrun.md gives the measurements and the fit):

  generate(a) = 0.048 + a * (6.00e-13 * sum over n = e(a) .. L of (n * log2(a + 3))^1.46
                             + 1.05e-13 * sum over n = 21 .. e(a) - 1 of (n * log2(a + 3))^1.46)
  replay(a)   = 1.47 * generate(a)
  certify(n)  = 1.779e-09 * n^2.40
  audit(n)    = 2.128e-10 * n^2.63
  index(L)    = sum over alphabets of records * (9e-8 if read whole, else 2e-6)

An alphabet evaluates the n from its effective start e(a) to the limit L,
each with kernels over a + 2 positions on numbers of about n * log2(a)
bits: its cost grows like a * (L - 2a) times the size of its numbers, so
the middle alphabets cost most. Before e(a) its chain is walked from the
ramp without evaluating, at about a sixth of the cost per n: what keeps
the largest alphabets, with few n, from costing next to nothing.
"""

import bisect
import heapq
import math

from .countfile import effective_start, slot_count

GENERATE_FIXED = 0.048
GENERATE_SCALE = 6.00e-13
GENERATE_CHAIN_SCALE = 1.05e-13
GENERATE_POWER = 1.46
REPLAY_RATIO = 1.47
CERTIFY_SCALE, CERTIFY_POWER = 1.779e-09, 2.40
AUDIT_SCALE, AUDIT_POWER = 2.128e-10, 2.63
# Bits of the count of (a, n): about n * (log2(a) - d(a)); d measured at
# limit 300 for these alphabets, interpolated in log2(a), 2.1 beyond.
BIT_DEFICIT = ((1, 1.0), (2, 0.72), (3, 1.07), (5, 1.42), (10, 1.74), (30, 1.99), (60, 2.05),
               (100, 2.09), (140, 2.1))



def alphabets_to_compute(last_n, shard=None):
    """Alphabets of the run, largest first: 1 .. K(last_n), or the shard (A, B)."""
    low, high = alphabet_bounds(last_n, shard)
    return list(range(high, low - 1, -1))


def alphabet_bounds(last_n, shard=None):
    """(lowest, highest) alphabet of the run: (1, K(last_n)), or the shard."""
    return shard if shard else (1, slot_count(last_n))


# --- Sets of alphabets or n as ranges, so that a range of 10^9 values costs
# no more than one of ten.

def merged(ranges):
    """Sorted, disjoint (lo, hi) pairs covering the values of ranges."""
    out = []
    for lo, hi in sorted(ranges):
        if out and lo <= out[-1][1] + 1:
            out[-1] = (out[-1][0], max(out[-1][1], hi))
        else:
            out.append((lo, hi))
    return out


def ranges_without(low, high, taken):
    """The values of low .. high that the sorted, distinct list taken lacks,
    as ranges; costs the length of taken, not of low .. high."""
    out = []
    lo = low
    for v in taken:
        if v < lo or v > high:
            continue
        if v > lo:
            out.append((lo, v - 1))
        lo = v + 1
    if lo <= high:
        out.append((lo, high))
    return out


def range_size(ranges):
    return sum(hi - lo + 1 for lo, hi in ranges)


# A range of at most this many values is summed term by term; a longer one
# term by term over its first EXACT_TERMS values (where effective starts and
# the small alphabets bend the terms) and by Simpson's rule over at most
# SUM_BLOCKS blocks of the rest.
EXACT_TERMS = 4096
SUM_BLOCKS = 2048


def range_sum(f, lo, hi):
    """About f(lo) + ... + f(hi); exact up to EXACT_TERMS values, and for
    more within the error of Simpson's rule on blocks, which is small for
    the smooth costs and sizes of this module (a second route, checked
    against the exact sum in the tests)."""
    if hi - lo + 1 <= EXACT_TERMS:
        return sum(f(v) for v in range(lo, hi + 1))
    total = sum(f(v) for v in range(lo, lo + EXACT_TERMS))
    first, count = lo + EXACT_TERMS, hi - lo + 1 - EXACT_TERMS
    width = -(-count // SUM_BLOCKS)
    while first <= hi:
        last = min(hi, first + width - 1)
        terms = last - first + 1
        total += terms * (f(first) + 4 * f((first + last) / 2) + f(last)) / 6
        first = last + 1
    return total


def record_count(alphabet, start, limit):
    return max(0, limit - effective_start(alphabet, start) + 1)


def power_sum(lo, hi, power):
    """About sum of n^power for n = lo .. hi (midpoint rule), 0 when empty."""
    if lo > hi:
        return 0.0
    return ((hi + 0.5) ** (power + 1) - (lo - 0.5) ** (power + 1)) / (power + 1)


def generate_cost(alphabet, start, limit):
    e = effective_start(alphabet, start)
    scale = math.log2(alphabet + 3) ** GENERATE_POWER
    evaluated = power_sum(e, limit, GENERATE_POWER)
    walked = power_sum(21, min(e - 1, limit), GENERATE_POWER)
    return GENERATE_FIXED + alphabet * scale * (GENERATE_SCALE * evaluated + GENERATE_CHAIN_SCALE * walked)


def replay_cost(alphabet, start, limit):
    return REPLAY_RATIO * generate_cost(alphabet, start, limit)


def certify_cost(lo, hi):
    return CERTIFY_SCALE * power_sum(lo, hi, CERTIFY_POWER)


def audit_cost(lo, hi):
    return AUDIT_SCALE * power_sum(lo, hi, AUDIT_POWER)


# The count index that every certmake and certaudit process builds first:
# each record of every count file is checked. A small file of short records
# is read whole (about 0.09 CPU us a record: 0.09 s for the index of limit
# 2000), a larger one record by record (about 2 CPU us a record: 12.2 s for
# a limit-5000 directory, records of real lengths).
INDEX_WHOLE_SECONDS, INDEX_BY_POSITION_SECONDS = 9e-8, 2e-6
INDEX_WHOLE_FILE_BYTES, INDEX_PAGE_BYTES = 2 << 20, 4096
# A range should cost at least this many times its index; an index below
# INDEX_NEGLIGIBLE_SECONDS costs no more than starting the process that
# builds it (about 20 ms), so the pieces stay as the parallelism asks.
INDEX_SHARE_INVERSE = 20
INDEX_NEGLIGIBLE_SECONDS = 0.05


def index_cost(start, last_n):
    """CPU seconds of one count index over the count files of start .. last_n
    (the rule of certaudit's walk: whole when at most 2 MiB with records
    under a page on average)."""
    def per_alphabet(a):
        a = int(a)
        records = record_count(a, start, last_n)
        size = count_file_bytes(a, start, last_n)
        whole = size <= INDEX_WHOLE_FILE_BYTES and size - 24 < records * INDEX_PAGE_BYTES
        return records * (INDEX_WHOLE_SECONDS if whole else INDEX_BY_POSITION_SECONDS)
    return range_sum(per_alphabet, 1, slot_count(last_n))


def affordable_pieces(first, last, pieces, cost=audit_cost):
    """At most `pieces`, and, once an index costs more than starting a
    process, few enough that each range of first .. last costs
    INDEX_SHARE_INVERSE times the index it builds (at least 1): many small
    ranges would each pay for an index a larger one pays once."""
    index = index_cost(first, last)
    if index < INDEX_NEGLIGIBLE_SECONDS:
        return max(1, pieces)
    each = INDEX_SHARE_INVERSE * index
    return max(1, min(pieces, int(cost(first, last) / each)))


def makespan(costs, workers):
    """Seconds until the last of these jobs ends when `workers` processes
    take them in the given order, each job going to the first process free
    (the local pool's order and Slurm's, costliest first)."""
    loads = [0.0] * max(1, workers)
    for c in costs:
        heapq.heappush(loads, heapq.heappop(loads) + c)
    return max(loads)


# More ranges let a stopped run redo less and show more progress; so the
# most ranges are taken that finish within this share of the soonest.
PIECES_SLACK = 0.05


def pieces_for_workers(first, last, most, workers, cost=audit_cost):
    """The number of n-ranges of first .. last, at most `most`, for
    `workers` processes, each range paying its own index: of `most` and its
    lower multiples of `workers` (equal ranges that fill whole rounds: 31
    ranges on 15 processes run a third round for one range, which 30 or 15
    do not), the most whose ranges finish within PIECES_SLACK of the
    soonest (`makespan`). An index cheaper than starting a process leaves
    `most` as it is, as affordable_pieces does."""
    index = index_cost(first, last)
    if index < INDEX_NEGLIGIBLE_SECONDS:
        return max(1, most)
    workers = max(1, workers)
    candidates = {most} | {k * workers for k in range(1, most // workers + 1)}

    def finish(pieces):
        return makespan([cost(lo, hi) + index for lo, hi in n_ranges(first, last, pieces, cost)],
                        workers)
    finishes = {pieces: finish(pieces) for pieces in candidates}
    soonest = min(finishes.values())
    return max(p for p, f in finishes.items() if f <= (1 + PIECES_SLACK) * soonest)


def bit_deficit(alphabet):
    x = math.log2(alphabet)
    points = [(math.log2(a), d) for a, d in BIT_DEFICIT]
    if x >= points[-1][0]:
        return points[-1][1]
    for (x0, d0), (x1, d1) in zip(points, points[1:]):
        if x <= x1:
            return d0 + (d1 - d0) * (x - x0) / (x1 - x0)
    return points[0][1]


def count_file_bytes(alphabet, start, limit):
    """Estimated size: header, and per record 8 bytes of n and length and the magnitude."""
    e = effective_start(alphabet, start)
    records = record_count(alphabet, start, limit)
    if alphabet == 1:
        return 24 + 9 * records  # every count of alphabet 1 fits one byte
    per_n = max(0.0, math.log2(alphabet) - bit_deficit(alphabet)) / 8
    return int(24 + records * 8.5 + per_n * (e + limit) * records / 2)


# --- Keep or redo.

def count_file_decision(problem, marker_digest, file_digest):
    """("keep", why) or ("redo", why) for an existing or missing count file.

    problem is what the structural check found (None: complete and well
    formed). A file is kept only when it passes that check and, where a
    replay marker exists, the marker names its SHA-256: a marker that names
    another digest means the file changed after it was cross-checked."""
    if problem is not None:
        return "redo", problem
    if marker_digest is not None and marker_digest != file_digest:
        return "redo", "differs from the file the replay check passed"
    return "keep", "valid" + (", replay-checked" if marker_digest is not None else "")


def replay_needed(decision, marker_digest, file_digest):
    """A kept file needs the cross-check unless its marker names it; a file
    about to be computed always needs it."""
    if decision != "keep":
        return True
    return marker_digest is None or marker_digest != file_digest


def replay_verdict(counts_problem, replay_problem, same_bytes):
    """The outcome of one cross-check: "match", "mismatch" (two complete,
    valid files that differ) or a failure naming the file that is not
    complete and valid, which is no evidence against either generator."""
    if counts_problem is not None:
        return "count file not valid: " + counts_problem
    if replay_problem is not None:
        return "replay file not valid: " + replay_problem
    return "match" if same_bytes else "mismatch"


def stale_certificate_start(computed, start, last_n):
    """Self-made certificates of n >= this were made from count files that are
    computed again now (alphabet a contributes to every n >= e(a)); None when
    no alphabet is computed."""
    if not computed:
        return None
    first = min(effective_start(a, start) for a in computed)
    return first if first <= last_n else None


# --- n-ranges and task groups.

def n_ranges(first, last, pieces, cost=audit_cost, minimum=10):
    """Splits first .. last into about `pieces` consecutive ranges of about
    equal cost (the cost of n grows with n, so high ranges are narrower),
    none shorter than `minimum` n unless the whole range is; returns
    (lo, hi) pairs, costliest first.

    Each range, from the top down, reaches down to the highest lo at which
    it holds `minimum` n and costs `target`: both grow as lo falls, so that
    lo is found by bisection, in a number of steps logarithmic in the range."""
    total = cost(first, last)
    target = total / max(1, pieces)
    ranges = []
    hi = last
    while hi >= first:
        def short(lo):
            return hi - lo + 1 < minimum or cost(lo, hi) < target
        # short(lo) fails from some lo down; the range's lo is the highest
        # lo above first where it fails, else first.
        if hi == first or short(first + 1):
            lo = first
        else:
            below, above = first + 1, hi  # short(below) fails; lo lies in below .. above
            while below < above:
                mid = (below + above + 1) // 2
                if short(mid):
                    above = mid - 1
                else:
                    below = mid
            lo = below
        if lo - first < minimum:  # no short remainder at the bottom
            lo = first
        ranges.append((lo, hi))
        hi = lo - 1
    return sorted(ranges, key=lambda r: cost(*r), reverse=True)


# Slurm starts array tasks in scheduling rounds of a few seconds, so a task
# shorter than this spends more time waiting than computing.
SLURM_TASK_FLOOR = 30.0


def group_by_cost(items, cost, floor=0.0):
    """Groups items (in the given order, costliest first) into tasks each
    costing at most the larger of the costliest item and floor (an item
    costlier than that alone makes a task of its own): many small tasks
    are better run several to one."""
    if not items:
        return []
    budget = max(floor, max(cost(i) for i in items))
    groups, current, total = [], [], 0.0
    for item in items:
        c = cost(item)
        if current and total + c > budget:
            groups.append(current)
            current, total = [], 0.0
        current.append(item)
        total += c
    groups.append(current)
    return groups


def certificate_ranges_to_make(ranges, good):
    """The n-ranges that still miss a good certificate: good is the sorted
    list of the n whose certificate is in place and may be kept. A range is
    complete when good holds every n of lo .. hi, lo and hi included."""
    def held(lo, hi):
        return bisect.bisect_right(good, hi) - bisect.bisect_left(good, lo)
    return [(lo, hi) for lo, hi in ranges if held(lo, hi) != hi - lo + 1]


def estimate(options, generate_todo, replay_todo, cert_ranges, audit_ranges):
    """CPU seconds per step for the plan; generate_todo and replay_todo are
    ranges of alphabets."""
    s, L = options.start, options.last_n
    out = {
        "generate": sum(range_sum(lambda a: generate_cost(a, s, L), lo, hi)
                        for lo, hi in generate_todo),
        "replay": sum(range_sum(lambda a: replay_cost(a, s, L), lo, hi) for lo, hi in replay_todo),
        "certify": sum(certify_cost(lo, hi) for lo, hi in cert_ranges),
        "audit": sum(audit_cost(lo, hi) for lo, hi in audit_ranges),
    }
    return out
