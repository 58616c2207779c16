#!/usr/bin/env bash
# The dictionary server's memory under load: starts dictserver on a dictionary folder, runs
# server_load's clients against it for a while, and samples the server's resident memory from
# /proc/PID/status (VmRSS, VmHWM, RssAnon, RssFile) once a second. A scripted measurement, not
# a test; the figures go in the notes of the change that needs them.
#
# Usage: bench/server_memory.sh [--bin DIR] [--roads N] [--clients N] [--seconds T]
#                               [--every S] [--check] DICTFOLDER
#   --bin      where dictserver and server_load are (default: build/bench/bin, a Release build)
#   --roads    the server's road count (dictserver --roads; default: the server's own)
#   --clients  client threads (default 8); --seconds  how long (default 120)
#   --every    seconds between report lines (default 10)
#   --check    compare every TRUE answer with the local road over DICTFOLDER (slower clients)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bin="$top/build/bench/bin" roads="" clients=8 seconds=120 every=10 check=0 folder=""
while [ $# -gt 0 ]; do
  case "$1" in
    --bin) bin="$2"; shift 2 ;;
    --roads) roads="$2"; shift 2 ;;
    --clients) clients="$2"; shift 2 ;;
    --seconds) seconds="$2"; shift 2 ;;
    --every) every="$2"; shift 2 ;;
    --check) check=1; shift ;;
    -*) echo "server_memory: unknown option $1" >&2; exit 2 ;;
    *) folder="$1"; shift ;;
  esac
done
[ -n "$folder" ] || { sed -n '2,14p' "$0" >&2; exit 2; }
for prog in dictserver server_load; do
  [ -x "$bin/$prog" ] || { echo "server_memory: no $bin/$prog (scripts/bench builds it)" >&2; exit 2; }
done

work=$(mktemp -d)
server=""
cleanup() {
  if [ -n "$server" ]; then kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

. "$top/bench/start_dictserver.sh"
args=()
[ -n "$roads" ] && args+=(--roads "$roads")
start_dictserver server_memory "$work" "$folder" "${args[@]}"

field() { awk -v f="$1:" '$1 == f { print $2 }' "/proc/$server/status"; }
echo "dictserver pid $server on port $port, roads ${roads:-default}, $clients clients, ${seconds}s"
echo "at start: VmRSS $(field VmRSS) kB"

load=("$bin/server_load" --port "$port" --clients "$clients" --seconds "$seconds" --every "$every")
[ "$check" = 1 ] && load+=(--check "$folder")
"${load[@]}" >"$work/load.out" 2>&1 &
loader=$!
peak=0
t=0
while kill -0 "$loader" 2>/dev/null; do
  sleep 1
  t=$((t + 1))
  rss=$(field VmRSS)
  [ "$rss" -gt "$peak" ] && peak=$rss
  if [ $((t % every)) = 0 ]; then
    echo "t=${t}s VmRSS ${rss} kB (RssAnon $(field RssAnon), RssFile $(field RssFile)) threads $(field Threads)"
  fi
done
status=0
wait "$loader" || status=$?
cat "$work/load.out"
echo "peak VmRSS ${peak} kB; VmHWM $(field VmHWM) kB; at end VmRSS $(field VmRSS) kB" \
     "(RssAnon $(field RssAnon) kB, RssFile $(field RssFile) kB)"
exit $status
