#!/usr/bin/env bash
# The dictionary server against hostile and careless clients: six scripted measurements, each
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
#   aslimit  the stalled measurement with the server under each address-space limit of --as
#            (prlimit --as), the real client checking every answer against DICTFOLDER
#            (server_load --check): what it got, wrong answers included, and the server's
#            VmHWM, its thread count at the peak and its refusals.
#   fair     16 server_load clients from 127.0.0.1 calling as fast as they can (every answer
#            checked against DICTFOLDER) for 15 s: their TRUE answers in each 5 s window, on
#            a quiet server and under heavy callers (64 from 127.0.0.2-5 reading whole-dictionary
#            replies; 64 such asking and never reading; 200 readers from 200 addresses), while a
#            user from 127.0.0.6 asks for a record on a fresh connection every 500 ms (the
#            longest of those calls); the server's peak VmRSS and its VmRSS 5 s after.
#   stack    8 clients send, 1000 times each, the searches that take the condition parser
#            deepest (server_stress deep): the most stack any session thread used (its
#            resident stack pages, sampled while the sessions live), against the stack it has.
#
# Usage: bench/server_stress.sh [--bin DIR] [--server PROGRAM] [--only NAME] [--as BYTES,...]
#                               DICTFOLDER
#   --bin     where server_stress and server_load are (default: build/bench/bin, a Release build)
#   --server  the dictserver to measure (default: dictserver in --bin), so that another
#             version's server can be measured with the same clients
#   --only    run one measurement
#   --as      the address-space limits of aslimit (default 600000000,400000000)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bin="$top/build/bench/bin" server_prog="" only="" folder="" as_limits="600000000,400000000"
while [ $# -gt 0 ]; do
  case "$1" in
    --bin) bin="$2"; shift 2 ;;
    --server) server_prog="$2"; shift 2 ;;
    --only) only="$2"; shift 2 ;;
    --as) as_limits="$2"; shift 2 ;;
    -*) echo "server_stress: unknown option $1" >&2; exit 2 ;;
    *) folder="$1"; shift ;;
  esac
done
[ -n "$folder" ] || { sed -n '2,30p' "$0" >&2; exit 2; }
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
  # Its errors under the attack are what is measured, not a failure of the run.
  "$bin/server_load" --port "$port" --clients 1 --seconds 18 --every 100 --max-errors any \
    >"$work/load.out" 2>&1 &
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
  "$bin/server_load" --port "$port" --clients 20 --seconds 5 --every 100 --max-errors any \
    >"$work/load.out" 2>&1 || true
  sleep 2
  echo "log: $(wc -l <"$work/server.err") stderr lines in 5 s from 20 clients under --nproc 8"
  echo "  clients: $(tail -n 1 "$work/load.out")"
  sort "$work/server.err" | sed -E 's/[0-9]+ times/N times/; s/:[0-9]+:/:PORT:/' | uniq -c |
    sort -rn | head -n 5 | sed 's/^/  /'
  stop_server
fi

