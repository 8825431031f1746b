"""The command line: parsed and validated completely before any work, so a
bad value costs a one-line message and status 2, never a failed job.

Numbers are plain decimal digits without a leading zero: "030" is refused
rather than guessed at (a shell reads it as octal 24). Names of directories
may hold spaces and quotes; a leading dash (almost always a forgotten value)
and control characters such as a newline (which would break every log line
and the plot) are refused.
"""

import argparse
import difflib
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
       tallyrun show RUN_DIR [--n N...] [--alphabet A...] [--format text|csv|json] [--plot FILE.png]
       tallyrun status RUN_DIR [--format text|json]   where a run stands (reads, never writes)
       tallyrun --help | --version"""

HELP = USAGE + """

options of a run (and of plan):
  --start N             first n (21 .. LAST_N, default 21)
  --run-dir DIR         run directory (default runs/nLAST_N beside scripts/)
  -j, --jobs N          processes at a time on this machine (default: all cores)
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
  -q, --quiet           no progress line and no step lines (errors and the summary stay)
  -v, --verbose         a line for every job that ends, with its seconds
  --restart             start a run directory again from nothing: needed when it holds a run
                        of another range (its count files, markers and audit are removed)

`tallyrun plan --help`, `tallyrun show --help` and `tallyrun status --help` describe each
command alone.

options of show:
  --n N... / --alphabet A...   values or ranges such as 21-28 (default: all)
  --format text|csv|json       default text
  --plot FILE.png              also draw the counts shown: their size in decimal digits
                               against n, one line per alphabet (gnuplot)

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
    slurm_options: list = field(default_factory=list)
    quiet: bool = False
    verbose: bool = False
    restart: bool = False


@dataclass
class ShowOptions:
    run_dir: str
    ns: list = field(default_factory=list)
    alphabets: list = field(default_factory=list)
    format: str = "text"
    plot: str = None


@dataclass
class StatusOptions:
    run_dir: str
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


def joined_slurm_options(arguments):
    """--slurm-option X becomes --slurm-option=X: the word after a bare
    --slurm-option is its value, kept whole even when it starts with dashes
    (it is an sbatch option itself), which the option parser would
    otherwise take for an option of ours."""
    out = []
    i = 0
    while i < len(arguments):
        if arguments[i] == "--slurm-option" and i + 1 == len(arguments):
            raise UsageError("--slurm-option needs a non-empty sbatch argument, such as "
                             "--slurm-option=--time=2:00:00")
        if arguments[i] == "--slurm-option":
            out.append("--slurm-option=" + arguments[i + 1])
            i += 2
        else:
            out.append(arguments[i])
            i += 1
    return out


class _Parser(argparse.ArgumentParser):
    """argparse with its errors as our one-line UsageError (status 2 from the
    caller), in the words tallyrun has always used, with a suggestion for a
    mistyped option."""

    def error(self, message):
        raise UsageError(usage_message(self, message))


def usage_message(parser, message):
    known = sorted(o for action in parser._actions for o in action.option_strings)
    m = re.match(r"argument (\S+): expected (?:one|at least one) argument", message)
    if m:
        # "-j/--jobs": the long name, as the help lists it.
        return "%s needs a value" % max(m.group(1).split("/"), key=len)
    m = re.match(r"the following arguments are required: (\S+)", message)
    if m:
        return "%s is missing (see %s --help)" % (m.group(1).rstrip(","), parser.prog)
    m = re.match(r"unrecognized arguments: (.*)", message)
    if m:
        word = m.group(1).split(" ")[0]
        if word.startswith("-") and word != "-":
            name = word.split("=", 1)[0]
            close = difflib.get_close_matches(name, known, n=1, cutoff=0.75)
            hint = "did you mean %s? " % close[0] if close else ""
            return "unknown option %s (%ssee %s --help)" % (shown(word), hint, parser.prog)
        return "unexpected argument %s (see %s --help)" % (shown(word), parser.prog)
    m = re.match(r"argument (\S+): ignored explicit argument '(.*)'", message)
    if m:
        return "%s takes no value, not %s" % (max(m.group(1).split("/"), key=len),
                                              shown(m.group(2)))
    return message.replace("\n", " ")


def refuse_dash_values(parser, arguments):
    """A value that starts with a dash, after an option that takes one: the
    parser would call the option's value missing; the name checks say what
    is wrong ("write ./-x if that is really the name")."""
    valued = {o: action for action in parser._actions for o in action.option_strings
              if action.nargs is None and action.option_strings and action.type is not None}
    known = {o for action in parser._actions for o in action.option_strings}
    for arg, following in zip(arguments, arguments[1:]):
        if (arg in valued and following.startswith("-") and following not in known
                and not re.fullmatch(r"-[0-9]+", following)
                and following.split("=", 1)[0] not in known):
            valued[arg].type(following)


