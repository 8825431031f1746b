"""Count files: the order counts of one alphabet, read and checked whole.

Layout (little-endian words): the 24-byte header "TQ8COUNT", version 1,
limit, start, alphabet; then one record per n from the effective start
(max(start, 2 * alphabet + 5), or start for alphabet 1) to limit: n, a length
L >= 1 and L big-endian magnitude bytes whose first byte is nonzero; nothing
after the last record.

A file is accepted exactly when certaudit's count index accepts it, and a
rejected file raises CountFileError carrying certaudit's message for the same
defect, so that the two readers can be held to each other.
"""

import os
import stat
import struct
from typing import Dict, Iterator, List, NamedTuple, Optional

__all__ = [
    "CountFile",
    "CountFileError",
    "count_file_name",
    "effective_start",
    "iter_count_directory",
    "read_count_directory",
    "read_count_file",
    "slot_count",
]

HEADER_BYTES = 24
MAGIC = b"TQ8COUNT"
# The smallest record: n, length and one magnitude byte.
_SMALLEST_RECORD = 9
_WORD_LIMIT = 1 << 32
_WORDS = struct.Struct("<II")


class CountFileError(ValueError):
    """A count file, or a directory of them, that certaudit would reject; the
    message is certaudit's for the same defect."""


class CountFile(NamedTuple):
    """One count file: its header fields and its order counts, n -> count in
    increasing n."""

    alphabet: int
    limit: int
    start: int
    counts: Dict[int, int]


def slot_count(n):
    """K(n) = floor((n - 7) / 2) + 1: the alphabets 1 .. K(n) have a count for n."""
    return (n - 7) // 2 + 1


def effective_start(start, alphabet):
    """The first n with a record: alphabet a needs n >= 2a + 5, except a = 1."""
    return start if alphabet == 1 else max(start, 2 * alphabet + 5)


def count_file_name(alphabet):
    """The name certaudit looks for: alphabet_ and four digits at least, .bin."""
    return "alphabet_%04d.bin" % alphabet


def _contents(path):
    """The file's bytes: never more than its size at opening, and never from
    anything but a regular file.  Opened without blocking, so a FIFO (which
    would wait for a writer) is refused like a directory or a device."""
    shown = os.fsdecode(path)
    try:
        fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_NOCTTY | os.O_CLOEXEC)
    except OSError:
        raise CountFileError("cannot open count file: " + shown) from None
    try:
        info = os.fstat(fd)
        if not stat.S_ISREG(info.st_mode):
            raise CountFileError("cannot open count file: " + shown)
        size = info.st_size
        if size < HEADER_BYTES:
            raise CountFileError("short count file")
        # One buffer of the measured size, filled in place: the bytes are
        # held once, and a file that grew meanwhile is not read past it.
        data = bytearray(size)
        view = memoryview(data)
        filled = 0
        try:
            while filled < size:
                got = os.readv(fd, [view[filled:]])
                if got == 0:
                    break
                filled += got
        except OSError:
            raise CountFileError("count read failure") from None
        finally:
            view.release()
        if filled < size:
            # The file shrank after it was measured.
            raise CountFileError("count read failure")
        return data
    finally:
        os.close(fd)


def _word(data, position):
    if position > len(data) or len(data) - position < 4:
        raise CountFileError("truncated count word")
    return int.from_bytes(data[position:position + 4], "little")


def _domain(data, alphabet):
    """(alphabet, limit, start) from the header; alphabet None accepts the
    header's own, which certaudit, counting from 1, never sees as 0."""
    if data[:8] != MAGIC or _word(data, 8) != 1:
        raise CountFileError("bad count header")
    found = _word(data, 20)
    if found != alphabet and (alphabet is not None or found == 0):
        raise CountFileError("bad count header")
    return found, _word(data, 12), _word(data, 16)


