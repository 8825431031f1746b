"""The command line: parsed and validated completely before any work, so a
bad value costs a one-line message and status 2, never a failed job.

Numbers are plain decimal digits without a leading zero: "030" is refused
rather than guessed at (a shell reads it as octal 24). Names of directories
may hold spaces and quotes; a leading dash (almost always a forgotten value)
and control characters such as a newline (which would break every log line
and the plot) are refused.
"""

import re
from dataclasses import dataclass, field

from .countfile import slot_count

# The generators hold n in signed 32-bit arithmetic and round the last n up
# to the end of its septet, (floor(n / 7) + 1) * 7, which must still fit.
MAX_LAST_N = 7 * ((2**31 - 1) // 7 - 1) + 6
FIRST_N = 21
MAX_BLOCK_SIZE = 200

USAGE = """\
usage: tallyrun LAST_N [options]          compute, cross-check and audit n = 21 .. LAST_N
       tallyrun plan LAST_N [options]     what a run would compute and reuse, and its cost
       tallyrun show RUN_DIR [--n N...] [--alphabet A...] [--format text|csv|json]
       tallyrun status RUN_DIR [--format text|json]   where a run stands (reads, never writes)
       tallyrun --help | --version"""

HELP = USAGE + """

options of a run (and of plan):
  --start N             first n (21 .. LAST_N, default 21)
  --run-dir DIR         run directory (default runs/nLAST_N beside scripts/)
  --jobs N              processes at a time on this machine (default: all cores)
  --retries N           extra attempts of a failed job (default 1)
  --no-replay           skip the cross-check by plaintally
  --make-certificates   write certificates with certmake into RUN_DIR/certificates, then audit
  --certificates DIR    audit against the certificates in DIR
  --block-size N        n per certaudit block (1 .. 200, default 50)
  --plot                write RUN_DIR/timing.png (gnuplot)
  --engine local|slurm  run on this machine (default) or as Slurm job arrays
  --throttle N          Slurm array tasks running at a time (default: all cores)
  --slurm-option ARG    one more argument for every sbatch, such as --slurm-option=--time=2:00:00
                        or --slurm-option=--partition=long (repeatable; sbatch's SBATCH_*
                        environment variables apply too)
  --bin-dir DIR         build directory holding the programs (default build/)
  --alphabets A-B       compute only alphabets A .. B (a shard; no certificates, no audit)
  --dry-run             same as plan: print the plan and exit
  --restart             start a run directory again from nothing: needed when it holds a run
                        of another range (its count files, markers and audit are removed)

options of show:
  --n N... / --alphabet A...   values or ranges such as 21-28 (default: all)
  --format text|csv|json       default text

options of status:
  --format text|json           default text (the JSON keys are listed in docs/tallyrun.md)

exit status: 0 success, 1 failure, 2 usage, 3 replay mismatch, 4 audit failed,
5 run or certificates directory in use by another run, 130 / 143 stopped by SIGINT / SIGTERM
(a rerun of the same command resumes)."""


class UsageError(Exception):
    """A command line that cannot be run; its text is the one-line message."""


@dataclass
class RunOptions:
    last_n: int
    start: int = FIRST_N
    run_dir: str = None
    jobs: int = 1
    retries: int = 1
    replay: bool = True
    make_certificates: bool = False
    certificates: str = None
    block_size: int = 50
    plot: bool = False
    engine: str = "local"
    throttle: int = 1
    bin_dir: str = None
    alphabets: tuple = None
    dry_run: bool = False
    restart: bool = False
    slurm_options: list = field(default_factory=list)


@dataclass
class ShowOptions:
    run_dir: str
    ns: list = field(default_factory=list)
    alphabets: list = field(default_factory=list)
    format: str = "text"


def shown(text):
    """A value as it can be quoted inside a one-line message."""
    return repr(text)


def parse_number(text, what, low, high=None):
    if not re.fullmatch(r"[0-9]+", text):
        raise UsageError("%s must be a decimal number, not %s" % (what, shown(text)))
    if len(text) > 1 and text[0] == "0":
        raise UsageError("%s: %s has a leading zero; write the decimal number without it"
                         % (what, shown(text)))
    value = int(text)
    if value < low or (high is not None and value > high):
        bound = "at least %d" % low if high is None else "in %d .. %d" % (low, high)
        raise UsageError("%s must be %s, not %d" % (what, bound, value))
    return value


def parse_name(text, what):
    if text == "":
        raise UsageError("%s needs a non-empty name" % what)
    if text.startswith("-"):
        raise UsageError("%s: %s starts with a dash; write ./%s if that is really the name"
                         % (what, shown(text), text))
    if any(ord(c) < 32 or ord(c) == 127 for c in text):
        raise UsageError("%s: %s holds a control character (newline, tab ...); choose another name"
                         % (what, shown(text)))
    return text


def parse_range(text, what, low, high=None):
    """N or N-M (N <= M), each a number in low .. high: returns (N, M)."""
    parts = text.split("-")
    if len(parts) == 1:
        value = parse_number(parts[0], what, low, high)
        return value, value
    if len(parts) != 2:
        raise UsageError("%s must be N or N-M, not %s" % (what, shown(text)))
    lo = parse_number(parts[0], what, low, high)
    hi = parse_number(parts[1], what, low, high)
    if lo > hi:
        raise UsageError("%s: %s is an empty range" % (what, shown(text)))
    return lo, hi


def split_inline(arguments):
    """--name=value becomes --name value. The word after a bare
    --slurm-option is its value, kept whole (it is an sbatch option itself)."""
    out = []
    keep_whole = False
    for arg in arguments:
        if keep_whole:
            out.append(arg)
            keep_whole = False
        elif arg.startswith("--") and "=" in arg:
            name, value = arg.split("=", 1)
            out += [name, value]
        else:
            out.append(arg)
            keep_whole = arg == "--slurm-option"
    return out


VALUED = {"--start", "--run-dir", "--jobs", "--retries", "--certificates", "--block-size",
          "--engine", "--throttle", "--bin-dir", "--alphabets"}
FLAGS = {"--no-replay", "--make-certificates", "--plot", "--dry-run", "--restart"}


def take_value(arguments, i, name):
    if i + 1 >= len(arguments) or arguments[i + 1].startswith("--"):
        raise UsageError("%s needs a value" % name)
    return arguments[i + 1]


def parse_run(arguments, cores):
    """RunOptions from the arguments after the command word; raises UsageError."""
    arguments = split_inline(arguments)
    positional = []
    values = {}
    flags = set()
    slurm_options = []
    i = 0
    while i < len(arguments):
        arg = arguments[i]
        if arg == "--slurm-option":
            # Passed to sbatch as one argument of its own, never through a
            # shell: any text but the empty one, leading dashes included.
            if i + 1 >= len(arguments) or arguments[i + 1] == "":
                raise UsageError("--slurm-option needs a non-empty sbatch argument, such as "
                                 "--slurm-option=--time=2:00:00")
            slurm_options.append(arguments[i + 1])
            i += 2
        elif arg in VALUED:
            values[arg] = take_value(arguments, i, arg)
            i += 2
        elif arg in FLAGS:
            flags.add(arg)
            i += 1
        elif arg.startswith("-") and arg != "-":
            raise UsageError("unknown option %s (see tallyrun --help)" % shown(arg))
        else:
            positional.append(arg)
            i += 1
    if not positional:
        raise UsageError("LAST_N is missing (see tallyrun --help)")
    if len(positional) > 1:
        raise UsageError("unexpected argument %s (see tallyrun --help)" % shown(positional[1]))
    last_n = parse_number(positional[0], "LAST_N", FIRST_N, MAX_LAST_N)
    o = RunOptions(last_n=last_n, jobs=cores, throttle=cores)
    if "--start" in values:
        o.start = parse_number(values["--start"], "--start", FIRST_N, last_n)
    if "--jobs" in values:
        o.jobs = parse_number(values["--jobs"], "--jobs", 1)
    if "--retries" in values:
        o.retries = parse_number(values["--retries"], "--retries", 0)
    if "--block-size" in values:
        o.block_size = parse_number(values["--block-size"], "--block-size", 1, MAX_BLOCK_SIZE)
    if "--throttle" in values:
        o.throttle = parse_number(values["--throttle"], "--throttle", 1)
    for name, attribute in (("--run-dir", "run_dir"), ("--certificates", "certificates"),
                            ("--bin-dir", "bin_dir")):
        if name in values:
            setattr(o, attribute, parse_name(values[name], name))
    if "--engine" in values:
        if values["--engine"] not in ("local", "slurm"):
            raise UsageError("--engine is local or slurm, not %s" % shown(values["--engine"]))
        o.engine = values["--engine"]
    if "--alphabets" in values:
        o.alphabets = parse_range(values["--alphabets"], "--alphabets", 1, slot_count(last_n))
    o.replay = "--no-replay" not in flags
    o.make_certificates = "--make-certificates" in flags
    o.plot = "--plot" in flags
    o.dry_run = "--dry-run" in flags
    o.restart = "--restart" in flags
    o.slurm_options = slurm_options
    if slurm_options and o.engine != "slurm":
        raise UsageError("--slurm-option is for --engine slurm (it is passed to sbatch)")
    if o.make_certificates and o.certificates is not None:
        raise UsageError("--make-certificates and --certificates exclude each other")
    if o.alphabets is not None and (o.make_certificates or o.certificates is not None):
        raise UsageError("--alphabets computes a shard only; certificates and the audit need "
                         "every alphabet (merge the shards, then run without --alphabets)")
    return o



def parse_show(arguments):
    arguments = split_inline(arguments)
    o = ShowOptions(run_dir=None)
    target = None
    i = 0
    while i < len(arguments):
        arg = arguments[i]
        if arg in ("--n", "--alphabet"):
            target = arg
            if i + 1 >= len(arguments) or arguments[i + 1].startswith("--"):
                raise UsageError("%s needs a value" % arg)
        elif arg == "--format":
            value = take_value(arguments, i, arg)
            if value not in ("text", "csv", "json"):
                raise UsageError("--format is text, csv or json, not %s" % shown(value))
            o.format = value
            target = None
            i += 2
            continue
        elif arg.startswith("-") and arg != "-":
            raise UsageError("unknown option %s (see tallyrun --help)" % shown(arg))
        elif target == "--n":
            o.ns.append(parse_range(arg, "--n", FIRST_N, MAX_LAST_N))
        elif target == "--alphabet":
            o.alphabets.append(parse_range(arg, "--alphabet", 1))
        elif o.run_dir is None:
            o.run_dir = parse_name(arg, "RUN_DIR")
        else:
            raise UsageError("unexpected argument %s (see tallyrun --help)" % shown(arg))
        i += 1
    if o.run_dir is None:
        raise UsageError("RUN_DIR is missing (see tallyrun --help)")
    return o


@dataclass
class StatusOptions:
    run_dir: str
    format: str = "text"


def parse_status(arguments):
    arguments = split_inline(arguments)
    o = StatusOptions(run_dir=None)
    i = 0
    while i < len(arguments):
        arg = arguments[i]
        if arg == "--format":
            value = take_value(arguments, i, arg)
            if value not in ("text", "json"):
                raise UsageError("--format of status is text or json, not %s" % shown(value))
            o.format = value
            i += 2
            continue
        if arg.startswith("-") and arg != "-":
            raise UsageError("unknown option %s (see tallyrun --help)" % shown(arg))
        if o.run_dir is not None:
            raise UsageError("unexpected argument %s (see tallyrun --help)" % shown(arg))
        o.run_dir = parse_name(arg, "RUN_DIR")
        i += 1
    if o.run_dir is None:
        raise UsageError("RUN_DIR is missing (see tallyrun --help)")
    return o


def parse_command(arguments, cores):
    """(command, options): command is help, version, run, plan, show or status."""
    if not arguments:
        raise UsageError("LAST_N is missing (see tallyrun --help)")
    if any(a in ("--help", "-h") for a in arguments):
        return "help", None
    if "--version" in arguments:
        return "version", None
    if arguments[0] == "show":
        return "show", parse_show(arguments[1:])
    if arguments[0] == "status":
        return "status", parse_status(arguments[1:])
    if arguments[0] == "plan":
        options = parse_run(arguments[1:], cores)
        options.dry_run = True
        return "plan", options
    options = parse_run(arguments, cores)
    return ("plan" if options.dry_run else "run"), options
