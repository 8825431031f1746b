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
import struct

MAGIC = b"TQ8COUNT"
HEADER_BYTES = 24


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


def count_file_problem(data, limit, start, alphabet):
    """None when data is a complete, well-formed count file of this alphabet
    for this limit and start; otherwise a short description of what is wrong."""
    if data is None:
        return "missing"
    if len(data) < HEADER_BYTES:
        return "cut short (%d bytes, no whole header)" % len(data)
    fields = header_fields(data)
    if fields is None:
        return "not a count file (no TQ8COUNT header)"
    version, file_limit, file_start, file_alphabet = fields
    if version != 1:
        return "unknown count file version %d" % version
    if file_alphabet != alphabet:
        return "header names alphabet %d" % file_alphabet
    if file_limit != limit or file_start != start:
        return "from another range (limit %d, start %d)" % (file_limit, file_start)
    size = len(data)
    cursor = HEADER_BYTES
    unpack = struct.unpack_from
    for n in range(effective_start(alphabet, start), limit + 1):
        if cursor + 8 > size:
            return "cut short at n = %d" % n
        rn, rl = unpack("<2I", data, cursor)
        if rn != n:
            return "record out of order at n = %d (says %d)" % (n, rn)
        if rl == 0:
            return "empty record at n = %d" % n
        p = cursor + 8
        if p + rl > size:
            return "cut short at n = %d" % n
        if data[p] == 0:
            return "noncanonical record at n = %d (leading zero byte)" % n
        cursor = p + rl
    if cursor != size:
        return "%d trailing bytes after n = %d" % (size - cursor, limit)
    return None


def read_file(path):
    """The whole file, or None when there is no regular file to read."""
    try:
        with open(path, "rb") as f:
            return f.read()
    except (FileNotFoundError, IsADirectoryError, NotADirectoryError):
        return None


def sha256_hex(data):
    return hashlib.sha256(data).hexdigest()


def counts_of(data):
    """{n: order count} of a file that passed count_file_problem."""
    _, limit, start, alphabet = header_fields(data)
    counts = {}
    cursor = HEADER_BYTES
    for n in range(effective_start(alphabet, start), limit + 1):
        _, length = struct.unpack_from("<2I", data, cursor)
        p = cursor + 8
        counts[n] = int.from_bytes(data[p:p + length], "big")
        cursor = p + length
    return counts
