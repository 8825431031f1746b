"""What a run leaves for people and scripts: the summary on standard
output, run.json, the seconds per alphabet and the optional timing plot."""

import datetime
import hashlib
import glob
import json
import os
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


def alphabet_seconds(run):
    """[(alphabet, seconds)] from the generators' own summary lines."""
    rows = []
    for path in glob.glob(os.path.join(glob.escape(run), "logs", "generate", "alphabet_*.json")):
        try:
            with open(path) as f:
                line = json.loads(f.read().strip() or "{}")
            rows.append((int(line["alphabet"]), float(line["seconds"])))
        except (OSError, ValueError, KeyError):
            continue
    return sorted(rows)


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


GNUPLOT = """set terminal pngcairo size 1000,800 noenhanced
set output "timing.png"
set multiplot layout 2,1
set grid
set title "stagetally seconds per alphabet (limit %d)"
set xlabel "alphabet"
set ylabel "seconds"
plot "alphabet_seconds.tsv" using 1:2 with linespoints title "stagetally"
set title "certaudit seconds per n"
set xlabel "n"
%s
unset multiplot
"""


def plot(run, limit):
    """timing.png in the run directory; gnuplot runs there on relative names,
    so no path is ever written into its script. Returns an error text or None."""
    if shutil.which("gnuplot") is None:
        return "gnuplot is missing (run scripts/setup.sh)"
    files.write_atomically(os.path.join(run, "alphabet_seconds.tsv"),
                           "".join("%d\t%g\n" % x for x in alphabet_seconds(run)), sync=False)
    audit_rows = []
    try:
        with open(os.path.join(run, "audit.jsonl")) as f:
            for line in f:
                d = json.loads(line)
                if "n" in d:
                    audit_rows.append((d["n"], d["work_seconds"]))
    except (OSError, ValueError, KeyError):
        pass
    if audit_rows:
        files.write_atomically(os.path.join(run, "audit_seconds.tsv"),
                               "".join("%d\t%g\n" % x for x in audit_rows), sync=False)
        second = 'plot "audit_seconds.tsv" using 1:2 with linespoints title "certaudit"'
    else:
        second = 'set label "no audit" at graph 0.5,0.5 center; unset key; plot [0:1][0:1] NaN notitle'
    # gnuplot opens its output itself: nothing but our own file may be there.
    files.clear_foreign(os.path.join(run, "timing.png"))
    try:
        r = stopping.run_command(["gnuplot"], 600, input=GNUPLOT % (limit, second), cwd=run)
    except subprocess.TimeoutExpired:
        return "gnuplot did not finish within 600 s"
    if r.returncode != 0:
        return "gnuplot failed: " + r.stderr.strip().splitlines()[-1] if r.stderr.strip() else "gnuplot failed"
    return None
