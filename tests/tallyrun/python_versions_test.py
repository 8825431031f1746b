"""tallyrun on Python 3.8 and later: its sources parse with the grammar of
3.8, this directory's unit tests pass under every older interpreter found
from 3.8 on (python3.X on PATH, or a pyenv version), and an interpreter
older than 3.8 is refused with one line; each is skipped, with the reason,
when no such interpreter is found."""

import ast
import glob
import os
import re
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
TALLYRUN = os.path.join(ROOT, "scripts", "tallyrun")
INNER = "TALLYRUN_TEST_INNER"


def _interpreter_finder():
    """The package tests' search for an interpreter of 3.minor, loaded from
    its file (its module name is taken here)."""
    import importlib.util
    sys.path.insert(0, os.path.join(ROOT, "tests", "python"))  # for its own imports
    found = importlib.util.spec_from_file_location(
        "ordertally_versions_test", os.path.join(ROOT, "tests", "python", "versions_test.py"))
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module.interpreter


interpreter = _interpreter_finder()


class Grammar(unittest.TestCase):
    def test_sources_parse_as_python_3_8(self):
        sources = [TALLYRUN] + sorted(glob.glob(os.path.join(ROOT, "scripts", "tallyrun_lib",
                                                             "*.py")))
        self.assertGreater(len(sources), 10)
        for path in sources + sorted(glob.glob(os.path.join(HERE, "*.py"))):
            with self.subTest(path=os.path.basename(path)):
                with open(path, encoding="utf-8") as f:
                    ast.parse(f.read(), path, feature_version=(3, 8))


@unittest.skipIf(os.environ.get(INNER), "already under an older interpreter")
class OlderInterpreters(unittest.TestCase):
    def found(self, minor):
        path = interpreter(minor)
        if path is None:
            self.skipTest("no Python 3.%d found (python3.%d on PATH, pyenv versions)"
                          % (minor, minor))
        return path

    def run_suite_under(self, minor):
        path = self.found(minor)
        env = dict(os.environ, **{INNER: "1"})
        r = subprocess.run([path, "-m", "unittest", "discover", "-s", HERE, "-p", "*_test.py"],
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           universal_newlines=True, env=env, timeout=1200)
        self.assertEqual(r.returncode, 0, "under %s:\n%s" % (path, r.stderr[-6000:]))
        ran = re.search(r"^Ran (\d+) tests?", r.stderr, re.M)
        self.assertTrue(ran and int(ran.group(1)) > 0, r.stderr[-2000:])
        # The command itself under that interpreter.
        r = subprocess.run([path, TALLYRUN, "plan", "60", "--run-dir",
                            os.path.join(ROOT, "build", "no-such-run-%d" % os.getpid())],
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           universal_newlines=True, timeout=120)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("alphabets 1 .. 27", r.stdout)

    def refused_under(self, minor):
        path = self.found(minor)
        r = subprocess.run([path, TALLYRUN, "plan", "60"], stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, universal_newlines=True, timeout=60)
        self.assertEqual(r.returncode, 2)
        self.assertEqual(r.stdout, "")
        self.assertEqual(r.stderr, "tallyrun: Python 3.8 or later is needed; %s is Python 3.%d\n"
                         % (path, minor))


def _add_version_tests():
    for minor in range(8, sys.version_info[1]):
        def test(self, minor=minor):
            self.run_suite_under(minor)
        test.__name__ = "test_python_3_%d" % minor
        setattr(OlderInterpreters, test.__name__, test)
    for minor in (6, 7):
        def refused(self, minor=minor):
            self.refused_under(minor)
        refused.__name__ = "test_python_3_%d_refused" % minor
        setattr(OlderInterpreters, refused.__name__, refused)


_add_version_tests()


if __name__ == "__main__":
    unittest.main()
