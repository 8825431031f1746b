"""tallyrun --version: the release version of the top CMakeLists.txt (its
one place), with the git description in a checkout and without it from a
tarball; the same text in run.json."""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))


def project_version():
    # The project line as written, read here on its own.
    with open(os.path.join(ROOT, "CMakeLists.txt")) as f:
        return re.search(r"project\(ordertally VERSION (\S+)", f.read()).group(1)


def version_line(root):
    r = subprocess.run([sys.executable, os.path.join(root, "scripts", "tallyrun"), "--version"],
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, universal_newlines=True,
                       timeout=60)
    return r.returncode, r.stdout


class Version(unittest.TestCase):
    def test_in_the_checkout_and_from_a_tarball(self):
        release = project_version()
        self.assertRegex(release, r"^[0-9]+\.[0-9]+\.[0-9]+$")
        status, out = version_line(ROOT)
        self.assertEqual(status, 0)
        self.assertTrue(out.startswith("tallyrun %s (git " % release), out)

        # The same files outside any git checkout, as a tarball unpacks them.
        d = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, d, ignore_errors=True)
        for part in ("scripts", "python"):
            shutil.copytree(os.path.join(ROOT, part), os.path.join(d, part),
                            ignore=shutil.ignore_patterns("__pycache__"))
        shutil.copy(os.path.join(ROOT, "CMakeLists.txt"), d)
        status, out = version_line(d)
        self.assertEqual(status, 0)
        self.assertEqual(out.split(";")[0], "tallyrun %s" % release)


if __name__ == "__main__":
    unittest.main()
