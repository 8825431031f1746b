"""What a run leaves for people and scripts: the summary on standard
output, run.json, the seconds per alphabet and the optional timing plot."""

import datetime
import hashlib
import glob
import json
import os
import re
import shutil
import subprocess

from . import files, stopping


def now_iso():
    return datetime.datetime.now(datetime.timezone.utc).isoformat(timespec="seconds")


def git_description(directory):
    try:
        r = subprocess.run(["git", "-C", directory, "describe", "--always", "--dirty", "--tags"],
                           capture_output=True, text=True, timeout=20)
        return r.stdout.strip() if r.returncode == 0 and r.stdout.strip() else None
    except (OSError, subprocess.TimeoutExpired):
        return None


def release_version(root):
    """The release version that the top CMakeLists.txt gives the project
    (its one place), or None when it cannot be read there."""
    try:
        with open(os.path.join(root, "CMakeLists.txt")) as f:
            text = f.read(1 << 16)
    except OSError:
        return None
    m = re.search(r"^project\(\s*ordertally\s+VERSION\s+([0-9]+(?:\.[0-9]+)*)\b", text, re.M)
    return m.group(1) if m else None


def tallyrun_version(root):
    """The release version, with the git description of the sources when
    they are a git checkout: "1.0.0 (git 9ee6ce8)", or "1.0.0" from a
    tarball."""
    release = release_version(root) or "unknown"
    git = git_description(root)
    return release + (" (git %s)" % git if git else "")


def build_description(bin_dir, root):
    """The description the build recorded when it was made, else the source tree's."""
    try:
        with open(os.path.join(bin_dir, "version.txt")) as f:
            text = f.read().strip()
            if text:
                return text
    except OSError:
        pass
    return git_description(root) or "unknown"


def program_versions(bin_dir, root, programs):
    out = {"build": build_description(bin_dir, root)}
    for name in programs:
        path = os.path.join(bin_dir, name, name)
        try:
            with open(path, "rb") as f:
                out[name] = {"path": path, "sha256": hashlib.sha256(f.read()).hexdigest()}
        except OSError:
            pass
    return out


def alphabet_seconds(run, step="generate"):
    """[(alphabet, seconds)] from the generators' own summary lines (step
    generate: stagetally's, replay: plaintally's)."""
    rows = []
    for path in glob.glob(os.path.join(glob.escape(run), "logs", step, "alphabet_*.json")):
        try:
            with open(path) as f:
                line = json.loads(f.read().strip() or "{}")
            rows.append((int(line["alphabet"]), float(line["seconds"])))
        except (OSError, ValueError, KeyError):
            continue
    return sorted(rows)


def range_seconds(run, step):
    """[(lo, hi, seconds)] of the n-ranges of step (certify, audit) that
    ended well, from the job log: the wall seconds of the last attempt."""
    found = {}
    try:
        with open(os.path.join(run, "logs", "jobs.tsv")) as f:
            for line in f:
                fields = line.rstrip("\n").split("\t")
                if len(fields) < 7 or fields[0] != step or fields[6] != "ok":
                    continue
                try:
                    lo, hi = (int(x) for x in fields[1].split("-"))
                    found[lo, hi] = float(fields[4])
                except ValueError:
                    continue
    except OSError:
        pass
    return sorted((lo, hi, seconds) for (lo, hi), seconds in found.items())


def summary(r):
    """The summary lines of a finished run; r is the run record."""
    o = r["options"]
    lines = ["run directory: %s" % r["run_dir"]]
    computed, reused = r["alphabets"]["computed"], r["alphabets"]["reused"]
    total = len(computed) + len(reused)
    if o["alphabets"]:
        lines.append("alphabets: %d of shard %d-%d (computed %d, reused %d); a shard: merge the "
                     "shards' run directories and run without --alphabets to finish"
                     % (total, o["alphabets"][0], o["alphabets"][1], len(computed), len(reused)))
    else:
        lines.append("alphabets: %d (computed %d, reused %d)" % (total, len(computed), len(reused)))
    if o["replay"]:
        lines.append("replay: byte-identical for all %d alphabets (checked %d now)"
                     % (total, len(r["alphabets"]["replayed"])))
    else:
        lines.append("replay: skipped")
    if o["make_certificates"]:
        lines.append("certificates: %s (made here from these count files)" % r["cert_dir"])
    elif r["cert_dir"]:
        lines.append("certificates: %s" % r["cert_dir"])
    if r.get("audited") is not None:
        lines.append("audit: %d n passed, lines in %s" % (r["audited"], os.path.join(r["run_dir"], "audit.jsonl")))
    if o["make_certificates"]:
        if o["replay"]:
            lines.append("note: the certificates were made from these same count files, so the "
                         "audit checks their consistency only; the counts rest on the replay check "
                         "(two independent generators, byte-identical files)")
        else:
            lines.append("warning: the certificates were made from these same count files and the "
                         "replay check was skipped: the audit checks consistency only and nothing "
                         "here checks the counts themselves")
    seconds = r["seconds"]
    lines.append("seconds: " + " ".join("%s %.1f" % (k, v) for k, v in seconds.items()))
    slow = sorted(alphabet_seconds(r["run_dir"]), key=lambda x: -x[1])[:5]
    if slow:
        lines.append("slowest alphabets: " + ", ".join("%d (%gs)" % x for x in slow))
    return "\n".join(lines) + "\n"


