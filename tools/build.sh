#!/usr/bin/env bash
# Installs what is missing, then configures and builds the project.
# Usage: tools/build.sh [build-dir] [extra cmake arguments...]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-$top/build}
shift || true
prefix=$("$top/tools/setup-deps.sh")
cmake -S "$top" -B "$dir" -DXMLSEC_PREFIX="$prefix" "$@" >/dev/null
cmake --build "$dir" -j"$(nproc)" >/dev/null
