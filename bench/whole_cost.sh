#!/usr/bin/env bash
# What a whole-dictionary search (RemoteSearchPinYin("", 0, 1000000): every hit at once) costs,
# this build against another side by side, round after round so that a busy machine weighs on
# both alike. A measurement, not a test; the figures go in the notes of the change that needs
# them.
#
#   server  a fresh dictserver; one client reads one reply (opening the files), then 4 more one
#           after another: the time of the 4.
#   memory  8 clients each read 3 replies at once: the server's peak VmRSS, its VmRSS 5 s after.
#   local   the search control on the local road (regsvr32 + dispcall, one process): Initial and
#           21 searches, less Initial and 1 search: the time of 20.
#
# Usage: bench/whole_cost.sh [--bin DIR] [--other DIR] [--rounds N] DICTFOLDER
#   --bin     this build's programs (default build/bench/bin, a Release build): dictserver,
#             server_stress, regsvr32, dispcall, libVelSearch.so
#   --other   the other build's bin folder (dictserver, regsvr32, dispcall, libVelSearch.so);
#             without it only this build is measured. The clients are always this build's.
#   --rounds  rounds (default 3)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bin="$top/build/bench/bin" other="" rounds=3 folder=""
while [ $# -gt 0 ]; do
  case "$1" in
    --bin) bin="$2"; shift 2 ;;
    --other) other="$2"; shift 2 ;;
    --rounds) rounds="$2"; shift 2 ;;
    -*) echo "whole_cost: unknown option $1" >&2; exit 2 ;;
    *) folder="$1"; shift ;;
  esac
done
[ -n "$folder" ] || { sed -n '2,20p' "$0" >&2; exit 2; }
folder=$(cd "$folder" && pwd)
builds=("$bin")
[ -n "$other" ] && builds+=("$other")
for b in "${builds[@]}"; do
  for prog in dictserver regsvr32 dispcall libVelSearch.so; do
    [ -e "$b/$prog" ] || { echo "whole_cost: no $b/$prog (scripts/bench builds it)" >&2; exit 2; }
  done
done
[ -x "$bin/server_stress" ] || { echo "whole_cost: no $bin/server_stress" >&2; exit 2; }

work=$(mktemp -d)
chmod 755 "$work"
server=""
stop_server() {
  if [ -n "$server" ]; then kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; fi
  server=""
}
trap 'stop_server; rm -rf "$work"' EXIT
. "$top/bench/dictserver.sh"

now() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.3f", b - a }'; }
rss_mb() { awk '$1 == "VmRSS:" { printf "%d", $2 / 1024 }' "/proc/$server/status"; }

# server BUILD: the time of 4 replies read one after another, after one to open the files.
server_time() {
  start_dictserver "$work" "$1/dictserver" "$folder"
  "$bin/server_stress" --port "$port" whole --clients 1 --calls 1 >/dev/null
  local t
  t=$(now)
  "$bin/server_stress" --port "$port" whole --clients 1 --calls 4 >"$work/whole.out"
  echo "$(since "$t") s ($(cut -d: -f2- "$work/whole.out" | cut -d, -f1-3 | sed 's/^ //'))"
  stop_server
}

# memory BUILD: peak and 5 s after of 8 clients x 3 replies.
server_memory() {
  start_dictserver "$work" "$1/dictserver" "$folder"
  "$bin/server_stress" --port "$port" whole --clients 8 --calls 3 >"$work/whole.out" 2>&1 &
  local loader=$! peak=0 r
  while kill -0 "$loader" 2>/dev/null; do
    r=$(rss_mb); [ "$r" -gt "$peak" ] && peak=$r
    sleep 0.1
  done
  wait "$loader" || true
  sleep 5
  echo "peak $peak MB, 5 s after $(rss_mb) MB ($(cut -d: -f2- "$work/whole.out" | cut -d, -f1-3 | sed 's/^ //'))"
  stop_server
}

# local BUILD: the time of 20 searches in one process of the control's.
local_time() {
  local b=$1 registry="$work/registry"
  rm -rf "$registry"
  ETOVASK_REGISTRY_ROOT="$registry" "$b/regsvr32" /s "$b/libVelSearch.so"
  run() {
    local steps=(call 13 "s:$folder/") i
    for i in $(seq 1 "$1"); do steps+=(call 18 s: i4:0 i4:1000000); done
    ETOVASK_REGISTRY_ROOT="$registry" ETOVASK_DISC_ROOTS="$work/no-drive" QT_QPA_PLATFORM=offscreen \
      "$b/dispcall" VELSEARCH.VelSearchCtrl.1 "${steps[@]}" 2>/dev/null | grep -c TRUE
  }
  local t one all
  t=$(now); run 1 >/dev/null; one=$(since "$t")
  t=$(now); run 21 >"$work/local.out"; all=$(since "$t")
  echo "$(awk -v a="$all" -v o="$one" 'BEGIN { printf "%.3f", a - o }') s ($(($(cat "$work/local.out") - 1)) TRUE of 21 calls)"
}

name() { [ "$1" = "$bin" ] && echo "this " || echo "other"; }
for round in $(seq 1 "$rounds"); do
  echo "round $round"
  for b in "${builds[@]}"; do echo "  server 4 replies, $(name "$b"): $(server_time "$b")"; done
  for b in "${builds[@]}"; do echo "  local 20 searches, $(name "$b"): $(local_time "$b")"; done
  for b in "${builds[@]}"; do echo "  memory 8 x 3, $(name "$b"): $(server_memory "$b")"; done
done
