#!/usr/bin/env bash
# The two generators must stay two routes: neither may include a header of
# the other, nor name the other's directory or library in its build. Checks
# the tree at ROOT (default: the project), then shows that the check fails:
# in a scratch copy of the two directories, a stagetally source including a
# plaintally header, and a plaintally CMakeLists linking stagetally's
# library, must each be refused.
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/../.." && pwd)}

# check DIR: 0 when the generators under DIR keep apart, else 1 with the
# offending lines.
check() {
    local dir=$1 found=0 self other
    for self in stagetally plaintally; do
        other=plaintally
        [ "$self" = plaintally ] && other=stagetally
        # Includes of the other's headers: by its directory, by a relative
        # path into it, or by the name of one of its own headers.
        if grep -rnE "#[[:space:]]*include[[:space:]]*[\"<]([^\">]*/)?$other/" "$dir/$self"; then
            found=1
        fi
        while IFS= read -r header; do
            name=$(basename "$header")
            [ -e "$dir/$self/$name" ] && continue # a header of its own of that name
            if grep -rnE "#[[:space:]]*include[[:space:]]*\"$name\"" "$dir/$self"; then
                found=1
            fi
        done < <(find "$dir/$other" -name '*.hpp')
        # The build: the other's directory or library named in one's CMake
        # (comment lines aside).
        if grep -nE "(\\b|_)$other(_lib|/|\\b)" "$dir/$self/CMakeLists.txt" |
            grep -vE '^[0-9]+:[[:space:]]*#'; then
            found=1
        fi
    done
    return $found
}

if ! check "$root"; then
    echo "the generators share code (lines above)" >&2
    exit 1
fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
for fault in include link; do
    rm -rf "${scratch:?}"/*
    cp -r "$root/stagetally" "$root/plaintally" "$scratch/"
    if [ "$fault" = include ]; then
        header=$(cd "$scratch/plaintally" && ls ./*.hpp | head -1)
        printf '#include "plaintally/%s"\n' "${header#./}" >>"$scratch/stagetally/driver.cpp"
    else
        printf 'target_link_libraries(plaintally PRIVATE stagetally_lib)\n' >>"$scratch/plaintally/CMakeLists.txt"
    fi
    if check "$scratch" >/dev/null; then
        echo "the check let a shared $fault through" >&2
        exit 1
    fi
done
echo "stagetally/ and plaintally/ share no code"
