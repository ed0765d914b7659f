#!/usr/bin/env bash
# Whole-process benchmark of zandrix-crypt and its agents with hyperfine.
# Every figure is a ratio of medians taken in the same hyperfine run, against
# a yardstick measured side by side: the xmlsec1 tool built from the same
# xmlsec source, or the floor program (zx_floor: libxml2, libcrypto and the
# GOST engine loaded, nothing done). Absolute times on a shared machine say
# little; ratios from one run do.
#
# Usage: bench/run.sh [--smoke] [build-dir]
#   --smoke   one run of every case and small documents: checks that the
#             benchmark works, measures nothing.
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
smoke=0
if [ "${1:-}" = --smoke ]; then
  smoke=1
  shift
fi
build=$(cd "${1:-$top/build}" && pwd)
bin=$build/bin
zc=$bin/zandrix-crypt
floor=$bin/zx_floor
load=$bin/zx_agent_load
tool=$(sed -n 's/^XMLSEC_TOOL:FILEPATH=//p' "$build/CMakeCache.txt")
keys=$top/tests/data/keys
tmpl=$top/tests/data/xml
for prog in "$zc" "$floor" "$load" "$bin/zandrix-agent" "$bin/zandrix-agentd" "$bin/zandrix-csp" \
  "$tool"; do
  [ -x "$prog" ] || { echo "missing: $prog (build first)" >&2; exit 2; }
done
command -v hyperfine >/dev/null || { echo "hyperfine is not installed" >&2; exit 2; }

if [ "$smoke" = 1 ]; then
  runs=2 warmup=0 big_runs=2 rss_runs=1 big_items=2000 load_count=2
else
  runs=${BENCH_RUNS:-20} warmup=3 big_runs=${BENCH_BIG_RUNS:-5} rss_runs=3 big_items=700000
  load_count=25
fi

