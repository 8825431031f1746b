#!/usr/bin/env bash
# The built-in default job: every alphabet for n = 21 .. 60 with both
# generators, certificates written by certmake and audited, and a timing plot.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/tallyrun 60 --make-certificates --plot --run-dir runs/default
