#!/usr/bin/env bash
# tallyrun's own files in a run directory someone else has written into:
# links planted at every name tallyrun writes, directories where it keeps a
# file, a run directory that cannot be written, a full disk (during a
# generator and during the audit), audits that reject a certificate against
# audits that cannot run, and a kept count file that the replay contradicts.
# usage: write_run_test.sh BUILD_DIR
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/testlib.sh"
bin=$(cd "$1" && pwd)
tallyrun="$here/../../scripts/tallyrun"
work=$(mktemp -d)
mounts=()
cleanup() {
    for m in "${mounts[@]}"; do umount "$m" 2>/dev/null; done
    rm -rf "$work"
}
trap cleanup EXIT
[ -z "${KEEP_WORK:-}" ] || trap - EXIT
root=0
[ "$(id -u)" -eq 0 ] && root=1

# ends_with_one_line FILE STATUS WANT_STATUS PHRASE: the run ended with the
# wanted status, its last line is one "tallyrun: " line holding PHRASE, and
# no traceback came before it.
ends_with_one_line() {
    [ "$2" -eq "$3" ] || { echo "  status $2, wanted $3"; tail -n 3 "$1"; return 1; }
    ! grep -q "Traceback" "$1" || { cat "$1"; return 1; }
    local last
    last=$(tail -n 1 "$1")
    [[ "$last" == "tallyrun: "* ]] && contains "$last" "$4" || { echo "  last line: $last"; return 1; }
}

# run_json_says RUN STATUS PHRASE: run.json was rewritten with this run's
# outcome (not the previous run's success).
run_json_says() {
    python3 - "$@" <<'PY'
import json, sys
r = json.load(open(sys.argv[1] + "/run.json"))
assert r["status"] == int(sys.argv[2]) and sys.argv[3] in r["outcome"], (r["status"], r["outcome"])
PY
}

# The clean run every case starts from (a copy of it).
base="$work/base"
"$tallyrun" 40 --run-dir "$base" --bin-dir "$bin" --jobs 2 --make-certificates --plot \
    >/dev/null 2>"$work/base.err"
check "the clean run succeeds" [ $? -eq 0 ]
fresh() { rm -rf "$1"; cp -a "$base" "$1"; }

# --- Links at every name tallyrun writes, and at the programs' temporary
# names. Alphabet 5 is computed again, so every one of them is written.
run="$work/links"
fresh "$run"
outside="$work/outside"
mkdir -p "$outside"
plant_link() { # KIND NAME (relative to the run directory)
    local target="$outside/$(echo "$2" | tr / _)"
    printf 'not tallyrun'"'"'s file: %s\n' "$2" >"$target"
    rm -f "$run/$2"
    if [ "$1" = hard ]; then ln "$target" "$run/$2"; else ln -s "$target" "$run/$2"; fi
}
rm "$run/counts/alphabet_0005.bin"
for name in tallyrun.lock replay/alphabet_0005.ok.tmp run.json.tmp audit.jsonl.tmp \
    logs/generate/alphabet_0005.json logs/jobs.tsv counts/alphabet_0005.bin.tmp \
    certificates/q_0030.json.gz.tmp alphabet_seconds.tsv.tmp timing.png; do
    plant_link sym "$name"
