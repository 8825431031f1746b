#!/usr/bin/env bash
# Installs what the project needs on a Debian 12 machine (only what is
# missing) and builds it in Release under build/.
#
#   scripts/setup.sh           what the default job and tallyrun need
#   scripts/setup.sh --tests   also what only the tests need: GoogleTest,
#                              Slurm and munge (the one-node cluster test),
#                              clang 14 with its sanitizer and libFuzzer
#                              runtime (fuzz/), GNU time (peak memory in bench/), jq
#
# Packages are installed with apt-get, as root directly or otherwise through
# sudo. The tests are built whenever GoogleTest is installed. CI=true turns
# warnings into errors. One line per phase on standard error.
set -euo pipefail
cd "$(dirname "$0")/.."

say() { echo "setup: $*" >&2; }

tests=0
case "${1:-}" in
"") ;;
--tests) tests=1 ;;
*) say "usage: scripts/setup.sh [--tests]"; exit 2 ;;
esac

packages=(g++ cmake make libgmp-dev libflint-dev libssl-dev zlib1g-dev libisal-dev python3 gnuplot-nox git)
[ "$tests" -eq 0 ] || packages+=(libgtest-dev slurm-wlm munge clang-14 libclang-rt-14-dev
                                 time jq procps iproute2)

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }

say "checking ${#packages[@]} packages$([ "$tests" -eq 1 ] && echo " (with what the tests need)")"
missing=()
for p in "${packages[@]}"; do installed "$p" || missing+=("$p"); done
if ((${#missing[@]})); then
    via=""
    if [ "$(id -u)" -eq 0 ]; then
        as_root=(env)
    elif command -v sudo >/dev/null; then
        as_root=(sudo)
        via=" (through sudo)"
    else
        say "missing: ${missing[*]}; installing them needs root, and this is neither root nor has sudo:"
        say "run this script as root, or have them installed with apt-get install ${missing[*]}"
        exit 1
    fi
    say "installing ${missing[*]}$via"
    if ! "${as_root[@]}" apt-get update -qq ||
        ! "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
            "${missing[@]}" >/dev/null; then
        say "apt-get could not install ${missing[*]}"
        exit 1
    fi
else
    say "every package is installed"
fi

werror=OFF
[ "${CI:-}" = "true" ] && werror=ON
with_tests=OFF
installed libgtest-dev && with_tests=ON
say "configuring build/ (Release, tests $with_tests, warnings as errors $werror)"
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DTALLY_WERROR="$werror" -DTALLY_TESTS="$with_tests" >/dev/null
jobs=$(nproc)
# A build from scratch takes about 9 minutes on 2 cores with the tests (most
# of it the tests' executables), a few minutes without; a rebuild only
# compiles what changed. The build tool's own percentage is shown every 10
# points; its whole output is kept in build/setup-build.log.
say "building with $jobs processes (from scratch: about 9 minutes on 2 cores with the tests)"
build_log=build/setup-build.log
started=$SECONDS
if ! cmake --build build -j"$jobs" 2>&1 | tee "$build_log" |
    awk -v start="$started" '
        match($0, /^\[ *[0-9]+%\]/) {
            pct = substr($0, RSTART + 1, RLENGTH - 3) + 0
            if (pct >= shown + 10 || (pct == 100 && shown < 100)) {
                shown = pct - pct % 10
                if (pct == 100) shown = 100
                printf "setup: built %d%%\n", shown > "/dev/stderr"
                fflush("/dev/stderr")
            }
        }'; then
    say "the build failed; its last lines (all of them in $build_log):"
    tail -n 30 "$build_log" >&2
    exit 1
fi
say "built in $((SECONDS - started)) s"
say "done: the programs are in build/, run scripts/tallyrun --help"