def _records(data, alphabet, start, limit):
    """The counts of every n from the effective start to limit, each record
    checked in turn as certaudit's walk checks it."""
    size = len(data)
    first = effective_start(start, alphabet)
    wanted = max(0, limit - first + 1)
    if wanted > (size - HEADER_BYTES) // _SMALLEST_RECORD:
        # Too many records for the bytes there are (a limit near 2^32 in a
        # small file): the walk is sure to fail, so let it find certaudit's
        # message without keeping anything.
        _walk(data, first, limit, None)
        raise AssertionError("a count file too short for its limit was accepted")
    counts = {}  # type: Dict[int, int]
    _walk(data, first, limit, counts)
    return counts


def _walk(data, first, limit, counts):
    size = len(data)
    view = memoryview(data)
    cursor = HEADER_BYTES
    for n in range(first, limit + 1):
        if size - cursor < 8:
            # Which of the two words is cut decides nothing: both are
            # "truncated count word".
            raise CountFileError("truncated count word")
        record_n, length = _WORDS.unpack_from(data, cursor)
        if record_n != n or length == 0:
            raise CountFileError("noncanonical count record")
        begin = cursor + 8
        if begin + length > size or data[begin] == 0:
            raise CountFileError("noncanonical count record")
        if counts is not None:
            counts[n] = int.from_bytes(view[begin:begin + length], "big")
        cursor = begin + length
    if cursor != size:
        raise CountFileError("count trailing bytes")


def read_count_file(path, alphabet=None):
    """The CountFile at path, checked whole.  With alphabet, the header must
    name it (as certaudit requires of the file it opens for that alphabet).

    Raises CountFileError with certaudit's message: "cannot open count file:
    PATH" (missing, unreadable, or not a regular file), "short count file",
    "count read failure", "bad count header", "truncated count word",
    "noncanonical count record", "count trailing bytes"."""
    data = _contents(path)
    found, limit, start = _domain(data, alphabet)
    return CountFile(found, limit, start, _records(data, found, start, limit))


def _check_range(first_n, last_n):
    if not (21 <= first_n <= last_n < _WORD_LIMIT):
        raise CountFileError("bad Euler domain")


def iter_count_directory(directory, first_n=None, last_n=None):
    # type: (str, Optional[int], Optional[int]) -> Iterator[CountFile]
    """The count files of alphabets 1 .. K(last_n) in directory, one at a
    time in increasing alphabet, checked as certaudit checks them for an
    audit of first_n .. last_n.  Without a range, the range is the domain of
    alphabet 1's header (start .. limit).

    Besides the messages of read_count_file: "bad Euler domain" for a range
    certaudit refuses (first_n < 21 or last_n < first_n), and "inconsistent
    count domains" when alphabet 1 does not cover the range or a later file
    has another limit or start.  A file is yielded only once it has passed;
    a failure stops the iteration at the failing alphabet."""
    if first_n is not None and last_n is not None:
        _check_range(first_n, last_n)
    # Paths formed as certaudit forms them, so that its messages match.
    directory = os.fsdecode(directory)
    data = _contents(directory + "/" + count_file_name(1))
    _, limit, start = _domain(data, 1)
    first_n = start if first_n is None else first_n
    last_n = limit if last_n is None else last_n
    _check_range(first_n, last_n)
    if first_n < start or limit < last_n:
        raise CountFileError("inconsistent count domains")
    # Every slot of the range is then filled: alphabet a <= K(n) has its
    # effective start at or below n, so certaudit's "missing numerator
    # count" cannot arise once each file below has passed.
    for a in range(1, slot_count(last_n) + 1):
        if a > 1:
            data = _contents(directory + "/" + count_file_name(a))
            _, file_limit, file_start = _domain(data, a)
            if file_limit != limit or file_start != start:
                raise CountFileError("inconsistent count domains")
        counts = _records(data, a, start, limit)
        data = b""  # one file's bytes at a time
        yield CountFile(a, limit, start, counts)


def read_count_directory(directory, first_n=None, last_n=None):
    # type: (str, Optional[int], Optional[int]) -> List[CountFile]
    """All the count files iter_count_directory yields, as a list (entry
    a - 1 is alphabet a); raises on the first rejected file."""
    return list(iter_count_directory(directory, first_n, last_n))
