#!/usr/bin/env bash
# Builds the project and runs the whole test suite.
# ZANDRIX_SANITIZE=1 builds and runs it under AddressSanitizer and
# UndefinedBehaviorSanitizer in a separate build folder.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
if [ "${ZANDRIX_SANITIZE:-0}" = 1 ]; then
  dir=$top/build-sanitize
  "$top/tools/build.sh" "$dir" -DZANDRIX_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
  export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
  export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
else
  dir=$top/build
  "$top/tools/build.sh" "$dir"
fi
cd "$dir"
ctest --output-on-failure -j"$(nproc)" "$@"
