"""Unit tests of how tallyrun writes its own files (never through a link,
a directory in the way refused), of how an audit that ended with an error
is judged, and of the output-file pattern given to sbatch."""

import glob
import os
import re
import shutil
import socket
import sys
import tempfile
import unittest

here = os.path.dirname(os.path.abspath(__file__))
root = os.path.join(here, "..", "..")
sys.path.insert(0, os.path.join(root, "scripts"))

from tallyrun_lib import engine_slurm, files, steps  # noqa: E402


def plant(kind, path, target):
    """Puts a `kind` entry at path; target is a file outside that must not change."""
    if kind == "symlink":
        os.symlink(target, path)
    elif kind == "dangling symlink":
        os.symlink(target + ".absent", path)
    elif kind == "hard link":
        os.link(target, path)
    elif kind == "fifo":
        os.mkfifo(path)
    elif kind == "socket":
        s = socket.socket(socket.AF_UNIX)
        s.bind(path)
        s.close()
    elif kind == "stale file":
        with open(path, "wb") as f:
            f.write(b"left by a killed run\n")


KINDS = ("symlink", "dangling symlink", "hard link", "fifo", "socket", "stale file")


class OwnFiles(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp()
        self.outside = os.path.join(self.dir, "outside")
        with open(self.outside, "wb") as f:
            f.write(b"someone else's file\n")
        self.run_dir = os.path.join(self.dir, "run")
        os.mkdir(self.run_dir)

    def tearDown(self):
        shutil.rmtree(self.dir)

    def assertOutsideUntouched(self):
        with open(self.outside, "rb") as f:
            self.assertEqual(f.read(), b"someone else's file\n")
        self.assertFalse(os.path.exists(self.outside + ".absent"))

    def assertOwnFile(self, path, content):
        st = os.lstat(path)
        self.assertTrue(files.is_own_file(st), path)
        with open(path, "rb") as f:
            self.assertEqual(f.read(), content)

    def test_writes_replace_whatever_is_at_the_name(self):
        # Each writer against each kind of entry, at the final name and (for
        # the atomic write) at its temporary name.
        for kind in KINDS:
            for at_temporary in (False, True):
                with self.subTest(kind=kind, writer="write_atomically", temporary=at_temporary):
                    path = os.path.join(self.run_dir, "run.json")
                    plant(kind, path + (".tmp" if at_temporary else ""), self.outside)
                    files.write_atomically(path, "new\n")
                    self.assertOwnFile(path, b"new\n")
                    self.assertFalse(os.path.lexists(path + ".tmp"))
                    self.assertOutsideUntouched()
                    os.unlink(path)
            with self.subTest(kind=kind, writer="create"):
                path = os.path.join(self.run_dir, "alphabet_0005.json")
                plant(kind, path, self.outside)
                with files.create(path) as f:
                    f.write(b"line\n")
                self.assertOwnFile(path, b"line\n")
                self.assertOutsideUntouched()
                os.unlink(path)
            with self.subTest(kind=kind, writer="open_append"):
                path = os.path.join(self.run_dir, "jobs.tsv")
                plant(kind, path, self.outside)
                f, created = files.open_append(path)
                with f:
                    f.write(b"row\n")
                # A stale regular file of ours is appended to; anything else starts anew.
                expected = b"left by a killed run\nrow\n" if kind == "stale file" else b"row\n"
                self.assertEqual(created, kind != "stale file")
                self.assertOwnFile(path, expected)
                self.assertOutsideUntouched()
                os.unlink(path)
            with self.subTest(kind=kind, writer="open_lock"):
                path = os.path.join(self.run_dir, "tallyrun.lock")
                plant(kind, path, self.outside)
                with files.open_lock(path) as f:
                    f.seek(0)
                    f.truncate()
                    f.write("123\n")
                self.assertOwnFile(path, b"123\n")
                self.assertOutsideUntouched()
                os.unlink(path)

    def test_a_directory_in_the_way_is_refused_by_every_writer(self):
        path = os.path.join(self.run_dir, "replay_alphabet_0005.ok")
        os.mkdir(path)
        os.mkdir(path + ".tmp")
        writers = [lambda: files.write_atomically(path, "x"), lambda: files.create(path),
                   lambda: files.open_append(path), lambda: files.open_lock(path),
                   lambda: files.remove(path), lambda: files.clear_foreign(path),
                   lambda: files.read_own(path, 100)]
        for i, write in enumerate(writers):
            with self.subTest(writer=i):
                with self.assertRaises(files.InTheWay) as caught:
                    write()
                self.assertEqual(str(caught.exception),
                                 "%s is a directory where tallyrun keeps a file; remove it" % path)
        os.rmdir(path)
        with self.assertRaises(files.InTheWay) as caught:
            files.write_atomically(path, "x")
        self.assertEqual(caught.exception.path, path + ".tmp")

    def test_temporary_outputs_of_the_programs(self):
        # A link or FIFO at a generator's temporary name goes (the generator
        # refuses to write through one); its own stale regular file stays.
        for kind in KINDS:
            with self.subTest(kind=kind):
                path = os.path.join(self.run_dir, "alphabet_0005.bin.tmp")
                plant(kind, path, self.outside)
                files.clear_foreign(path)
                self.assertEqual(os.path.lexists(path), kind == "stale file")
                self.assertOutsideUntouched()
                if os.path.lexists(path):
                    os.unlink(path)

    def test_markers_are_read_from_regular_files_only(self):
        marker = os.path.join(self.run_dir, "alphabet_0005.ok")
        with open(self.outside + "2", "w") as f:
            f.write("ab" * 32 + "\n")
        os.symlink(self.outside + "2", marker)  # a merged shard's marker
        self.assertEqual(files.read_own(marker, 256), "ab" * 32 + "\n")
        self.assertEqual(files.read_own(marker, 10), "ab" * 5)
        os.unlink(marker)
        os.symlink(self.dir, marker)
        self.assertIsNone(files.read_own(marker, 256))
        os.unlink(marker)
        os.mkfifo(marker)
        self.assertIsNone(files.read_own(marker, 256))  # and does not wait for a writer

    def test_a_failed_write_names_the_file_and_leaves_no_temporary(self):
        path = os.path.join(self.run_dir, "gone", "run.json")
        with self.assertRaises(files.WriteError) as caught:
            files.write_atomically(path, "y")
        self.assertEqual(str(caught.exception), "cannot write %s: No such file or directory" % path)
        with self.assertRaises(files.WriteError):
            files.open_append(path)


class AuditVerdicts(unittest.TestCase):
    def certaudit_messages(self):
        """(file, message) of every error certaudit throws, from its sources."""
        found = []
        for path in sorted(glob.glob(os.path.join(root, "certaudit", "*.cpp"))):
            with open(path) as f:
                for message in re.findall(r'runtime_error\("([^"]*)"', f.read()):
                    found.append((os.path.basename(path), message))
        return found

    def test_every_certaudit_message_is_in_the_table(self):
        # A new message must be placed deliberately, not fall to the default.
        messages = self.certaudit_messages()
        self.assertGreater(len(messages), 20)
        for source, message in messages:
            with self.subTest(message=message):
                self.assertTrue(any(message.startswith(b) or b.startswith(message)
                                    for b, _ in steps.AUDIT_MESSAGES), (source, message))

    def test_rejections_are_the_verdict_and_the_certificate_content(self):
        # Reference: certaudit/driver.cpp's mismatch and the reader of
        # certaudit/certificate.cpp, whose messages are all about the
        # certificate's bytes except the one saying it cannot be opened.
        for source, message in self.certaudit_messages():
            expected = steps.REJECTED if (
                message.startswith("literal Euler/Q coefficient mismatch")
                or (source == "certificate.cpp" and not message.startswith("cannot open"))) \
                else steps.CANNOT_RUN
            with self.subTest(message=message):
                self.assertEqual(steps.audit_outcome("ERROR: " + message + "x"), expected)

    def test_failures_to_run(self):
        for line in ("ERROR: report write failure", "ERROR: std::bad_alloc",
                     "ERROR: cannot open count file: /r/counts/alphabet_0003.bin",
                     "ERROR: cannot open Q coefficient file", "ERROR: stoul",
                     "AddressSanitizer: something", ""):
            with self.subTest(line=line):
                self.assertEqual(steps.audit_outcome(line), steps.CANNOT_RUN)

    def judge(self, status, stderr, stdout, item="21-23"):
        d = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, d)
        job = steps.Job("audit", item, 1.0, ["certaudit"], os.path.join(d, "part.jsonl.tmp"),
                        os.path.join(d, "part.err"))
        with open(job.stdout, "w") as f:
            f.write(stdout)
        with open(job.stderr, "w") as f:
            f.write(stderr)
        return steps.judge_audit(job, status), os.path.exists(os.path.join(d, "part.jsonl"))

    def test_judging_an_audit_job(self):
        index = '{"event":"index_ready"}\n'
        line = '{"n":%d,"literal_Q_inverse_match":true}\n'
        whole = index + "".join(line % n for n in (21, 22, 23))
        # (status, stderr, stdout) -> outcome, published, a phrase of the message
        for status, stderr, stdout, outcome, published, phrase in [
            (0, "", whole, "ok", True, ""),
            (0, "", index, "failed", False, "wrote the lines of 0 of 3 n"),
            (0, "", whole[:-5], "failed", False, "cut short"),
            (0, "", index + line % 21 + line % 23, "failed", False, "none for n = 22"),
            (1, "ERROR: literal Euler/Q coefficient mismatch at n=22\n", index + line % 21,
             "audit failed", False, "mismatch at n=22"),
            (1, "ERROR: Q comma\n", index, "audit failed", False, "Q comma"),
            (1, "ERROR: report write failure\n", index, "failed", False,
             "could not run: certaudit exited with status 1: ERROR: report write failure"),
            (-9, "", index, "failed", False, "certaudit killed by signal 9"),
            (-9, "ERROR: Q comma\n", index, "failed", False, "killed by signal 9"),
            (2, "usage: certaudit\n", "", "failed", False, "status 2"),
        ]:
            with self.subTest(status=status, stderr=stderr, stdout=stdout):
                (got, message), was_published = self.judge(status, stderr, stdout)
                self.assertEqual(got, outcome)
                self.assertEqual(was_published, published)
                self.assertIn(phrase, message)


