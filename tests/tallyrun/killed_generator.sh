#!/usr/bin/env bash
# Stands in for stagetally in a wrapper build directory (arguments: limit
# start alphabet output). Every alphabet but $KILLED_ALPHABET runs the real
# generator $REAL_GENERATOR unchanged. For $KILLED_ALPHABET the real generator
# is started with a FIFO under the name of its temporary output: it blocks in
# opening it, so it is certainly alive, and certainly has published nothing,
# when it gets SIGKILL. The FIFO is then replaced by the few bytes a writer
# killed early leaves behind, and this process dies of SIGKILL too, as the
# generator the driver started would have, after touching $KILLED_MARKER.
[ "$3" = "$KILLED_ALPHABET" ] || exec "$REAL_GENERATOR" "$@"
temporary="$4.tmp"
rm -f "$temporary"
mkfifo "$temporary"
"$REAL_GENERATOR" "$@" &
child=$!
sleep 0.2
kill -KILL "$child"
wait "$child"
rm -f "$temporary"
printf 'TQ8COUNT' >"$temporary"
touch "$KILLED_MARKER"
kill -KILL $$
