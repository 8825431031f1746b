#!/usr/bin/env bash
# Assertions for the shell tests of tallyrun. Each check prints one line;
# finish prints "N passed, M failed" and sets the exit status.
passed=0
failed=0

check() { # DESCRIPTION COMMAND...
    local what=$1
    shift
    if "$@"; then
        passed=$((passed + 1))
        echo "ok: $what"
    else
        failed=$((failed + 1))
        echo "FAILED: $what"
    fi
}

finish() {
    echo "$passed passed, $failed failed"
    [ "$failed" -eq 0 ]
}

contains() { grep -qF -- "$2" <<<"$1"; }

# stat_signature FILE: inode and modification time in nanoseconds.
stat_signature() { stat -c '%i %.9Y' "$1"; }

# wrapper_bin DIR PROGRAM WRAPPER: a build directory whose programs are
# those of $bin except PROGRAM, which is WRAPPER (a stand-in that may run
# the real one). The loop variable is its own: a caller's $program is left
# alone.
wrapper_bin() {
    local each
    mkdir -p "$1"
    for each in stagetally plaintally certmake certaudit; do
        if [ "$each" = "$2" ]; then
            mkdir -p "$1/$each"
            ln -s "$3" "$1/$each/$each"
        else
            ln -s "$bin/$each" "$1/$each"
        fi
    done
}
