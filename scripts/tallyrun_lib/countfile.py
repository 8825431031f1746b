"""Count files: the structural check that decides whether a file is kept,
and reading the counts back.

A count file is a 24-byte header ("TQ8COUNT", then the little-endian words
version 1, limit, start, alphabet) followed by one record per n from the
alphabet's effective start to the limit: n, the length L >= 1, and L
big-endian magnitude bytes whose first byte is nonzero. The file ends
exactly after the record of n = limit. The check below is the one
certaudit's count index makes, plus the expectation of one limit and one
start for the whole run, so a file that passes it is one certaudit accepts.
"""

import hashlib
import io
import os
import struct

from . import files, stopping

MAGIC = b"TQ8COUNT"
HEADER_BYTES = 24
# The smallest record: n, length and one magnitude byte.
SMALLEST_RECORD = 9


def slot_count(n):
    """K(n) = floor((n - 7) / 2) + 1: the alphabets with an order count for n."""
    return (n - 7) // 2 + 1


def effective_start(alphabet, start):
    """First n with a record: start for alphabet 1, else max(start, 2a + 5)."""
    return start if alphabet == 1 else max(start, 2 * alphabet + 5)


def count_file_name(alphabet):
    """alphabet_NNNN.bin, zero-filled to four digits (wider numbers in full)."""
    return "alphabet_%04d.bin" % alphabet


def header_fields(data):
    """(version, limit, start, alphabet) of a file of at least 24 bytes with the magic, else None."""
    if len(data) < HEADER_BYTES or data[:8] != MAGIC:
        return None
    return struct.unpack_from("<4I", data, 8)


def records_fit(fields, size):
    """Whether a file of size bytes can hold the records its header promises
    (each at least SMALLEST_RECORD bytes): checked before the header's limit
    is used for anything, so that a limit near 2^32 in a small file costs
    nothing."""
    _, limit, start, alphabet = fields
    records = max(0, limit - effective_start(alphabet, start) + 1)
    return records <= (size - HEADER_BYTES) // SMALLEST_RECORD


# Magnitudes are read (and hashed) a piece at a time, and a stop requested
# meanwhile is seen between pieces and every so many records.
PIECE = 1 << 20
RECORDS_BETWEEN_CHECKS = 4096


class _Source:
    """Reads a file's bytes in order, never past size, hashing what it reads."""

    def __init__(self, read, size):
        self._read = read
        self.size = size
        self.cursor = 0
        self.hash = hashlib.sha256()

    def take(self, count):
        """Exactly count bytes (the caller checked they lie before size), or
        fewer when the file shrank after it was measured."""
        data = self._read(count)
        while len(data) < count:
            more = self._read(count - len(data))
            if not more:
                break
            data += more
        self.hash.update(data)
        self.cursor += len(data)
        return data


def _walk(source, limit, start, alphabet, want=None):
    """None when the bytes of source are a complete, well-formed count file
    of this alphabet for this limit and start, else what is wrong. The
    counts of the n that want(n) accepts are put into want.counts."""
    size = source.size
    if size < HEADER_BYTES:
        return "cut short (%d bytes, no whole header)" % size
    header = source.take(HEADER_BYTES)
    if len(header) < HEADER_BYTES:
        return "cut short (the file shrank while it was read)"
    fields = header_fields(header)
    if fields is None:
        return "not a count file (no TQ8COUNT header)"
    version, file_limit, file_start, file_alphabet = fields
    if version != 1:
        return "unknown count file version %d" % version
    if file_alphabet != alphabet:
        return "header names alphabet %d" % file_alphabet
    if file_limit != limit or file_start != start:
        return "from another range (limit %d, start %d)" % (file_limit, file_start)
    if not records_fit(fields, size):
        return "cut short (%d bytes cannot hold the records of n = %d .. %d)" % (
            size, effective_start(alphabet, start), limit)
    unpack = struct.unpack
    for n in range(effective_start(alphabet, start), limit + 1):
        if n % RECORDS_BETWEEN_CHECKS == 0:
            stopping.check()
        if source.cursor + 8 > size:
            return "cut short at n = %d" % n
        words = source.take(8)
        if len(words) < 8:
            return "cut short at n = %d (the file shrank while it was read)" % n
        rn, rl = unpack("<2I", words)
        if rn != n:
            return "record out of order at n = %d (says %d)" % (n, rn)
        if rl == 0:
            return "empty record at n = %d" % n
        if source.cursor + rl > size:
            return "cut short at n = %d" % n
        keep = want is not None and want(n)
        pieces = []
        left = rl
        while left:
            piece = source.take(min(left, PIECE))
            if not piece:
                return "cut short at n = %d (the file shrank while it was read)" % n
            if left == rl and piece[0] == 0:
                return "noncanonical record at n = %d (leading zero byte)" % n
            left -= len(piece)
            if keep:
                pieces.append(piece)
            if left:
                stopping.check()
        if keep:
            want.counts[n] = int.from_bytes(b"".join(pieces), "big")
    if source.cursor != size:
        return "%d trailing bytes after n = %d" % (size - source.cursor, limit)
    return None


