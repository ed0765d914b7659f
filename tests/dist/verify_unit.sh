#!/usr/bin/env bash
# systemd-analyze verify on an installed unit, which must pass without a
# single complaint (systemd only warns about unknown keys and values).
# The unit names its program by its final path; the check runs on a copy that
# names the program inside the scratch root instead, so that systemd can see
# it is there. Usage: verify_unit.sh ROOT UNIT-FILE
set -euo pipefail
root=$1 unit=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
copy=$work/$(basename "$unit")
sed -E "s|^(Exec[A-Za-z]*=[-@:+!]*)/|\\1$root/|" "$unit" > "$copy"
if ! systemd-analyze verify --man=no "$copy" > "$work/out" 2>&1 || [ -s "$work/out" ]; then
  echo "systemd-analyze verify $unit:" >&2
  cat "$work/out" >&2
  exit 1
fi