work=$(mktemp -d)
agentd_pid=""
cleanup() {
  [ -z "$agentd_pid" ] || kill "$agentd_pid" 2>/dev/null || true
  [ -z "$agentd_pid" ] || wait "$agentd_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

q() { printf '%q' "$1"; }
sigargs="-sigpath=//ds:Signature $(q '-xmlns=ds|http://www.w3.org/2000/09/xmldsig#')"

# ---- documents -------------------------------------------------------------
# A template without KeyInfo, so that both programs take the key they are
# given and nothing else; the payload is padded to about `size` bytes.
make_doc() {  # template items out
  sed '/<KeyInfo>/,/<\/KeyInfo>/d' "$1" |
    awk -v items="$2" '
      /<Signature / {
        for (i = 0; i < items; i++)
          printf "  <Item n=\"%d\">line %d of the payload, some text to sign &amp; keep</Item>\n", i, i
      }
      { print }' > "$3"
}
make_doc "$tmpl/rsa-sha256.tmpl" 2 "$work/rsa.xml"
make_doc "$tmpl/ecdsa-sha256.tmpl" 2 "$work/ec.xml"
make_doc "$tmpl/gost2001.tmpl" 2 "$work/gost.xml"
make_doc "$tmpl/rsa-sha256.tmpl" "$big_items" "$work/big.xml"

rsa_pwd=$(cat "$keys/rsa.pwd")
with_pwd() { { printf '%s' "$1" | base64 -w0; echo; cat "$2"; } > "$3"; }
with_pwd "$rsa_pwd" "$work/rsa.xml" "$work/rsa.in"
with_pwd "" "$work/ec.xml" "$work/ec.in"
with_pwd "$rsa_pwd" "$work/big.xml" "$work/big.in"

pem_sign() {  # key cert input
  echo "$(q "$zc") -provider=pem -key=$(q "$1") -cert=$(q "$2") $sigargs sign < $(q "$3")"
}
pem_verify() {  # cert input
  echo "$(q "$zc") -provider=pem -cert=$(q "$1") $sigargs verify < $(q "$2")"
}
tool_sign() {  # key cert pwd doc
  echo "$(q "$tool") --sign --pwd $(q "$3") --privkey-pem $(q "$1,$2") $(q "$4")"
}
tool_verify() {  # cert doc
  echo "$(q "$tool") --verify --pubkey-cert-pem $(q "$1") $(q "$2")"
}

# Signed copies for the verify cases, made by zandrix-crypt itself.
sh -c "$(pem_sign "$keys/rsa.key" "$keys/rsa.crt" "$work/rsa.in")" > "$work/rsa.signed"
sh -c "$(pem_sign "$keys/ec.key" "$keys/ec.crt" "$work/ec.in")" > "$work/ec.signed"
sh -c "$(pem_sign "$keys/rsa.key" "$keys/rsa.crt" "$work/big.in")" > "$work/big.signed"
for f in rsa ec big; do
  sh -c "$(tool_verify "$keys/$( [ $f = ec ] && echo ec || echo rsa).crt" "$work/$f.signed")" \
    > /dev/null 2>&1 || { echo "the xmlsec1 tool does not accept $f.signed" >&2; exit 1; }
done

# ---- GOST keys in a provider store under a private home ---------------------
export HOME=$work/home
mkdir -p "$HOME"
pin=bench-pin
thumb_nopin=$(echo "" | "$bin/zandrix-csp" genkey --store My --subject "CN=bench no PIN, C=RU")
thumb_pin=$(echo "$pin" | "$bin/zandrix-csp" genkey --store My --subject "CN=bench PIN, C=RU")
# The local agent runs with an empty environment; this wrapper gives it the
# bench home.
agent=$work/agent
printf '#!/bin/sh\nHOME=%s exec %s "$@"\n' "$(q "$HOME")" "$(q "$bin/zandrix-agent")" > "$agent"
chmod +x "$agent"
with_pwd "" "$work/gost.xml" "$work/gost-nopin.in"
with_pwd "$pin" "$work/gost.xml" "$work/gost-pin.in"

"$bin/zandrix-agentd" --listen 127.0.0.1:0 > "$work/agentd.out" 2>&1 &
agentd_pid=$!
for _ in $(seq 300); do
  grep -q '^listening on ' "$work/agentd.out" && break
  sleep 0.1
done
url="http://$(sed -n 's/^listening on //p' "$work/agentd.out")/"
if [ "$url" = "http:///" ]; then
  echo "zandrix-agentd did not start:" >&2
  cat "$work/agentd.out" >&2
  exit 1
fi

gost_sign() {  # cpagent thumbprint input
  echo "$(q "$zc") -provider=cryptopro -cpagent=$(q "$1") -cert=$(q "$2") $sigargs sign < $(q "$3")"
}
gost_verify() {  # cpagent thumbprint input
  echo "$(q "$zc") -provider=cryptopro -cpagent=$(q "$1") -cert=$(q "$2") $sigargs verify < $(q "$3")"
}
sh -c "$(gost_sign builtin "$thumb_nopin" "$work/gost-nopin.in")" > "$work/gost.signed"
# What the agent gets for one GOST sign: a hash of the document and a
# signature of the canonical SignedInfo, both a few hundred bytes.
head -c 600 "$work/gost.xml" | base64 -w0 > "$work/agent-hash.in"
{ echo; head -c 600 "$work/gost.xml" | base64 -w0; } > "$work/agent-sign.in"
# The HTTP agent's first request for each container opens it; the cases
# measure the requests after it.
for input in gost-nopin gost-pin; do
  thumb=$thumb_nopin
  [ $input = gost-pin ] && thumb=$thumb_pin
  sh -c "$(gost_sign "$url" "$thumb" "$work/$input.in")" > /dev/null
done

# ---- measuring -------------------------------------------------------------
declare -A median
# measure GROUP runs name1 cmd1 name2 cmd2 ...: one hyperfine run; medians
# (seconds) land in median[GROUP/name].
measure() {
  local group=$1 n=$2
  shift 2
  local args=() names=()
  while [ $# -gt 0 ]; do
    names+=("$1")
    args+=(-n "$1" "$2")
    shift 2
  done
  echo "== $group" >&2
  hyperfine --style basic --runs "$n" --warmup "$warmup" --export-csv "$work/$group.csv" \
    "${args[@]}" >&2
  local name value
  while IFS=, read -r name _ _ value _; do
    [ "$name" = command ] && continue
    median[$group/$name]=$value
  done < "$work/$group.csv"
}

# Median peak RSS in KiB of `rss_runs` runs of a command.
peak_rss() {
  local i out=()
  for i in $(seq "$rss_runs"); do
    /usr/bin/time -f %M -o "$work/rss" sh -c "$1 > /dev/null 2>&1"
    out+=("$(cat "$work/rss")")
  done
  printf '%s\n' "${out[@]}" | sort -n | sed -n "$(( (rss_runs + 1) / 2 ))p"
}

results=$work/results
: > "$results"
failed=0
# ratio LABEL A B [LIMIT]: prints A/B, and against LIMIT whether it is met.
ratio() {
  local label=$1 a=$2 b=$3 limit=${4:-}
  local r
  r=$(awk -v a="$a" -v b="$b" 'BEGIN { printf "%.2f", a / b }')
  local verdict=""
  if [ -n "$limit" ]; then
    if awk -v r="$r" -v l="$limit" 'BEGIN { exit !(r <= l) }'; then
      verdict="target <= $limit: met"
    else
      verdict="target <= $limit: NOT met"
      failed=1
    fi
  fi
  printf '%-58s %6sx  %s\n' "$label" "$r" "$verdict" | tee -a "$results"
}
ms() { awk -v s="$1" 'BEGIN { printf "%.1f ms", s * 1000 }'; }

measure startup "$runs" \
  floor "$(q "$floor")" \
  version "$(q "$zc") version 2> /dev/null || true" \
  bad-option "$(q "$zc") -no-such-option sign 2> /dev/null || true"

measure small "$runs" \
  floor "$(q "$floor")" \
  rsa-sign "$(pem_sign "$keys/rsa.key" "$keys/rsa.crt" "$work/rsa.in")" \
  rsa-sign-tool "$(tool_sign "$keys/rsa.key" "$keys/rsa.crt" "$rsa_pwd" "$work/rsa.xml")" \
  rsa-verify "$(pem_verify "$keys/rsa.crt" "$work/rsa.signed")" \
  rsa-verify-tool "$(tool_verify "$keys/rsa.crt" "$work/rsa.signed")" \
  ec-sign "$(pem_sign "$keys/ec.key" "$keys/ec.crt" "$work/ec.in")" \
  ec-sign-tool "$(tool_sign "$keys/ec.key" "$keys/ec.crt" "" "$work/ec.xml")" \
  ec-verify "$(pem_verify "$keys/ec.crt" "$work/ec.signed")" \
  ec-verify-tool "$(tool_verify "$keys/ec.crt" "$work/ec.signed")" \
  gost-sign "$(gost_sign builtin "$thumb_nopin" "$work/gost-nopin.in")" \
  gost-verify "$(gost_verify builtin "$thumb_nopin" "$work/gost.signed")"

big_warmup=$(( warmup < 1 ? warmup : 1 ))
warmup=$big_warmup measure big "$big_runs" \
  rsa-sign "$(pem_sign "$keys/rsa.key" "$keys/rsa.crt" "$work/big.in")" \
  rsa-sign-tool "$(tool_sign "$keys/rsa.key" "$keys/rsa.crt" "$rsa_pwd" "$work/big.xml")" \
  rsa-verify "$(pem_verify "$keys/rsa.crt" "$work/big.signed")" \
  rsa-verify-tool "$(tool_verify "$keys/rsa.crt" "$work/big.signed")"
echo "== big: peak RSS" >&2
rss_sign=$(peak_rss "$(pem_sign "$keys/rsa.key" "$keys/rsa.crt" "$work/big.in")")
rss_sign_tool=$(peak_rss "$(tool_sign "$keys/rsa.key" "$keys/rsa.crt" "$rsa_pwd" "$work/big.xml")")
rss_verify=$(peak_rss "$(pem_verify "$keys/rsa.crt" "$work/big.signed")")
rss_verify_tool=$(peak_rss "$(tool_verify "$keys/rsa.crt" "$work/big.signed")")

# Two of the agent targets compare medians that differ by a few
# milliseconds, or a difference of two medians: twice the runs.
measure agents "$((runs * 2))" \
  builtin "$(gost_sign builtin "$thumb_nopin" "$work/gost-nopin.in")" \
  builtin-pin "$(gost_sign builtin "$thumb_pin" "$work/gost-pin.in")" \
  local "$(gost_sign "$agent" "$thumb_nopin" "$work/gost-nopin.in")" \
  local-pin "$(gost_sign "$agent" "$thumb_pin" "$work/gost-pin.in")" \
  http "$(gost_sign "$url" "$thumb_nopin" "$work/gost-nopin.in")" \
  http-pin "$(gost_sign "$url" "$thumb_pin" "$work/gost-pin.in")" \
  agent-hash "$(q "$agent") hash < $(q "$work/agent-hash.in")" \
  agent-sign "$(q "$agent") sign --cert=$(q "$thumb_nopin") --store=My < $(q "$work/agent-sign.in")"

echo "$pin" > "$work/pin"
warmup=$big_warmup measure rate "$big_runs" \
  http-4-clients "$(q "$load") http $(q "$url") 4 $load_count My $(q "$thumb_pin") < $(q "$work/pin")" \
  in-process "$(q "$load") inproc $((4 * load_count)) My $(q "$thumb_pin") < $(q "$work/pin")"

# ---- report ----------------------------------------------------------------
m() { echo "${median[$1]}"; }
echo
echo "Ratios of medians ($(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, $(uname -m))" | tee -a "$results"
ratio "version / floor" "$(m startup/version)" "$(m startup/floor)" 1.15
ratio "argument error / floor" "$(m startup/bad-option)" "$(m startup/floor)" 1.15
for alg in rsa ec; do
  for op in sign verify; do
    ratio "1 KB $alg $op / xmlsec1 tool" "$(m small/$alg-$op)" "$(m small/$alg-$op-tool)" 0.45
    ratio "1 KB $alg $op / floor" "$(m small/$alg-$op)" "$(m small/floor)" 1.3
  done
done
ratio "1 KB GOST builtin sign / floor" "$(m small/gost-sign)" "$(m small/floor)"
ratio "1 KB GOST builtin verify / floor" "$(m small/gost-verify)" "$(m small/floor)"
ratio "50 MB rsa sign / xmlsec1 tool, wall" "$(m big/rsa-sign)" "$(m big/rsa-sign-tool)" 0.9
ratio "50 MB rsa verify / xmlsec1 tool, wall" "$(m big/rsa-verify)" "$(m big/rsa-verify-tool)" 0.9
ratio "50 MB rsa sign / xmlsec1 tool, peak RSS" "$rss_sign" "$rss_sign_tool" 1.0
ratio "50 MB rsa verify / xmlsec1 tool, peak RSS" "$rss_verify" "$rss_verify_tool" 1.0
ratio "GOST sign, HTTP agent, PIN / empty PIN" "$(m agents/http-pin)" "$(m agents/http)" 1.1
added=$(awk -v a="$(m agents/local)" -v b="$(m agents/builtin)" 'BEGIN { print a - b }')
alone=$(awk -v a="$(m agents/agent-hash)" -v b="$(m agents/agent-sign)" 'BEGIN { print a + b }')
ratio "GOST sign, local agent: added over builtin / 2 agent runs" "$added" "$alone" 1.1
ratio "GOST sign, local agent, PIN / empty PIN" "$(m agents/local-pin)" "$(m agents/local)"
ratio "GOST sign, builtin, PIN / empty PIN" "$(m agents/builtin-pin)" "$(m agents/builtin)"
ratio "GOST sign, HTTP agent / builtin" "$(m agents/http)" "$(m agents/builtin)"
ratio "signing rate, HTTP agent 4 clients / in-process" \
  "$(awk -v t="$(m rate/http-4-clients)" 'BEGIN { print 1 / t }')" \
  "$(awk -v t="$(m rate/in-process)" 'BEGIN { print 1 / t }')"
echo "Medians: floor $(ms "$(m startup/floor)"), version $(ms "$(m startup/version)"),\
 1 KB rsa sign $(ms "$(m small/rsa-sign)") (tool $(ms "$(m small/rsa-sign-tool)")),\
 verify $(ms "$(m small/rsa-verify)") (tool $(ms "$(m small/rsa-verify-tool)")),\
 50 MB rsa sign $(ms "$(m big/rsa-sign)") (tool $(ms "$(m big/rsa-sign-tool)")),\
 verify $(ms "$(m big/rsa-verify)") (tool $(ms "$(m big/rsa-verify-tool)")),\
 peak RSS sign ${rss_sign} KiB (tool ${rss_sign_tool}), verify ${rss_verify} KiB\
 (tool ${rss_verify_tool}); GOST sign builtin $(ms "$(m agents/builtin)"),\
 local agent $(ms "$(m agents/local)"), agent hash+sign alone $(ms "$alone"),\
 HTTP $(ms "$(m agents/http)"), HTTP with PIN $(ms "$(m agents/http-pin)")." | tee -a "$results"
[ "$smoke" = 1 ] && exit 0
exit "$failed"
