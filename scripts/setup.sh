#!/usr/bin/env bash
# Installs what the project needs on a Debian 12 machine (only what is
# missing), then configures and builds it in Release under build/.
# CI=true turns warnings into errors.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(g++ cmake make libgmp-dev libflint-dev libssl-dev zlib1g-dev libgtest-dev jq parallel gnuplot-nox strace slurm-wlm munge
          clang-14 libclang-rt-14-dev)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    export DEBIAN_FRONTEND=noninteractive
    $sudo apt-get update -qq
    $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

werror=OFF
[ "${CI:-}" = "true" ] && werror=ON
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DTALLY_WERROR="$werror" >/dev/null
cmake --build build -j"$(nproc)" >/dev/null
