#!/usr/bin/env bash
# A large upload through dorvak-host over loopback: curl posts one file of SIZE_MIB
# (default 256) to a page that reads it with ReadDatas and saves it with SaveAs, RUNS
# times (default 5) per host; prints each host's median MB/s. Give several host builds
# (a DIR holding host/dorvak-host, platform/dorvak-regsvr and upload/libDorvakUpLoad.so)
# to compare them in one run; the default is this checkout's build/. VARIANTS, host
# arguments separated by ";", runs each build once with each (default: one run as it is),
# so that settings compare side by side too. The host's peak anonymous memory (RssAnon,
# sampled from /proc during each upload) is printed with the rate.
#   bench/host_upload.sh [BUILD_DIR ...]
#   SIZE_MIB=1024 VARIANTS="--spool-threshold 1099511627776;" bench/host_upload.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
size_mib=${SIZE_MIB:-256}
runs=${RUNS:-5}
builds=("$@")
((${#builds[@]})) || builds=("$root/build")

scratch=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$scratch"' EXIT
head -c $((size_mib << 20)) /dev/urandom > "$scratch/big.bin"

IFS=';' read -r -a variants <<< "${VARIANTS:-}"
((${#variants[@]})) || variants=("")

# The largest RssAnon of process $1, in KiB, until it or the file $2 goes.
sample_anon() {
  local peak=0 now
  while [[ -e "$2" ]] && now=$(awk '/^RssAnon:/ {print $2}' "/proc/$1/status" 2>/dev/null); do
    ((now > peak)) && peak=$now
    sleep 0.02
  done
  echo "$peak"
}

for build in "${builds[@]}"; do
for variant in "${variants[@]}"; do
  site="$scratch/site" state="$scratch/state"
  rm -rf "$site" "$state" && mkdir -p "$site/upload"
  cat > "$site/upload.asp" <<'PAGE'
<%@ Language="JScript" %><%
var up = Server.CreateObject("DorvakUpLoad.UpLoad");
up.ID = "bench";
var ok = up.ReadDatas();
var saved = up.Files(1).SaveAs(true, "upload/");
Response.Write(ok + " " + saved + " " + up.ErrDescription);
%>
PAGE
  "$build/platform/dorvak-regsvr" --state-dir "$state" "$build/upload/libDorvakUpLoad.so" >/dev/null
  # shellcheck disable=SC2086
  "$build/host/dorvak-host" --root "$site" --state-dir "$state" --port 0 --max-body $(((size_mib + 1) << 20)) \
    $variant > "$scratch/out" 2> "$scratch/log" &
  pid=$!
  for _ in $(seq 100); do grep -q serving "$scratch/out" 2>/dev/null && break; sleep 0.05; done
  port=$(sed -n 's/.*:\([0-9]*\)\/$/\1/p' "$scratch/out")
  rates=() peaks=()
  for _ in $(seq "$runs"); do
    touch "$scratch/uploading"
    sample_anon "$pid" "$scratch/uploading" > "$scratch/peak" &
    sampler=$!
    out=$(curl -s -w ' %{time_total}' -F "f=@$scratch/big.bin" "http://127.0.0.1:$port/upload.asp")
    rm -f "$scratch/uploading"
    wait "$sampler"
    peaks+=("$(( $(cat "$scratch/peak") / 1024 ))")
    [[ "$out" == "true true 0"* ]] || { echo "upload failed: $out" >&2; exit 1; }
    cmp -s "$scratch/big.bin" "$site/upload/big.bin" || { echo "saved file differs" >&2; exit 1; }
    rates+=("$(awk -v s="${out##* }" -v m="$size_mib" 'BEGIN { printf "%.0f", m * 1.048576 / s }')")
  done
  kill "$pid"; wait "$pid" 2>/dev/null || true
  median=$(printf '%s\n' "${rates[@]}" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')
  peak=$(printf '%s\n' "${peaks[@]}" | sort -n | tail -1)
  echo "$build${variant:+ ($variant)}: ${size_mib} MiB upload, median ${median} MB/s over $runs runs (${rates[*]});" \
    "peak RssAnon ${peak} MiB"
done
done