def number(what, low, high=None):
    return lambda text: parse_number(text, what, low, high)


def name(what):
    return lambda text: parse_name(text, what)


def number_range(what, low, high=None):
    return lambda text: parse_range(text, what, low, high)


def choice(what, allowed):
    def check(text):
        if text not in allowed:
            words = ", ".join(allowed[:-1]) + " or " + allowed[-1]
            raise UsageError("%s is %s, not %s" % (what, words, shown(text)))
        return text
    return check


def run_parser(prog, cores):
    parser = _Parser(prog=prog, add_help=False, allow_abbrev=False,
                     description="Compute, cross-check and audit the count files of n = "
                                 "21 .. LAST_N" if prog == "tallyrun" else
                                 "What a run would compute and reuse, and its cost; changes "
                                 "nothing.")
    parser.add_argument("-h", "--help", action="store_true", help="this help")
    parser.add_argument("last_n", metavar="LAST_N", type=number("LAST_N", FIRST_N, MAX_LAST_N),
                        help="the last n (at least %d)" % FIRST_N)
    parser.add_argument("--start", type=lambda t: t, metavar="N",
                        help="first n (21 .. LAST_N, default 21)")
    parser.add_argument("--run-dir", type=name("--run-dir"), metavar="DIR",
                        help="run directory (default runs/nLAST_N beside scripts/)")
    parser.add_argument("-j", "--jobs", type=number("--jobs", 1), metavar="N", default=cores,
                        help="processes at a time on this machine (default: all cores, %d)"
                             % cores)
    parser.add_argument("--retries", type=number("--retries", 0), metavar="N", default=1,
                        help="extra attempts of a failed job (default 1)")
    parser.add_argument("--no-replay", action="store_true",
                        help="skip the cross-check by plaintally")
    parser.add_argument("--make-certificates", action="store_true",
                        help="write certificates with certmake into RUN_DIR/certificates, then "
                             "audit")
    parser.add_argument("--certificates", type=name("--certificates"), metavar="DIR",
                        help="audit against the certificates in DIR")
    parser.add_argument("--block-size", type=number("--block-size", 1, MAX_BLOCK_SIZE),
                        metavar="N", default=50, help="n per certaudit block (1 .. 200, "
                                                      "default 50)")
    parser.add_argument("--plot", action="store_true", help="write RUN_DIR/timing.png (gnuplot)")
    parser.add_argument("--engine", type=choice("--engine", ["local", "slurm"]),
                        default="local", metavar="local|slurm",
                        help="run on this machine (default) or as Slurm job arrays")
    parser.add_argument("--throttle", type=number("--throttle", 1), metavar="N", default=cores,
                        help="Slurm array tasks running at a time (default: all cores)")
    parser.add_argument("--slurm-option", action="append", default=[], metavar="ARG",
                        type=str, help="one more argument for every sbatch, such as "
                                       "--slurm-option=--time=2:00:00 (repeatable; sbatch's "
                                       "SBATCH_* environment variables apply too)")
    parser.add_argument("--bin-dir", type=name("--bin-dir"), metavar="DIR",
                        help="build directory holding the programs (default build/)")
    parser.add_argument("--alphabets", type=lambda t: t, metavar="A-B",
                        help="compute only alphabets A .. B (a shard; no certificates, no audit)")
    parser.add_argument("--dry-run", action="store_true", help="same as plan: print the plan "
                                                                "and exit")
    parser.add_argument("--restart", action="store_true",
                        help="start a run directory again from nothing: needed when it holds a "
                             "run of another range (its count files, markers and audit are "
                             "removed)")
    parser.add_argument("-q", "--quiet", action="store_true",
                        help="no progress line and no step lines (errors and the summary stay)")
    parser.add_argument("-v", "--verbose", action="store_true",
                        help="a line for every job that ends, with its seconds")
    return parser


