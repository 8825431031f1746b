#!/usr/bin/env bash
# Stands in for one program in a wrapper build directory. Its invocations
# are counted in $COUNTER (the run uses --jobs 1, so they come one at a
# time); invocation $FIRE_AT sends $SIGNAL to tallyrun (the parent) and
# waits to be stopped, as a job does that is running when the signal
# arrives. Every other invocation runs the real program $REAL.
count=$(($(cat "$COUNTER" 2>/dev/null || echo 0) + 1))
echo "$count" >"$COUNTER"
[ "$count" -eq "$FIRE_AT" ] || exec "$REAL" "$@"
kill -"$SIGNAL" "$PPID"
exec sleep 60
