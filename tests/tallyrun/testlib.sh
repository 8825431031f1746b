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
