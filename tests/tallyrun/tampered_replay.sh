#!/usr/bin/env bash
# Stands in for plaintally (arguments: limit start alphabet output): runs
# the real one, then for alphabet $TAMPER_ALPHABET changes its output.
# TAMPER=flip turns a bit of the last magnitude byte (a complete, valid file
# that differs); TAMPER=cut drops the last byte (an incomplete file).
"$REAL_REPLAY" "$@" || exit
[ "$3" = "$TAMPER_ALPHABET" ] || exit 0
size=$(stat -c %s "$4")
case "$TAMPER" in
flip)
    last=$(od -An -tu1 -j $((size - 1)) -N1 "$4" | tr -d ' ')
    flipped=$(((last ^ 2) == 0 ? 3 : last ^ 2))
    printf "\\x$(printf '%02x' "$flipped")" | dd of="$4" bs=1 seek=$((size - 1)) conv=notrunc status=none ;;
cut) truncate -s $((size - 1)) "$4" ;;
esac