def count_file_problem(data, limit, start, alphabet):
    """None when data (bytes) is a complete, well-formed count file of this
    alphabet for this limit and start; otherwise a short description of what
    is wrong; "missing" for None."""
    if data is None:
        return "missing"
    stream = io.BytesIO(data)
    return _walk(_Source(stream.read, len(data)), limit, start, alphabet)


def _with_file(path, use):
    """use(source) on the regular file at path, opened without waiting and
    read at most to its size at opening; "missing" when there is nothing
    there, "not a regular file (...)" for a FIFO, a device (a link to
    /dev/zero), a socket or a directory, none of which is read."""
    try:
        opened = files.open_regular(path)
    except files.NotRegular as e:
        return str(e)
    if opened is None:
        return "missing"
    fd, size = opened
    with os.fdopen(fd, "rb", buffering=PIECE) as f:
        return use(_Source(f.read, size))


def check_file(path, limit, start, alphabet):
    """(problem, SHA-256 hex) of the count file at path, read in pieces and
    never held whole: problem None and the file's digest when it is
    complete and well formed, else what is wrong and None."""
    found = {}

    def use(source):
        problem = _walk(source, limit, start, alphabet)
        found["digest"] = source.hash.hexdigest() if problem is None else None
        return problem
    problem = _with_file(path, use)
    return problem, found.get("digest")


class _Wanted:
    def __init__(self, accept):
        self.accept = accept
        self.counts = {}

    def __call__(self, n):
        return self.accept(n)


def read_counts(path, limit, start, alphabet, accept):
    """(problem, {n: count}, SHA-256 hex) of the count file at path: the
    counts of the n that accept(n) takes, from a file checked whole as
    check_file checks it (the other magnitudes are read past, not kept), and
    the file's digest, as check_file gives it."""
    wanted = _Wanted(accept)
    found = {}

    def use(source):
        problem = _walk(source, limit, start, alphabet, wanted)
        found["digest"] = source.hash.hexdigest() if problem is None else None
        return problem
    problem = _with_file(path, use)
    return problem, (wanted.counts if problem is None else {}), found.get("digest")


def header_of(path):
    """The header fields (version, limit, start, alphabet) of the count file
    at path, or None when it has none, or promises more records than its
    size can hold, or is not a regular file."""
    def use(source):
        fields = header_fields(source.take(HEADER_BYTES)) if source.size >= HEADER_BYTES else None
        return fields if fields and records_fit(fields, source.size) else None
    found = _with_file(path, use)
    return found if isinstance(found, tuple) else None


def sha256_hex(data):
    return hashlib.sha256(data).hexdigest()


def counts_of(data):
    """{n: order count} of a file that passed count_file_problem."""
    _, limit, start, alphabet = header_fields(data)
    wanted = _Wanted(lambda n: True)
    stream = io.BytesIO(data)
    _walk(_Source(stream.read, len(data)), limit, start, alphabet, wanted)
    return wanted.counts