def parse_run(arguments, cores, prog="tallyrun"):
    """RunOptions from the arguments after the command word; raises UsageError."""
    arguments = joined_slurm_options(arguments)
    parser = run_parser(prog, cores)
    refuse_dash_values(parser, arguments)
    a = parser.parse_args(arguments)
    o = RunOptions(last_n=a.last_n, jobs=a.jobs, throttle=a.throttle)
    if a.start is not None:
        o.start = parse_number(a.start, "--start", FIRST_N, a.last_n)
    o.retries, o.block_size, o.engine = a.retries, a.block_size, a.engine
    o.run_dir, o.certificates, o.bin_dir = a.run_dir, a.certificates, a.bin_dir
    if a.alphabets is not None:
        o.alphabets = parse_range(a.alphabets, "--alphabets", 1, slot_count(a.last_n))
    o.replay = not a.no_replay
    o.make_certificates = a.make_certificates
    o.plot = a.plot
    o.dry_run = a.dry_run
    o.quiet, o.verbose = a.quiet, a.verbose
    o.restart = a.restart
    if a.quiet and a.verbose:
        raise UsageError("-q/--quiet and -v/--verbose exclude each other")
    for value in a.slurm_option:
        # Passed to sbatch as one argument of its own, never through a
        # shell: any text but the empty one, leading dashes included.
        if value == "":
            raise UsageError("--slurm-option needs a non-empty sbatch argument, such as "
                             "--slurm-option=--time=2:00:00")
    o.slurm_options = list(a.slurm_option)
    if o.slurm_options and o.engine != "slurm":
        raise UsageError("--slurm-option is for --engine slurm (it is passed to sbatch)")
    if o.make_certificates and o.certificates is not None:
        raise UsageError("--make-certificates and --certificates exclude each other")
    if o.alphabets is not None and (o.make_certificates or o.certificates is not None):
        raise UsageError("--alphabets computes a shard only; certificates and the audit need "
                         "every alphabet (merge the shards, then run without --alphabets)")
    return o


def show_parser():
    parser = _Parser(prog="tallyrun show", add_help=False, allow_abbrev=False,
                     description="The order counts of a run directory as exact integers, "
                                 "each with what checked it.")
    parser.add_argument("-h", "--help", action="store_true", help="this help")
    parser.add_argument("run_dir", metavar="RUN_DIR", type=name("RUN_DIR"),
                        help="the run directory")
    parser.add_argument("--n", nargs="+", action="extend", default=[], metavar="N",
                        type=number_range("--n", FIRST_N, MAX_LAST_N),
                        help="values or ranges such as 21-28 (default: all)")
    parser.add_argument("--alphabet", nargs="+", action="extend", default=[], metavar="A",
                        type=number_range("--alphabet", 1),
                        help="values or ranges such as 1-5 (default: all)")
    parser.add_argument("--format", type=choice("--format", ["text", "csv", "json"]),
                        default="text", metavar="text|csv|json", help="default text")
    parser.add_argument("--plot", metavar="FILE.png", type=str,
                        help="also draw the counts shown: their size in decimal digits against "
                             "n, one line per alphabet (gnuplot)")
    return parser


def parse_show(arguments):
    parser = show_parser()
    refuse_dash_values(parser, arguments)
    a = parser.parse_args(arguments)
    o = ShowOptions(run_dir=a.run_dir, ns=a.n, alphabets=a.alphabet, format=a.format)
    if a.plot is not None:
        if not a.plot.endswith(".png"):
            raise UsageError("--plot writes a PNG file: its name ends in .png, not %s"
                             % shown(a.plot))
        o.plot = a.plot
    return o


def status_parser():
    parser = _Parser(prog="tallyrun status", add_help=False, allow_abbrev=False,
                     description="Where a run stands: steps done, what is checked, what "
                                 "remains and its ETA, the attempts; reads, never writes.")
    parser.add_argument("-h", "--help", action="store_true", help="this help")
    parser.add_argument("run_dir", metavar="RUN_DIR", type=name("RUN_DIR"),
                        help="the run directory")
    parser.add_argument("--format", type=choice("--format of status", ["text", "json"]),
                        default="text", metavar="text|json",
                        help="default text (the JSON keys are listed in docs/tallyrun.md)")
    return parser


def parse_status(arguments):
    parser = status_parser()
    refuse_dash_values(parser, arguments)
    a = parser.parse_args(arguments)
    return StatusOptions(run_dir=a.run_dir, format=a.format)


def help_of(arguments, cores):
    """The help asked for: a command's own (plan --help, show --help), else
    the whole text."""
    if arguments and arguments[0] == "show":
        return show_parser().format_help()
    if arguments and arguments[0] == "status":
        return status_parser().format_help()
    if arguments and arguments[0] == "plan":
        return run_parser("tallyrun plan", cores).format_help()
    return HELP


def parse_command(arguments, cores):
    """(command, options): command is help (options: its text), version,
    run, plan, show or status."""
    if not arguments:
        raise UsageError("LAST_N is missing (see tallyrun --help)")
    if any(a in ("--help", "-h") for a in arguments):
        return "help", help_of(arguments, cores)
    if "--version" in arguments:
        return "version", None
    if arguments[0] == "show":
        return "show", parse_show(arguments[1:])
    if arguments[0] == "status":
        return "status", parse_status(arguments[1:])
    if arguments[0] == "plan":
        options = parse_run(arguments[1:], cores, "tallyrun plan")
        options.dry_run = True
        return "plan", options
    options = parse_run(arguments, cores)
    return ("plan" if options.dry_run else "run"), options