if want aslimit; then
  for limit in ${as_limits//,/ }; do
    start_server prlimit --as="$limit" --
    "$bin/server_stress" --port "$port" stalled --clients 64 --addresses 4 --seconds 20 \
      >"$work/stalled.out" 2>&1 &
    attack=$!
    sleep 1
    "$bin/server_load" --port "$port" --clients 1 --seconds 18 --every 100 --check "$folder" \
      --max-errors any >"$work/load.out" 2>&1 &
    real=$!
    threads=0
    while kill -0 "$attack" 2>/dev/null; do
      t=$(awk '$1 == "Threads:" { print $2 }' "/proc/$server/status" 2>/dev/null || echo 0)
      [ "${t:-0}" -gt "$threads" ] && threads=$t
      sleep 0.2
    done
    wait "$attack" || true
    wait "$real" || true
    if kill -0 "$server" 2>/dev/null; then
      hwm=$(awk '$1 == "VmHWM:" { print $2 }' "/proc/$server/status")
      echo "aslimit $limit: VmHWM $(mb "$hwm"), at most $threads threads"
    else
      echo "aslimit $limit: the server died"
    fi
    sed 's/^/  /' "$work/stalled.out"
    echo "  the real client: $(tail -n 1 "$work/load.out")"
    echo "  server log: $(wc -l <"$work/server.err") lines, of them"
    sed -E 's/[0-9]+ times/N times/; s/:[0-9]+([: ])/:PORT\1/g; s/[0-9]+ s\)/N s)/; s/[0-9]+ bytes/N bytes/' \
      "$work/server.err" | sort | uniq -c | sort -rn | head -n 6 | sed 's/^/  /'
    stop_server
  done
fi

if want fair; then
  # light: the 16 checking clients.
  light() {
    "$bin/server_load" --port "$port" --clients 16 --seconds 15 --every 5 --check "$folder" \
      >"$work/light.out" 2>&1 || true
  }
  # windows: the TRUE answers in each 5 s window (server_load prints running totals).
  windows() {
    sed -n 's/.* true=\([0-9]*\) .*/\1/p' "$work/light.out" |
      awk '{ out = out (NR > 1 ? " " : "") ($1 - last); last = $1 } END { print out }'
  }
  start_server
  light
  quiet=$(windows)
  echo "fair: quiet server: light TRUE answers per 5 s: $quiet; $(tail -n 1 "$work/light.out" | cut -d' ' -f2-)"
  stop_server
  for attack in "readers 64 4" "stalled 64 4" "readers 200 200"; do
    set -- $attack
    start_server
    "$bin/server_stress" --port "$port" "$1" --clients "$2" --addresses "$3" --seconds 21 \
      >"$work/attack.out" 2>&1 &
    attacker=$!
    sleep 2
    "$bin/server_stress" --port "$port" probe --seconds 15 --pause 500 >"$work/probe.out" 2>&1 &
    probe=$!
    light &
    loader=$!
    peak=$(sample_peak "$loader")
    wait "$loader" "$probe" "$attacker" || true
    sleep 5
    echo "fair: under $2 heavy $1 from $3 addresses: light TRUE answers per 5 s: $(windows) (quiet: $quiet)"
    echo "  light: $(tail -n 1 "$work/light.out" | cut -d' ' -f2-)"
    echo "  $(cat "$work/probe.out")"
    echo "  $(cat "$work/attack.out")"
    if kill -0 "$server" 2>/dev/null; then
      echo "  VmRSS peak $(mb "$peak"), 5 s after $(mb "$(rss)"); server log: $(wc -l <"$work/server.err") lines"
    else
      echo "  the server died:"; tail -n 5 "$work/server.err" | sed 's/^/    /'
    fi
    stop_server
  done
fi

if want stack; then
  start_server
  # Each thread's stack is the mapping that holds its stack pointer (the next to last field of
  # /proc/PID/task/TID/syscall); its resident pages are as deep as the thread has gone (glibc
  # gives them back only when the thread ends). Prints the size and resident kB of each.
  stacks() {
    local task
    for task in /proc/"$server"/task/*; do
      [ "$task" = "/proc/$server/task/$server" ] && continue  # the main thread's own stack
      awk '{ print $(NF - 1) }' "$task/syscall" 2>/dev/null
    done | awk 'function pad(h) { sub(/^0x/, "", h); while (length(h) < 16) h = "0" h; return h }
                NR == FNR { if ($1 ~ /^0x/) sp[pad($1)] = 1; next }
                $1 ~ /^[0-9a-f]+-[0-9a-f]+$/ {
                  split($1, range, "-"); inside = 0
                  for (p in sp) if (p >= pad(range[1]) && p < pad(range[2])) inside = 1
                  next
                }
                inside && $1 == "Size:" { size = $2 }
                inside && $1 == "Rss:" { print size, $2 }' - "/proc/$server/smaps" 2>/dev/null
  }
  "$bin/server_stress" --port "$port" deep --clients 8 --calls 1000 >"$work/deep.out" 2>&1 &
  deep=$!
  deepest=0 given=0
  while kill -0 "$deep" 2>/dev/null; do
    while read -r size rss; do
      if [ "$rss" -gt "$deepest" ]; then deepest=$rss given=$size; fi
    done < <(stacks)
    sleep 0.1
  done
  wait "$deep" || true
  echo "stack: the deepest session used $deepest kB of its $given kB stack"
  sed 's/^/  /' "$work/deep.out"
  stop_server
fi
