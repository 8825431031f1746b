"""Certificates: the Q row of one n, a JSON array [n, Q_0, ..., Q_h] of
integers, gzip-compressed (or plain: zlib's gz interface, which certaudit
reads through, passes an uncompressed file through unchanged).

The text is read under certaudit's cap for n and parsed by certaudit's
grammar; a rejected file raises CertificateError with certaudit's message.
"""

import os
import re
import stat
import zlib
from typing import List, NamedTuple, Optional

__all__ = [
    "Certificate",
    "CertificateError",
    "certificate_name",
    "certificate_text",
    "check_q_row",
    "parse_q_row",
    "q_text_cap",
    "read_certificate",
]

_WORD_LIMIT = 1 << 32
_SIZE_LIMIT = 1 << 64
_GZIP_MAGIC = b"\x1f\x8b"
_CHUNK = 1 << 15
_WHITE = " \t\n\r"


class CertificateError(ValueError):
    """A certificate certaudit would reject; the message is certaudit's."""


class Certificate(NamedTuple):
    """The certificate of n: q[k] is Q_k, the file's array is [n] + q."""

    n: int
    q: List[int]


def certificate_name(n):
    """q_, n zero-filled to four digits at least, .json.gz."""
    return "q_%04d.json.gz" % n


def _n_of_name(path):
    name = os.path.basename(os.fsdecode(path))
    match = re.fullmatch(r"q_([0-9]{4,})\.json\.gz", name)
    if match is None or certificate_name(int(match.group(1))) != name:
        return None
    return int(match.group(1))


def q_coefficient_bits(n):
    """The most bits an integer of an honest certificate of n may have
    (certaudit's bound; its derivation is beside certaudit's code):
    2n bw(h + 4) + d + (n + 1) + bw(h + 1), bw the bit width, d = n - 7,
    h = floor(d / 2).  n below 21 is bounded as 21."""
    m = max(n, 21)
    h = (m - 7) // 2
    return 2 * m * (h + 4).bit_length() + (m - 7) + (m + 1) + (h + 1).bit_length()


def q_coefficient_digits(n):
    """Significant digits past which a token is certainly beyond
    q_coefficient_bits(n): 10^(D - 1) > 2^bits once D - 1 > bits / 3."""
    return q_coefficient_bits(n) // 3 + 1


def q_text_cap(n):
    """The most bytes the decompressed text of an honest certificate of n may
    take (certaudit's cap; its derivation is beside certaudit's code): every
    integer has fewer than 2n bw(h + 4) + d + (n + 1) + bw(h + 1) bits, so at
    most bits // 3 + 1 digits and 2 more bytes of sign and comma; white
    space as much again, and 64 KiB besides.  n below 21 is capped as 21."""
    h = (max(n, 21) - 7) // 2
    integer_bytes = q_coefficient_bits(n) // 3 + 1 + 2
    most = _SIZE_LIMIT - 1
    if h + 2 > (most - 65536) // 2 // integer_bytes:
        return most
    return 2 * (h + 2) * integer_bytes + 65536


def _reader(fd):
    def read():
        try:
            return os.read(fd, _CHUNK)
        except OSError:
            # zlib's gzread reports a failed read(2), such as a directory's
            # EISDIR, as a read error.
            raise CertificateError("Q gzip read failure") from None
    return read


def certificate_text(path, max_bytes):
    """The decompressed text of the file at path as bytes, read as zlib's gz
    interface reads it: gzip members one after another (bytes after a member
    that do not start another are ignored), or a file without the gzip magic
    passed through.  Fails with "cannot open Q coefficient file", "Q gzip
    read failure" (a damaged stream, or a failed read), "Q gzip close
    failure" (a stream cut short) or "Q text too large" as soon as the text
    would pass max_bytes.

    A FIFO or a socket is refused as "cannot open Q coefficient file":
    opening one waits for a writer.  A device is read like a file, under the
    cap."""
    try:
        fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_NOCTTY | os.O_CLOEXEC)
    except OSError:
        raise CertificateError("cannot open Q coefficient file") from None
    try:
        mode = os.fstat(fd).st_mode
        if stat.S_ISFIFO(mode) or stat.S_ISSOCK(mode):
            raise CertificateError("cannot open Q coefficient file")
        return _decompressed(_reader(fd), max_bytes)
    finally:
        os.close(fd)