done
for part in "$run"/logs/audit/*.jsonl; do plant_link sym "logs/audit/$(basename "$part").tmp"; done
for name in logs/generate/alphabet_0005.err replay/alphabet_0005.bin.tmp audit_seconds.tsv; do
    plant_link hard "$name"
done
sums() { (cd "$outside" && sha256sum * | sort); }
before=$(sums)
out=$("$tallyrun" 40 --run-dir "$run" --bin-dir "$bin" --jobs 2 --make-certificates --plot 2>"$work/links.err")
rc=$?
check "links planted: the resume succeeds" [ "$rc" -eq 0 ]
[ "$rc" -eq 0 ] || cat "$work/links.err"
check "links planted: alphabet 5 was computed again" contains "$out" "computed 1, reused 16"
check "links planted: nothing outside the run directory changed" [ "$(sums)" = "$before" ]
check "links planted: the files are the run's own again" bash -c '
    for f in tallyrun.lock run.json audit.jsonl logs/jobs.tsv logs/generate/alphabet_0005.json \
        replay/alphabet_0005.ok alphabet_seconds.tsv audit_seconds.tsv timing.png; do
        [ -f "$1/$f" ] && [ ! -L "$1/$f" ] && [ "$(stat -c %h "$1/$f")" -eq 1 ] || { echo "$f"; exit 1; }
    done' _ "$run"
check "links planted: the count files equal the clean run's" diff -r "$base/counts" "$run/counts"
check "links planted: the audit passed" contains "$out" "audit: 20 n passed"

# Hard links at the lock and the job log (the files tallyrun opens in
# place), a FIFO at a job's output and at run.json.tmp (opening one for
# writing would wait for a reader).
rm "$run/counts/alphabet_0005.bin"
plant_link hard tallyrun.lock
plant_link hard logs/jobs.tsv
rm -f "$run/logs/generate/alphabet_0005.json" "$run/run.json.tmp"
mkfifo "$run/logs/generate/alphabet_0005.json" "$run/run.json.tmp"
before=$(sums)
timeout 120 "$tallyrun" 40 --run-dir "$run" --bin-dir "$bin" --jobs 2 >/dev/null 2>"$work/hard.err"
check "hard links and FIFOs: the resume succeeds" [ $? -eq 0 ]
check "hard links and FIFOs: nothing outside the run directory changed" [ "$(sums)" = "$before" ]
check "hard links and FIFOs: the job log is the run's own" [ "$(stat -c %h "$run/logs/jobs.tsv")" -eq 1 ]

# --- A directory where tallyrun keeps a file: one line naming it, status 1,
# and run.json rewritten with that outcome. Counts of alphabet 5 removed
# where the directory is met in the middle of the run.
part=$(cd "$base" && ls logs/audit/*.jsonl | head -n 1)
for case in "replay/alphabet_0005.ok:" "counts/alphabet_0005.bin:" "counts/alphabet_0005.bin.tmp:" \
    "logs/generate/alphabet_0005.json:counts/alphabet_0005.bin" "$part:" "audit.jsonl:"; do
    name=${case%%:*} removed=${case#*:}
    run="$work/dir"
    fresh "$run"
    [ -z "$removed" ] || rm "$run/$removed"
    rm -f "$run/$name"
    mkdir "$run/$name"
    "$tallyrun" 40 --run-dir "$run" --bin-dir "$bin" --make-certificates >/dev/null 2>"$work/dir.err"
    rc=$?
    check "directory at $name: one line naming it, status 1" ends_with_one_line "$work/dir.err" "$rc" 1 \
        "$run/$name is a directory where tallyrun keeps a file; remove it"
    check "directory at $name: run.json has this outcome" run_json_says "$run" 1 "$run/$name is a directory"
    check "directory at $name: it is left alone" [ -d "$run/$name" ]
done

# --- A run directory that cannot be written: a usage error, one line, status 2.
touch "$work/a-file"
"$tallyrun" 40 --run-dir "$work/a-file/run" --bin-dir "$bin" >/dev/null 2>"$work/unwritable.err"
rc=$?
check "run directory under a regular file: status 2, one line" \
    [ "$rc" -eq 2 ] && [ "$(wc -l <"$work/unwritable.err")" -eq 1 ]
check "and the line says why" grep -q "^tallyrun: --run-dir $work/a-file/run cannot be written: Not a directory$" \
    "$work/unwritable.err"
if [ "$root" -eq 1 ]; then
    mkdir -p "$work/ro"
    mount -t tmpfs -o size=8m tallytest "$work/ro" && mounts+=("$work/ro")
    cp -a "$base" "$work/ro/existing"
    mount -o remount,ro "$work/ro"
    for r in "$work/ro/new" "$work/ro/existing"; do
        "$tallyrun" 40 --run-dir "$r" --bin-dir "$bin" >/dev/null 2>"$work/ro.err"
        rc=$?
        check "read-only $(basename "$r") run directory: status 2, one line" \
            [ "$rc" -eq 2 ] && [ "$(wc -l <"$work/ro.err")" -eq 1 ]
        check "and it says the file system is read-only" grep -q "cannot be written: Read-only file system" "$work/ro.err"
    done
    check "the read-only run directory still holds the previous success" \
        grep -q '"outcome": "success"' "$work/ro/existing/run.json"
else
    echo "skipped: read-only run directories and full disks need a tmpfs mounted here, which needs root"
fi

# --- A full disk. A wrapper build directory whose programs are the real ones
# except the one named: that one fills the disk first, runs the real
# program, and frees the disk after it when asked to.
cat >"$work/filling.sh" <<'SH'
#!/usr/bin/env bash
# Fills the file system of $FILL_DIR, runs $REAL "$@", then frees it if $FREE_AFTER is set.
dd if=/dev/zero of="$FILL_DIR/filler" bs=64k status=none 2>/dev/null
"$REAL" "$@"
status=$?
[ -z "${FREE_AFTER:-}" ] || rm -f "$FILL_DIR/filler"
exit $status
SH
chmod +x "$work/filling.sh"
if [ "$root" -eq 1 ]; then
    mkdir -p "$work/small"
    mount -t tmpfs -o size=2m tallytest "$work/small" && mounts+=("$work/small")

    # Full during the audit, free again after it: the audit could not run
    # (status 1, never "audit failed"), and run.json says so.
    run="$work/small/audit"
    cp -a "$base" "$run"
    wrapper_bin "$work/fill-audit-bin" certaudit "$work/filling.sh"
    FILL_DIR="$work/small" REAL="$bin/certaudit/certaudit" FREE_AFTER=1 \
        "$tallyrun" 40 --run-dir "$run" --bin-dir "$work/fill-audit-bin" --make-certificates --jobs 1 \
        >/dev/null 2>"$work/full-audit.err"
    rc=$?
    check "disk full during the audit: status 1, one line" ends_with_one_line "$work/full-audit.err" "$rc" 1 "n = "
    # certaudit ends with status 1 when it cannot write its lines; its own
    # message ("report write failure") goes to a log on the same full disk
    # and is lost, so tallyrun can only say that the audit could not run.
    # (A certaudit that ignored the failure would end with status 0 and
    # missing lines: "its output was cut short".) The status above is 1,
    # not 4: nothing was rejected.
    check "disk full during the audit: called a certaudit that could not write its lines" \
        bash -c "tail -n 1 '$work/full-audit.err' | grep -q 'the audit could not run: certaudit exited with status 1\|its output was cut short\|report write failure'"
    check "disk full during the audit: run.json rewritten with the failure" run_json_says "$run" 1 "n = "
    rm -f "$work/small/filler"

    # Full during a generator and after it: status 1, one line, and no
    # run.json that still claims the previous success.
    run="$work/small/generate"
    cp -a "$base" "$run"
    rm "$run/counts/alphabet_0005.bin"
    wrapper_bin "$work/fill-generate-bin" stagetally "$work/filling.sh"
    FILL_DIR="$work/small" REAL="$bin/stagetally/stagetally" \
        "$tallyrun" 40 --run-dir "$run" --bin-dir "$work/fill-generate-bin" >/dev/null 2>"$work/full.err"
    rc=$?
    check "disk full: status 1, one line" ends_with_one_line "$work/full.err" "$rc" 1 ""
    check "disk full: the line says run.json could not be rewritten" \
        bash -c "tail -n 1 '$work/full.err' | grep -q 'run.json could not be rewritten'"
    check "disk full: no run.json claims success" bash -c "! grep -qs success '$run/run.json'"
    rm -f "$work/small/filler"
    "$tallyrun" 40 --run-dir "$run" --bin-dir "$bin" >/dev/null 2>&1
    check "disk freed: the rerun succeeds" [ $? -eq 0 ]
    umount "$work/small" && mounts=("${mounts[@]/$work\/small/}")
fi

# --- An audit that rejects a certificate (status 4) against one that could
# not run (status 1), with certaudit's message. The certificates are the
# clean run's, changed per case; certaudit is the real one or a stand-in.
cat >"$work/fake_certaudit.sh" <<'SH'
#!/usr/bin/env bash
# certaudit's stand-in: fails as $FAKE says.
case "$FAKE" in
report) echo "ERROR: report write failure" >&2; exit 1 ;;
memory) echo "ERROR: std::bad_alloc" >&2; exit 1 ;;
killed) kill -KILL $$ ;;
esac
SH
chmod +x "$work/fake_certaudit.sh"
wrapper_bin "$work/fake-audit-bin" certaudit "$work/fake_certaudit.sh"
recompress() { gzip -c >"$1"; }
# case: certaudit (real|fake) : change to the certificates : status : phrase
while IFS='|' read -r which change status phrase; do
    run="$work/audit"
    fresh "$run"
    certs="$work/certs"
    rm -rf "$certs"
    cp -r "$base/certificates" "$certs"
    case "$change" in
    coefficient) # the row's third coefficient one larger: a different certificate
        zcat "$base/certificates/q_0030.json.gz" |
            python3 -c 'import json,sys; r=json.load(sys.stdin); r[2]+=1; print(json.dumps(r))' |
            recompress "$certs/q_0030.json.gz" ;;
    cut) echo "[30, 4205229176, 59328875784" | recompress "$certs/q_0030.json.gz" ;;
    missing) rm "$certs/q_0030.json.gz" ;;
    esac
    bindir=$bin
    [ "$which" = real ] || bindir="$work/fake-audit-bin"
    FAKE=$which "$tallyrun" 40 --run-dir "$run" --bin-dir "$bindir" --certificates "$certs" \
        >/dev/null 2>"$work/audit.err"
    rc=$?
    check "audit ($which, $change): status $status with '$phrase'" \
        ends_with_one_line "$work/audit.err" "$rc" "$status" "$phrase"
    check "audit ($which, $change): run.json has the same outcome" run_json_says "$run" "$status" "$phrase"
done <<'CASES'
real|coefficient|4|literal Euler/Q coefficient mismatch at n=30
real|cut|4|ERROR: Q truncated array
real|missing|1|the audit could not run: certaudit exited with status 1: ERROR: cannot open Q coefficient file
report|none|1|the audit could not run: certaudit exited with status 1: ERROR: report write failure
memory|none|1|the audit could not run: certaudit exited with status 1: ERROR: std::bad_alloc
killed|none|1|the audit could not run: certaudit killed by signal 9
CASES

# --- A kept count file whose damage stays canonical: the replay check
# contradicts it on every rerun, and the message says where it came from and
# what to do; doing that completes the run.
run="$work/kept"
fresh "$run"
f="$run/counts/alphabet_0009.bin"
size=$(stat -c %s "$f")
last=$(od -An -tu1 -j $((size - 1)) -N1 "$f" | tr -d ' ')
printf "\\x$(printf '%02x' $(((last ^ 2) == 0 ? 3 : last ^ 2)))" | dd of="$f" bs=1 seek=$((size - 1)) conv=notrunc status=none
rm "$run/replay/alphabet_0009.ok"
for attempt in 1 2; do
    "$tallyrun" 40 --run-dir "$run" --bin-dir "$bin" >/dev/null 2>"$work/kept.err"
    rc=$?
    check "kept damaged file, run $attempt: a replay mismatch, status 3" \
        ends_with_one_line "$work/kept.err" "$rc" 3 "replay mismatch: alphabet 9"
    check "kept damaged file, run $attempt: it says the file was kept from an earlier run" \
        bash -c "tail -n 1 '$work/kept.err' | grep -qF '$f was kept from an earlier run'"
    check "kept damaged file, run $attempt: it says to delete it" \
        bash -c "tail -n 1 '$work/kept.err' | grep -q 'delete it to compute it again'"
done
rm "$f"
"$tallyrun" 40 --run-dir "$run" --bin-dir "$bin" >/dev/null 2>&1
check "kept damaged file deleted: the rerun succeeds" [ $? -eq 0 ]
check "and the file equals the clean run's" cmp -s "$f" "$base/counts/alphabet_0009.bin"

# A generator's own mismatch in this run is not called a kept file.
run="$work/fresh-mismatch"
fresh "$run"
rm "$run/counts/alphabet_0005.bin"
wrapper_bin "$work/tamper-bin" plaintally "$here/tampered_replay.sh"
REAL_REPLAY="$bin/plaintally/plaintally" TAMPER_ALPHABET=5 TAMPER=flip \
    "$tallyrun" 40 --run-dir "$run" --bin-dir "$work/tamper-bin" >/dev/null 2>"$work/fresh.err"
rc=$?
check "a mismatch of a file computed now: status 3" ends_with_one_line "$work/fresh.err" "$rc" 3 "replay mismatch: alphabet 5"
check "and it does not say the file was kept" bash -c "! grep -q 'kept from an earlier run' '$work/fresh.err'"

finish