GNUPLOT = """set terminal pngcairo size 1100,900 noenhanced
set output "timing.png"
set multiplot layout 2,1 title "%s"
set grid
set key top left
set logscale y
set format y "%%g"
set title "each alphabet's seconds (limit %d): generate is stagetally, replay is plaintally"
set xlabel "alphabet"
set ylabel "seconds (log scale)"
plot "alphabet_seconds.tsv" using 1:2 with linespoints pointsize 0.5 title "generate", \\
     "" using 1:3 with linespoints pointsize 0.5 title "replay"
set title "seconds per n: certify is certmake (its n-range's seconds shared out over the range's n), audit is certaudit"
set xlabel "n"
%s
unset multiplot
"""


def step_totals(seconds):
    """The figure's title: the wall seconds of each step of the run."""
    parts = ["%s %.1f s" % (step, seconds[step]) for step in ("generate", "replay", "certify",
                                                              "audit") if step in seconds]
    return "wall seconds of each step: " + (", ".join(parts) if parts else "none recorded")


def plot(run, limit, seconds=None):
    """timing.png in the run directory; gnuplot runs there on relative names,
    so no path is ever written into its script. Returns an error text or None."""
    if shutil.which("gnuplot") is None:
        return "gnuplot is missing (run scripts/setup.sh)"
    replay = dict(alphabet_seconds(run, "replay"))
    files.write_atomically(os.path.join(run, "alphabet_seconds.tsv"),
                           "".join("%d\t%g\t%s\n" % (a, t, "%g" % replay[a] if a in replay
                                                         else "NaN")
                                   for a, t in alphabet_seconds(run)), sync=False)
    per_n = {}
    for lo, hi, t in range_seconds(run, "certify"):
        for n in range(lo, hi + 1):
            per_n.setdefault(n, [None, None])[0] = t / (hi - lo + 1)
    try:
        with open(os.path.join(run, "audit.jsonl")) as f:
            for line in f:
                d = json.loads(line)
                if "n" in d:
                    per_n.setdefault(d["n"], [None, None])[1] = d["work_seconds"]
    except (OSError, ValueError, KeyError):
        pass
    if per_n:
        files.write_atomically(
            os.path.join(run, "audit_seconds.tsv"),
            "".join("%d\t%s\t%s\n" % (n, "NaN" if c is None else "%g" % c,
                                       "NaN" if a is None else "%g" % a)
                    for n, (c, a) in sorted(per_n.items())), sync=False)
        second = ('set ylabel "seconds (log scale)"\n'
                  'plot "audit_seconds.tsv" using 1:2 with linespoints pointsize 0.5 '
                  'title "certify", "" using 1:3 with linespoints pointsize 0.5 title "audit"')
    else:
        second = ('unset logscale y; set label "no certificates made or audited" at graph 0.5,0.5 '
                  'center; unset key; plot [0:1][0:1] NaN notitle')
    # gnuplot opens its output itself: nothing but our own file may be there.
    files.clear_foreign(os.path.join(run, "timing.png"))
    script = GNUPLOT % (step_totals(seconds or {}), limit, second)
    try:
        r = stopping.run_command(["gnuplot"], 600, input=script, cwd=run)
    except subprocess.TimeoutExpired:
        return "gnuplot did not finish within 600 s"
    if r.returncode != 0:
        return "gnuplot failed: " + r.stderr.strip().splitlines()[-1] if r.stderr.strip() else "gnuplot failed"
    return None