def _decompressed(read, max_bytes):
    text = bytearray()

    def add(piece):
        if len(piece) > max_bytes - len(text):
            raise CertificateError("Q text too large")
        text.extend(piece)

    pending = read()
    while len(pending) < 2:
        more = read()
        if not more:
            break
        pending += more
    if pending[:2] != _GZIP_MAGIC:
        # Not compressed: the bytes are the text.
        while pending:
            add(pending)
            pending = read()
        return bytes(text)
    while True:
        # One gzip member; pending starts with its magic.
        member = zlib.decompressobj(16 + zlib.MAX_WBITS)
        while not member.eof:
            try:
                # Output is taken a chunk at a time, so the cap is met before
                # a large expansion is held; with the input used up, zlib may
                # still hold output, which an empty call drains.
                piece = member.decompress(pending, _CHUNK)
            except zlib.error:
                raise CertificateError("Q gzip read failure") from None
            pending = member.unconsumed_tail
            add(piece)
            if not pending and not piece and not member.eof:
                pending = read()
                if not pending:
                    # The stream ends inside the member: zlib hands over what
                    # it decompressed and reports the missing end at close.
                    raise CertificateError("Q gzip close failure")
        pending = member.unused_data
        while len(pending) < 2:
            more = read()
            if not more:
                break
            pending += more
        if pending[:2] != _GZIP_MAGIC:
            return bytes(text)


_SKIP_WHITE = re.compile(r"[ \t\n\r]*")
_DIGITS = re.compile(r"[0-9]*")


def parse_q_row(text, max_digits=None):
    """The integers of one flat JSON array of integers, by certaudit's
    grammar: white space is space, tab, CR and LF; an integer is an optional
    "-" and decimal digits (leading zeros allowed); nothing but white space
    after the closing bracket.  Fails with "Q array opening", "Q integer
    syntax", "Q truncated array", "Q comma" or "Q row identity".  A token of
    more than max_digits significant digits is not converted: 10^max_digits
    with its sign stands in for it, which fails every check it would fail."""
    if isinstance(text, (bytes, bytearray)):
        text = bytes(text).decode("latin-1")
    size = len(text)

    def skip_white(p):
        return _SKIP_WHITE.match(text, p).end()

    p = skip_white(0)
    if p == size or text[p] != "[":
        raise CertificateError("Q array opening")
    p += 1
    row = []
    while True:
        p = skip_white(p)
        if p == size:
            raise CertificateError("Q integer syntax")
        negative = text[p] == "-"
        digits = p + 1 if negative else p
        if digits == size:
            raise CertificateError("Q integer syntax")
        end = _DIGITS.match(text, digits).end()
        if end == digits:
            raise CertificateError("Q integer syntax")
        first = digits
        while first + 1 < end and text[first] == "0":
            first += 1
        if max_digits is not None and end - first > max_digits:
            value = 10 ** max_digits
        else:
            value = _digits_value(text[first:end])
        row.append(-value if negative else value)
        p = skip_white(end)
        if p == size:
            raise CertificateError("Q truncated array")
        if text[p] == "]":
            break
        if text[p] != ",":
            raise CertificateError("Q comma")
        p += 1
    if skip_white(p + 1) != size:
        raise CertificateError("Q row identity")
    return row


def _digits_value(digits):
    # int() of a long digit string is quadratic and, from 3.11 on, limited by
    # the interpreter's digit limit; halves joined by a power of ten are
    # neither (int multiplication is subquadratic).
    if len(digits) <= 600:
        return int(digits)
    half = len(digits) // 2
    low_digits = len(digits) - half
    return _digits_value(digits[:half]) * 10 ** low_digits + _digits_value(digits[half:])


def check_q_row(row, n):
    """certaudit's row checks for n, degree n - 7, h = floor(degree / 2):
    "Q row identity" unless row[0] == n, "Q degree or endpoint" unless the
    row has h + 2 entries, ends in 1 and has row[1] > 0; "Q coefficient too
    large" when a coefficient has more than q_coefficient_bits(n) bits."""
    h = (n - 7) // 2
    if row[0] != n:
        raise CertificateError("Q row identity")
    if len(row) != h + 2 or row[-1] != 1 or row[1] <= 0:
        raise CertificateError("Q degree or endpoint")
    bits = q_coefficient_bits(n)
    if any(abs(q).bit_length() > bits for q in row[1:-1]):
        raise CertificateError("Q coefficient too large")


def read_certificate(path, n=None):
    # type: (str, Optional[int]) -> Certificate
    """The certificate at path, read and checked as certaudit reads the
    certificate of n.  n is taken from the file name (q_NNNN.json.gz, the
    name certaudit gives it) unless passed; it must be at least 7 (degree
    n - 7 >= 0).  Raises CertificateError with certaudit's message."""
    if n is None:
        n = _n_of_name(path)
        if n is None:
            raise ValueError("no n in the certificate name %r; pass n" % os.fsdecode(path))
    if not 7 <= n < _WORD_LIMIT:
        raise ValueError("n out of range: %d" % n)
    row = parse_q_row(certificate_text(path, q_text_cap(n)), q_coefficient_digits(n))
    check_q_row(row, n)
    return Certificate(n, row[1:])
