"""What the tests of the ordertally package share: the build's programs,
scratch directories, count files written byte by byte, runs of certaudit."""

import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
PYTHON_DIR = os.path.join(REPO, "python")
if PYTHON_DIR not in sys.path:
    sys.path.insert(0, PYTHON_DIR)

FUZZ_CORPUS = os.path.join(REPO, "fuzz", "corpus")


def program(name):
    """The build's program: ctest passes each as TALLY_<NAME>; run by hand,
    the tree's build/ is used.  Skips the test when there is none."""
    path = os.environ.get("TALLY_" + name.upper())
    if not path:
        path = os.path.join(REPO, "build", name, name)
    if not os.access(path, os.X_OK):
        raise unittest.SkipTest("no %s program (set TALLY_%s or build %s)"
                                % (name, name.upper(), os.path.join(REPO, "build")))
    return path


class Scratch:
    """A directory removed at the end of the test."""

    def __init__(self, test):
        self.path = tempfile.mkdtemp(prefix="ordertally_test_")
        test.addCleanup(shutil.rmtree, self.path, True)

    def __truediv__(self, name):
        return os.path.join(self.path, name)


def run(args, **kwargs):
    return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          universal_newlines=True, **kwargs)


def generate(generator, limit, start, alphabet, output):
    r = run([program(generator), str(limit), str(start), str(alphabet), output])
    if r.returncode != 0:
        raise AssertionError("%s failed: %s" % (generator, r.stderr))


def count_directory(directory, limit, start=21, generator="stagetally"):
    """The count files of alphabets 1 .. K(limit) written by a generator."""
    os.makedirs(directory, exist_ok=True)
    for a in range(1, (limit - 7) // 2 + 2):
        generate(generator, limit, start, a, os.path.join(directory, "alphabet_%04d.bin" % a))
    return directory


def certaudit(counts, certificates, first_n, last_n):
    """(exit status, stdout, the message of its ERROR line or None)."""
    os.makedirs(certificates, exist_ok=True)
    r = run([program("certaudit"), counts, certificates, str(first_n), str(last_n), "7"],
            timeout=120)
    message = None
    if r.stderr:
        if not (r.stderr.startswith("ERROR: ") and r.stderr.endswith("\n")):
            raise AssertionError("certaudit wrote %r" % r.stderr)
        message = r.stderr[len("ERROR: "):-1]
    return r.returncode, r.stdout, message


# Count files byte by byte, with no code of the package: the layout is a
# 24-byte header and records of n, length, big-endian magnitude.

def le32(x):
    return struct.pack("<I", x)


def header(limit, start, alphabet, version=1, magic=b"TQ8COUNT"):
    return magic + le32(version) + le32(limit) + le32(start) + le32(alphabet)


def record(n, value):
    magnitude = value.to_bytes((value.bit_length() + 7) // 8, "big")
    return le32(n) + le32(len(magnitude)) + magnitude


def write_bytes(path, data):
    with open(path, "wb") as f:
        f.write(data)
