#!/usr/bin/env bash
# Stands in for stagetally in a wrapper build directory (arguments: limit
# start alphabet output). Every alphabet but $SLOW_ALPHABET runs the real
# generator $REAL_GENERATOR. For $SLOW_ALPHABET it touches $SLOW_MARKER and
# waits, in a child process of its own, until $RELEASE exists, then runs the
# real generator: a job that is certainly running when the test acts.
[ "$3" = "$SLOW_ALPHABET" ] || exec "$REAL_GENERATOR" "$@"
touch "$SLOW_MARKER"
bash -c 'while [ ! -e "$1" ]; do sleep 0.1; done' wait-for-release "$RELEASE"
exec "$REAL_GENERATOR" "$@"
