#!/usr/bin/env bash
# What tallyrun reads back, end to end: a FIFO and a link to /dev/zero in
# place of count files (plan, run, show), self-made certificates cut or
# unrecorded (remade on resume), and two runs sharing one certificates
# directory.
# usage: read_run_test.sh BUILD_DIR
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/testlib.sh"
bin=$(cd "$1" && pwd)
tallyrun="$here/../../scripts/tallyrun"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
[ -z "${KEEP_WORK:-}" ] || trap - EXIT

# one_line FILE STATUS WANT PHRASE: wanted status, the last line one
# "tallyrun: " line holding PHRASE, no traceback.
one_line() {
    [ "$2" -eq "$3" ] || { echo "  status $2, wanted $3"; tail -n 3 "$1"; return 1; }
    ! grep -q "Traceback" "$1" || { cat "$1"; return 1; }
    local last
    last=$(tail -n 1 "$1")
    [[ "$last" == "tallyrun: "* ]] && contains "$last" "$4" || { echo "  last line: $last"; return 1; }
}
same_files() { # DIR_A DIR_B: the same names, byte for byte
    diff -r "$1" "$2" >/dev/null || { diff -rq "$1" "$2" | head -5; return 1; }
}

base="$work/base"
"$tallyrun" 40 --run-dir "$base" --bin-dir "$bin" --jobs 2 --make-certificates >/dev/null 2>"$work/base.err"
check "the clean run succeeds" [ $? -eq 0 ]
check "it recorded a digest of every certificate it made" \
    bash -c "cd '$base/certificates' && for f in q_*.json.gz; do
                 [ \"\$(cat ../certified/\${f%.json.gz}.sha256)\" = \"\$(sha256sum <\$f | cut -d' ' -f1)\" ] || exit 1
             done && [ \$(ls | grep -c '^q_') -eq 20 ]"
fresh() { rm -rf "$1"; cp -a "$base" "$1"; }

# --- A FIFO and a link to /dev/zero where count files are kept. Each
# command has a minute before timeout ends it (status 124).
run="$work/fifo"
fresh "$run"
rm "$run/counts/alphabet_0003.bin" "$run/counts/alphabet_0004.bin"
mkfifo "$run/counts/alphabet_0003.bin"
ln -s /dev/zero "$run/counts/alphabet_0004.bin"
out=$(timeout 60 "$tallyrun" plan 40 --run-dir "$run" --bin-dir "$bin" 2>"$work/fifo-plan.err")
rc=$?
check "FIFO and /dev/zero: plan ends at once, status 0" [ "$rc" -eq 0 ]
check "and names both" bash -c "grep -q 'alphabet 3 computed again: not a regular file (a FIFO)' <<<'$out' &&
                                grep -q 'alphabet 4 computed again: not a regular file (a character device)' <<<'$out'"
timeout 60 "$tallyrun" show "$run" --alphabet 3 >/dev/null 2>"$work/fifo-show.err"
check "show refuses the FIFO with its name, one line" one_line "$work/fifo-show.err" $? 1 \
    "counts/alphabet_0003.bin): not a regular file (a FIFO)"
timeout 120 "$tallyrun" 40 --run-dir "$run" --bin-dir "$bin" --jobs 2 --make-certificates \
    >/dev/null 2>"$work/fifo-run.err"
check "the run ends, status 0" [ $? -eq 0 ]
check "the two are removed and computed again, as regular files" \
    bash -c "[ -f '$run/counts/alphabet_0003.bin' ] && [ ! -L '$run/counts/alphabet_0004.bin' ] &&
             grep -q 'alphabet 3: not a regular file (a FIFO); computing it again' '$work/fifo-run.err'"
check "every count file and certificate as in the clean run" \
    bash -c "diff -r '$base/counts' '$run/counts' && diff -r '$base/certificates' '$run/certificates'"

# --- Self-made certificates damaged after a finished run.
run="$work/cut"
fresh "$run"
truncate -s 100 "$run/certificates/q_0030.json.gz"
head -c 10 "$base/certificates/q_0035.json.gz" >"$run/certificates/q_0035.json.gz"
rm "$run/certified/q_0038.sha256"                      # made, but not recorded
cp "$base/certificates/q_0022.json.gz" "$run/certificates/q_0023.json.gz"  # another n's bytes
out=$("$tallyrun" plan 40 --run-dir "$run" --bin-dir "$bin" --jobs 2 --make-certificates)
check "cut, unrecorded, replaced certificates: the plan remakes some ranges" \
    contains "$out" "certificates: "
"$tallyrun" 40 --run-dir "$run" --bin-dir "$bin" --jobs 2 --make-certificates >/dev/null 2>"$work/cut.err"
rc=$?
check "the resume succeeds" [ "$rc" -eq 0 ]
[ "$rc" -eq 0 ] || tail -n 3 "$work/cut.err"
check "every certificate byte-identical to the clean run's" same_files "$base/certificates" "$run/certificates"
check "and recorded again" same_files "$base/certified" "$run/certified"
"$tallyrun" 40 --run-dir "$run" --bin-dir "$bin" --jobs 2 --make-certificates >/dev/null 2>&1
check "a second resume succeeds too" [ $? -eq 0 ]

# --- Two runs sharing one certificates directory: B's is a link to A's,
# and B computes alphabet 5 again, so that for B every certificate from
# n = 21 on is stale. B has no record of A's certificates: it deletes none
# of them (it remakes them, byte-identical here, renaming over each).
a="$work/shareA" b="$work/shareB"
share() {
    fresh "$a"
    fresh "$b"
    rm -rf "$b/certificates" "$b/certified"
    ln -s "$a/certificates" "$b/certificates"
    rm "$b/counts/alphabet_0005.bin"
}
# watch DIR LOG: the number of certificates in DIR every 20 ms until stop-watch exists.
watch() {
    rm -f "$work/stop-watch"
    ( end=$((SECONDS + 120)); while [ $SECONDS -lt $end ] && [ ! -e "$work/stop-watch" ]; do
          ls "$1" | grep -c '^q_.*\.json\.gz$'; sleep 0.02; done >"$2" ) &
    watcher=$!
}
stop_watch() { touch "$work/stop-watch"; wait "$watcher"; }
share
watch "$a/certificates" "$work/watch1"
"$tallyrun" 40 --run-dir "$b" --bin-dir "$bin" --jobs 1 --make-certificates >/dev/null 2>"$work/shareB.err"
rb=$?
stop_watch
check "B after A on A's certificates directory succeeds" [ "$rb" -eq 0 ]
check "no certificate of A vanished meanwhile" bash -c "[ -s '$work/watch1' ] && ! grep -qv '^20$' '$work/watch1'"
check "A's certificates are byte-identical to the clean run's" same_files "$base/certificates" "$a/certificates"
"$tallyrun" 40 --run-dir "$a" --bin-dir "$bin" --jobs 2 --make-certificates >/dev/null 2>"$work/shareA2.err"
check "A's rerun afterwards succeeds" [ $? -eq 0 ]

# Started together: one is refused (status 5, one line) or they take turns.
share
watch "$a/certificates" "$work/watch2"
"$tallyrun" 40 --run-dir "$a" --bin-dir "$bin" --jobs 1 --make-certificates --block-size 5 \
    >/dev/null 2>"$work/shareA.err" &
pa=$!
"$tallyrun" 40 --run-dir "$b" --bin-dir "$bin" --jobs 1 --make-certificates >/dev/null 2>"$work/shareB.err" &
pb=$!
wait "$pa"; ra=$?
wait "$pb"; rb=$?
stop_watch
check "two makers at once: each succeeds or is refused with status 5 (A $ra, B $rb)" \
    bash -c "[ $ra -eq 0 -o $ra -eq 5 ] && [ $rb -eq 0 -o $rb -eq 5 ] && [ $ra -eq 0 -o $rb -eq 0 ]"
for side in A B; do
    r=$([ $side = A ] && echo $ra || echo $rb)
    if [ "$r" -eq 5 ]; then
        check "the refused run ($side) says so in one line" one_line "$work/share$side.err" "$r" 5 \
            "is in use by another tallyrun"
    fi
done
check "no certificate of A vanished while they ran" bash -c "! grep -qv '^20$' '$work/watch2'"
"$tallyrun" 40 --run-dir "$b" --bin-dir "$bin" --jobs 2 --make-certificates >/dev/null 2>"$work/shareB2.err"
check "B's rerun afterwards succeeds" [ $? -eq 0 ]

# An auditor (--certificates) against a maker on the same directory.
fresh "$a"
rm "$a/counts/alphabet_0007.bin"
"$tallyrun" 40 --run-dir "$a" --bin-dir "$bin" --jobs 1 --make-certificates >/dev/null 2>"$work/maker.err" &
pa=$!
sleep 0.3
c="$work/auditor"
rm -rf "$c"
cp -a "$base" "$c"
rm -rf "$c/certificates"
"$tallyrun" 40 --run-dir "$c" --bin-dir "$bin" --jobs 1 --certificates "$a/certificates" \
    >/dev/null 2>"$work/auditor.err"
rc=$?
wait "$pa"
check "the maker succeeds" [ $? -eq 0 ]
if [ "$rc" -eq 5 ]; then
    check "an auditor while a maker runs is refused in one line" one_line "$work/auditor.err" "$rc" 5 \
        "certificates directory $a/certificates is in use by another tallyrun"
else
    check "an auditor that ran after the maker succeeds" [ "$rc" -eq 0 ]
fi
# Two auditors share the lock.
"$tallyrun" 40 --run-dir "$c" --bin-dir "$bin" --jobs 1 --certificates "$a/certificates" \
    >/dev/null 2>&1 &
p1=$!
"$tallyrun" 40 --run-dir "$base" --bin-dir "$bin" --jobs 1 --certificates "$a/certificates" \
    >/dev/null 2>"$work/auditor2.err"
r2=$?
wait "$p1"
check "two auditors of one directory both succeed" bash -c "[ $? -eq 0 ] && [ $r2 -eq 0 ]"
# The lock held by another process (flock(1)), whatever the timing: an
# exclusive holder refuses an auditor; a shared holder (an auditor) refuses
# a maker and admits another auditor.
lockfile="$a/certificates/tallyrun-certificates.lock"
hold() { # MODE: holds the lock in the background until hold-end exists
    rm -f "$work/hold-end" "$work/held"
    flock "$1" "$lockfile" bash -c "touch '$work/held'; while [ ! -e '$work/hold-end' ]; do sleep 0.05; done" &
    holder=$!
    while [ ! -e "$work/held" ]; do sleep 0.05; done
}
release() { touch "$work/hold-end"; wait "$holder"; }
hold -x
"$tallyrun" 40 --run-dir "$c" --bin-dir "$bin" --jobs 1 --certificates "$a/certificates" \
    >/dev/null 2>"$work/held-x.err"
check "an auditor while the directory is locked for making: status 5, one line" \
    one_line "$work/held-x.err" $? 5 "certificates directory $a/certificates is in use by another tallyrun"
release
hold -s
rm -rf "$b"
fresh "$b"
rm -rf "$b/certificates" "$b/certified"
ln -s "$a/certificates" "$b/certificates"
before=$(cd "$a/certificates" && sha256sum q_* | sha256sum)
rm "$b/counts/alphabet_0005.bin"
"$tallyrun" 40 --run-dir "$b" --bin-dir "$bin" --jobs 1 --make-certificates >/dev/null 2>"$work/held-s.err"
check "a maker through a link while an auditor holds the directory: status 5, one line" \
    one_line "$work/held-s.err" $? 5 "certificates directory $b/certificates is in use by another tallyrun"
check "and it changed no certificate" [ "$(cd "$a/certificates" && sha256sum q_* | sha256sum)" = "$before" ]
"$tallyrun" 40 --run-dir "$c" --bin-dir "$bin" --jobs 1 --certificates "$a/certificates" \
    >/dev/null 2>"$work/held-s2.err"
check "an auditor beside another auditor succeeds" [ $? -eq 0 ]
release
check "the lock lives in the resolved directory" [ -f "$a/certificates/tallyrun-certificates.lock" ]

finish
