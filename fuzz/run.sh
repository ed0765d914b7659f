#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan + UBSan) in build-fuzz/ and
# runs each of them for a fixed time on a corpus seeded from the test data
# and the examples. A crash, leak, sanitizer report or per-input timeout
# fails the run; the input is left in build-fuzz/artifacts/.
#
# Usage: fuzz/run.sh [seconds-per-target] [target...]
#   seconds-per-target  default 60
#   target              default: all of them (see TARGETS below)
# ZANDRIX_FUZZ_PARALLEL=1 runs the targets at the same time instead of one
# after another. The corpus grows across runs in build-fuzz/corpus/<target>.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
shift || true
TARGETS="verify_fuzz sign_fuzz sign_verify_fuzz codec_fuzz agent_answer_fuzz"
targets=${*:-$TARGETS}
dir=$top/build-fuzz
bin=$dir/bin

prefix=$("$top/tools/setup-deps.sh")
CC=clang CXX=clang++ cmake -S "$top" -B "$dir" -DXMLSEC_PREFIX="$prefix" -DZANDRIX_FUZZ=ON \
  -DZANDRIX_BUILD_TESTS=OFF >/dev/null
# shellcheck disable=SC2086
cmake --build "$dir" -j"$(nproc)" --target zandrix-crypt $targets >/dev/null

# ---- seed corpus ----
seeds=$dir/seeds
rm -rf "$seeds"
mkdir -p "$seeds/xml" "$seeds/signed" "$seeds/answers" "$seeds/codec"
cp "$top"/tests/data/xml/*.tmpl "$top"/examples/*.xml "$seeds/xml/"
keys=$top/tests/data/keys
# Signed documents for the verify target, made with the key pairs the
# harness verifies with (chosen by the template's SignatureMethod).
for t in "$seeds"/xml/*; do
  case $(grep -o 'xmldsig-more#[a-z0-9-]*' "$t" | head -1) in
    *ecdsa-*) key=ec pwd="" ;;
    *gostr3410*) key=gost pwd=$(cat "$keys/gost.pwd") ;;
    *) key=rsa-other pwd="" ;;
  esac
  { printf '%s' "$pwd" | base64; cat "$t"; } |
    "$bin/zandrix-crypt" -provider=pem -key="$keys/$key.key" -cert="$keys/$key.crt" \
      '-sigpath=//ds:Signature' '-xmlns=ds|http://www.w3.org/2000/09/xmldsig#' sign \
      > "$seeds/signed/$(basename "$t").signed" 2>/dev/null ||
    rm -f "$seeds/signed/$(basename "$t").signed"
done
# Agent answers: template number, then NUL-separated answers ('0' = success).
digest=$(printf '%064d' 0 | tr 0 A)
signature=$(printf '%0128d' 0 | tr 0 B)
for n in 0 1 2; do
  printf "\\x0$n"'0%s\x000%s\x000%s\x000%s\x000' "$digest" "$digest" "$digest" "$signature" \
    > "$seeds/answers/ok-$n"
  printf "\\x0$n"'0%s\n\x000%s\r\n\x00Xagent failed\x00' "$digest" "$signature" \
    > "$seeds/answers/odd-$n"
done
printf 'cmd=sign&cert=CN%%3Dx&store=My&pwd=%%00&in=a+b' > "$seeds/codec/form"
printf 'QUJD\nRA==' > "$seeds/codec/base64"
printf '0aFFzz1' > "$seeds/codec/hex"

seeds_for() {
  case $1 in
    verify_fuzz) echo "$seeds/signed $seeds/xml" ;;
    sign_fuzz | sign_verify_fuzz) echo "$seeds/xml" ;;
    agent_answer_fuzz) echo "$seeds/answers" ;;
    codec_fuzz) echo "$seeds/codec" ;;
  esac
}

run_one() {
  local target=$1 corpus=$dir/corpus/$1 options=()
  mkdir -p "$corpus" "$dir/artifacts"
  case $target in
    verify_fuzz | sign_fuzz | sign_verify_fuzz) options+=(-dict="$top/fuzz/xml.dict") ;;
  esac
  # shellcheck disable=SC2046
  ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1} \
    LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$top/fuzz/lsan.supp} \
    "$bin/$target" -max_total_time="$seconds" -timeout=120 -max_len=16384 \
    -print_final_stats=1 -artifact_prefix="$dir/artifacts/$target-" "${options[@]}" \
    "$corpus" $(seeds_for "$target") > "$dir/$target.log" 2>&1
}

failed=""
if [ "${ZANDRIX_FUZZ_PARALLEL:-0}" = 1 ]; then
  declare -A pids
  for t in $targets; do
    run_one "$t" &
    pids[$t]=$!
  done
  for t in $targets; do wait "${pids[$t]}" || failed="$failed $t"; done
else
  for t in $targets; do run_one "$t" || failed="$failed $t"; done
fi

for t in $targets; do
  echo "== $t: $(grep -E '^#[0-9]+.*(DONE|pulse|NEW|REDUCE)' "$dir/$t.log" | tail -1)"
done
if [ -n "$failed" ]; then
  for t in $failed; do
    echo "== $t FAILED, log $dir/$t.log:" >&2
    grep -E -A30 '^==[0-9]+==|ERROR|runtime error|deadly signal|Test unit written' "$dir/$t.log" |
      head -60 >&2
  done
  exit 1
fi
