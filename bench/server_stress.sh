#!/usr/bin/env bash
# The dictionary server against hostile and careless clients: four scripted measurements, each
# on a fresh dictserver over DICTFOLDER. A measurement, not a test; the figures go in the notes
# of the change that needs them.
#
#   stalled  64 clients from 127.0.0.2-5 ask for every pinyin hit at once and read nothing (and
#            again whenever closed) for 20 s, while one server_load client from 127.0.0.1 calls
#            as the main program does: the server's peak VmRSS, its VmRSS 5 s after, and what
#            the real client got.
#   whole    8 clients x 3 whole-dictionary replies, read in full: peak VmRSS, VmRSS 5 s after.
#   churn    200 connections/s (one burst a second) for 30 s while a client calls every 500 ms
#            on a fresh connection (four such clients): their call times (p50, p99, longest).
#   log      the server as user nobody under a thread limit (prlimit --nproc), 20 server_load
#            clients for 5 s: the lines the server wrote on stderr.
#
# Usage: bench/server_stress.sh [--bin DIR] [--server PROGRAM] [--only NAME] DICTFOLDER
#   --bin     where server_stress and server_load are (default: build/bench/bin, a Release build)
#   --server  the dictserver to measure (default: dictserver in --bin), so that another
#             version's server can be measured with the same clients
#   --only    run one measurement
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bin="$top/build/bench/bin" server_prog="" only="" folder=""
while [ $# -gt 0 ]; do
  case "$1" in
    --bin) bin="$2"; shift 2 ;;
    --server) server_prog="$2"; shift 2 ;;
    --only) only="$2"; shift 2 ;;
    -*) echo "server_stress: unknown option $1" >&2; exit 2 ;;
    *) folder="$1"; shift ;;
  esac
done
[ -n "$folder" ] || { sed -n '2,21p' "$0" >&2; exit 2; }
server_prog=${server_prog:-$bin/dictserver}
for prog in "$server_prog" "$bin/server_stress" "$bin/server_load"; do
  [ -x "$prog" ] || { echo "server_stress: no $prog (scripts/bench builds it)" >&2; exit 2; }
done

work=$(mktemp -d)
chmod 755 "$work"
server="" port=""
stop_server() {
  if [ -n "$server" ]; then kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; fi
  server=""
}
trap 'stop_server; rm -rf "$work"' EXIT

# start_server [WRAPPER...]: a fresh server on a free port.
. "$top/bench/dictserver.sh"
start_server() { start_dictserver "$work" "$@" "$server_prog" "$folder"; }
rss() { awk '$1 == "VmRSS:" { print $2 }' "/proc/$server/status"; }
# sample_peak PID: the server's highest VmRSS (kB) while PID runs, sampled every 0.2 s.
sample_peak() {
  local peak=0 r
  while kill -0 "$1" 2>/dev/null; do
    r=$(rss); [ "$r" -gt "$peak" ] && peak=$r
    sleep 0.2
  done
  echo "$peak"
}
mb() { echo "$(( $1 / 1024 )) MB"; }

want() { [ -z "$only" ] || [ "$only" = "$1" ]; }

if want stalled; then
  start_server
  before=$(rss)
  "$bin/server_stress" --port "$port" stalled --clients 64 --addresses 4 --seconds 20 \
    >"$work/stalled.out" 2>&1 &
  attack=$!
  sleep 1
  "$bin/server_load" --port "$port" --clients 1 --seconds 18 --every 100 >"$work/load.out" 2>&1 &
  real=$!
  peak=$(sample_peak "$attack")
  wait "$attack" || true
  wait "$real" || true
  sleep 5
  echo "stalled: VmRSS at start $(mb "$before"), peak $(mb "$peak"), 5 s after $(mb "$(rss)")"
  sed 's/^/  /' "$work/stalled.out"
  echo "  the real client: $(tail -n 1 "$work/load.out")"
  echo "  server log: $(wc -l <"$work/server.err") lines"
  stop_server
fi

if want whole; then
  start_server
  before=$(rss)
  "$bin/server_stress" --port "$port" whole --clients 8 --calls 3 >"$work/whole.out" 2>&1 &
  loader=$!
  peak=$(sample_peak "$loader")
  wait "$loader" || true
  sleep 5
  echo "whole: VmRSS at start $(mb "$before"), peak $(mb "$peak"), 5 s after $(mb "$(rss)")"
  sed 's/^/  /' "$work/whole.out"
  stop_server
fi

if want churn; then
  start_server
  "$bin/server_stress" --port "$port" churn --rate 200 --seconds 30 --pause 500 | sed 's/^/  /'
  stop_server
fi

if want log; then
  # Root is not held to RLIMIT_NPROC: the server runs as nobody, whose threads the limit
  # counts (the main thread, the accept loop and a few sessions).
  start_server setpriv --reuid=65534 --regid=65534 --clear-groups --inh-caps=-all \
    prlimit --nproc=8:8 --
  "$bin/server_load" --port "$port" --clients 20 --seconds 5 --every 100 >"$work/load.out" 2>&1 || true
  sleep 2
  echo "log: $(wc -l <"$work/server.err") stderr lines in 5 s from 20 clients under --nproc 8"
  echo "  clients: $(tail -n 1 "$work/load.out")"
  sort "$work/server.err" | sed -E 's/[0-9]+ times/N times/; s/:[0-9]+:/:PORT:/' | uniq -c |
    sort -rn | head -n 5 | sed 's/^/  /'
  stop_server
fi
