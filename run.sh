#!/usr/bin/env bash
# ./run.sh demo | test | sanitize | fuzz | package: installs what a fresh Debian machine lacks
# (make included, so this works before anything else is there), then runs that Makefile target.
set -euo pipefail
cd "$(dirname "$0")"

packages=(make cmake g++ libgtest-dev libisal-dev zlib1g-dev)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    sudo=()
    [ "$(id -u)" = 0 ] || sudo=(sudo)
    echo "installing: ${missing[*]}"
    "${sudo[@]}" apt-get update -q
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}"
fi
exec make "${@:-demo}"