def expand_output_pattern(pattern, job_id, index, job_name):
    """sbatch's filename pattern as its manual describes it: a backslash
    turns every replacement off (and is dropped); "%%" is "%"; %A, %a, %j,
    %x are replaced, with an optional zero-padding width."""
    if "\\" in pattern:
        return pattern.replace("\\", "")
    values = {"A": job_id, "a": index, "j": job_id, "x": job_name, "u": "root", "N": "node",
              "n": "0", "s": "batch", "t": "0", "J": job_id + ".batch"}
    return re.sub(r"%(?:(%)|([0-9]*)([AajxuNnstJ]))",
                  lambda m: "%" if m.group(1) else
                  str(values[m.group(3)]).zfill(int(m.group(2) or 0)), pattern)


class SlurmOutputPattern(unittest.TestCase):
    def test_run_directory_names_survive_the_pattern(self):
        for run in ("/r/plain", "/r/100%", "/r/50%x", "/r/%A_%a", "/r/%%", "/r/%5j", "/r/a b"):
            with self.subTest(run=run):
                pattern = engine_slurm.output_pattern(run + "/logs/slurm/generate") + "_%A_%a.out"
                self.assertEqual(expand_output_pattern(pattern, "17", "3", "tally-generate"),
                                 run + "/logs/slurm/generate_17_3.out")

    def test_a_backslash_cannot_be_written(self):
        with self.assertRaises(engine_slurm.SlurmError):
            engine_slurm.output_pattern("/r/a\\b/logs/slurm/generate")


if __name__ == "__main__":
    unittest.main()
