"""audit.jsonl: the lines certaudit prints, one JSON object per line, as
tallyrun keeps them (the output of every certaudit run of a job, one after
another).  Each run begins with its index line, then one line per verified
n; the integers are read exactly and each line is checked against what
certaudit writes, so that a damaged or hand-edited line is refused."""

import errno
import json
import math
import os
import re
import stat
from typing import Dict, List, NamedTuple, Union

__all__ = ["AuditLine", "AuditLineError", "AuditLog", "IndexLine", "read_audit_lines"]

Seconds = Union[int, float]


class AuditLineError(ValueError):
    """A line that certaudit cannot have written; the message names the line."""


class IndexLine(NamedTuple):
    """{"event":"index_ready",...}: the count index of one certaudit run."""

    located_counts: int
    index_bytes: int
    index_seconds: Seconds
    index_cpu_seconds: Seconds


class AuditLine(NamedTuple):
    """The line of one verified n."""

    n: int
    degree: int
    order_counts: int
    coefficient_subtractions: int
    exact_half_coefficients_compared: int
    literal_Q_inverse_match: bool
    h_sha256: str
    work_seconds: Seconds
    cpu_seconds: Seconds


class AuditLog(NamedTuple):
    """The index lines in file order, and the line of every n by increasing n."""

    index_lines: List[IndexLine]
    lines: Dict[int, AuditLine]


_INDEX_KEYS = ("event",) + IndexLine._fields
_SHA256 = re.compile(r"[0-9a-f]{64}")


def _refuse_constant(name):
    raise ValueError("not a number: " + name)


class _Pairs(tuple):
    """A JSON object's (key, value) pairs in the order written, told apart
    from an array (a list)."""


_DECODER = json.JSONDecoder(object_pairs_hook=_Pairs, parse_constant=_refuse_constant)


def _is_integer(value):
    return isinstance(value, int) and not isinstance(value, bool)


def _is_seconds(value):
    return (_is_integer(value) or isinstance(value, float)) and math.isfinite(value) \
        and value >= 0


def _parsed(number, text):
    def fail(why):
        raise AuditLineError("audit line %d: %s" % (number, why))

    try:
        pairs = _DECODER.decode(text)
    except ValueError:
        fail("not a JSON object")
    if not isinstance(pairs, _Pairs):
        fail("not a JSON object")
    keys = tuple(key for key, _ in pairs)
    values = dict(pairs)
    if keys == _INDEX_KEYS:
        if values["event"] != "index_ready":
            fail("unknown event")
        line = IndexLine(*(values[key] for key in IndexLine._fields))
        if not (_is_integer(line.located_counts) and _is_integer(line.index_bytes)):
            fail("located_counts and index_bytes must be integers")
        if line.index_bytes != 16 * line.located_counts or line.located_counts < 0:
            fail("index_bytes is not 16 times located_counts")
        if not (_is_seconds(line.index_seconds) and _is_seconds(line.index_cpu_seconds)):
            fail("seconds must be nonnegative numbers")
        return line
    if keys != AuditLine._fields:
        fail("keys are not those of an index line or of an n line")
    line = AuditLine(*(values[key] for key in AuditLine._fields))
    for key in AuditLine._fields[:5]:
        if not _is_integer(values[key]):
            fail("%s is not an integer" % key)
    n, K = line.n, (line.n - 7) // 2 + 1
    if n < 21:
        fail("n below 21")
    if line.degree != n - 7 or line.order_counts != K \
            or line.exact_half_coefficients_compared != K:
        fail("degree or counts do not belong to n=%d" % n)
    if line.coefficient_subtractions != (n + 1) * (K - 1):
        fail("coefficient_subtractions is not (n + 1)(K - 1)")
    if line.literal_Q_inverse_match is not True:
        fail("literal_Q_inverse_match is not true")
    if not (isinstance(line.h_sha256, str) and _SHA256.fullmatch(line.h_sha256)):
        fail("h_sha256 is not 64 lowercase hexadecimal digits")
    if not (_is_seconds(line.work_seconds) and _is_seconds(line.cpu_seconds)):
        fail("seconds must be nonnegative numbers")
    return line


def read_audit_lines(path):
    """The AuditLog of the file at path.  Every line must end in a line feed
    and be one of certaudit's two kinds, keys in certaudit's order; an n may
    appear once.  Raises AuditLineError naming the first bad line (counted
    from 1), OSError if the file cannot be read or is not a regular file
    (opened without waiting, so that a FIFO is refused at once, and read
    only to its size at opening, so that a device cannot be read without
    end)."""
    fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK | getattr(os, "O_CLOEXEC", 0))
    with os.fdopen(fd, "rb") as f:
        st = os.fstat(fd)
        if not stat.S_ISREG(st.st_mode):
            raise OSError(errno.EINVAL, "not a regular file", path)
        data = f.read(st.st_size)
    index_lines = []  # type: List[IndexLine]
    lines = {}  # type: Dict[int, AuditLine]
    raw_lines = data.split(b"\n")
    if raw_lines[-1]:
        raise AuditLineError("audit line %d: not ended by a line feed" % len(raw_lines))
    for number, raw in enumerate(raw_lines[:-1], 1):
        try:
            text = raw.decode("ascii")
        except UnicodeDecodeError:
            raise AuditLineError("audit line %d: not ASCII" % number) from None
        line = _parsed(number, text)
        if isinstance(line, IndexLine):
            index_lines.append(line)
        elif line.n in lines:
            raise AuditLineError("audit line %d: n=%d repeated" % (number, line.n))
        else:
            lines[line.n] = line
    return AuditLog(index_lines, dict(sorted(lines.items())))
