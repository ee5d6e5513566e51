#!/usr/bin/env bash
# ./run.sh demo | test | sanitize | fuzz | package: installs the build packages a fresh Debian
# machine lacks (make included, so this works before anything else is there), then runs that
# Makefile target, which installs whatever more it needs from packaging/debian-packages.
set -euo pipefail
cd "$(dirname "$0")"
packaging/install-deps build
exec make "${@:-demo}"
