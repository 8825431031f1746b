"""The package on Python 3.8 and later: its sources parse with the grammar
of 3.8, and this whole suite passes under every older interpreter found
(python3.X on PATH, or a pyenv version), each skipped, with the reason, when
none is found."""

import ast
import glob
import os
import re
import subprocess
import sys
import unittest

import support

INNER = "ORDERTALLY_TEST_INNER"
HERE = os.path.dirname(os.path.abspath(__file__))


def package_sources():
    directory = os.path.join(support.PYTHON_DIR, "ordertally")
    return sorted(glob.glob(os.path.join(directory, "*.py")))


class Grammar(unittest.TestCase):
    def test_sources_parse_as_python_3_8(self):
        sources = package_sources()
        self.assertIn("__init__.py", [os.path.basename(s) for s in sources])
        for path in sources + sorted(glob.glob(os.path.join(HERE, "*.py"))):
            with self.subTest(path=os.path.basename(path)):
                with open(path, encoding="utf-8") as f:
                    ast.parse(f.read(), path, feature_version=(3, 8))


def interpreter(minor):
    """An interpreter of 3.minor, or None: python3.minor on PATH (a pyenv
    shim there may refuse to run), then pyenv's versions."""
    wanted = "3.%d" % minor
    candidates = []
    for directory in os.environ.get("PATH", "").split(os.pathsep):
        candidates.append(os.path.join(directory, "python" + wanted))
    roots = [os.environ.get("PYENV_ROOT", ""), os.path.expanduser("~/.pyenv")]
    for root in filter(None, roots):
        candidates += sorted(glob.glob(os.path.join(root, "versions", wanted + ".*", "bin",
                                                    "python3")))
    for path in candidates:
        if not os.access(path, os.X_OK):
            continue
        try:
            r = subprocess.run([path, "-c", "import sys; print('%d.%d' % sys.version_info[:2])"],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               universal_newlines=True, timeout=60)
        except (OSError, subprocess.TimeoutExpired):
            continue
        if r.returncode == 0 and r.stdout.strip() == wanted:
            return path
    return None


@unittest.skipIf(os.environ.get(INNER), "already under an older interpreter")
class OlderInterpreters(unittest.TestCase):
    def run_suite_under(self, minor):
        path = interpreter(minor)
        if path is None:
            self.skipTest("no Python 3.%d found (python3.%d on PATH, pyenv versions)"
                          % (minor, minor))
        env = dict(os.environ)
        env[INNER] = "1"
        r = subprocess.run([path, "-m", "unittest", "discover", "-s", HERE, "-p", "*_test.py"],
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           universal_newlines=True, env=env, timeout=1200)
        self.assertEqual(r.returncode, 0, "under %s:\n%s" % (path, r.stderr[-6000:]))
        ran = re.search(r"^Ran (\d+) tests?", r.stderr, re.M)
        self.assertTrue(ran and int(ran.group(1)) > 0, r.stderr[-2000:])


def _add_version_tests():
    for minor in range(8, sys.version_info[1]):
        def test(self, minor=minor):
            self.run_suite_under(minor)
        test.__name__ = "test_python_3_%d" % minor
        test.__doc__ = "the suite under Python 3.%d" % minor
        setattr(OlderInterpreters, test.__name__, test)


_add_version_tests()


if __name__ == "__main__":
    unittest.main()
