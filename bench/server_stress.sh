#!/usr/bin/env bash
# The dictionary server against hostile and careless clients: eleven scripted measurements, each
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
#            (prlimit --as), four real clients checking every answer against DICTFOLDER
#            (server_load --check): what they got, wrong answers included; then, the readers
#            gone, a user's record calls on fresh connections for 3 s (server_stress probe);
#            whether the server is still up, its VmHWM, its thread count at the peak and its
#            refusals.
#   fair     16 server_load clients from 127.0.0.1 calling as fast as they can (every answer
#            checked against DICTFOLDER) for 15 s: their TRUE answers in each 5 s window, on
#            a quiet server and under heavy callers (64 from 127.0.0.2-5 reading whole-dictionary
#            replies; 64 such asking and never reading; 200 readers from 200 addresses), while a
#            user from 127.0.0.6 asks for a record on a fresh connection every 500 ms (the
#            longest of those calls); the server's peak VmRSS and its VmRSS 5 s after; the
#            load average as the light clients end.
#   costly   as fair, but with the user from 127.0.0.2 every 250-500 ms: on a quiet server
#            and under costly small callers (server_stress costly), each keeping a call in
#            flight: a 1023-alternative Japanese-reading search for 3 rows from 8 connections
#            of one address, from 64 of 4 addresses (kept connections and a fresh one for every
#            call) and from 200 addresses (fresh); the empty pinyin search for 3 rows from 64
#            connections of 4 addresses; and 16 connections from the light clients' own
#            address asking for the whole dictionary, a fresh connection for every call. Here
#            and in fair, each attacked run gives its worst 5 s window as a share of quiet.
#   interleaved  as costly, but each costly caller passes for a light one between its costly
#            calls (server_stress costly --interleaved): on a kept connection two record calls,
#            then the 1023-alternative search and a record in turn; on fresh connections the
#            search and two records on each. From 8 connections of one address, 64 of 4
#            addresses (kept and fresh), 200 addresses (one kept connection each) and 16
#            connections on the checking clients' own address; and, not interleaved, the empty
#            pinyin search for 3 rows from 64 kept connections of 4 addresses.
#   idle     as costly, under connections that hold a place and do nothing with it: 128 bound
#            and silent from 128 addresses, and 64 sending their bind a byte a second
#            (slowloris) from 64 addresses, each opened again when closed.
#   scripts  4 scripts behind 127.0.0.3, each making 3 whole-dictionary searches one after
#            another (each within the client's 10 s): TRUE, FALSE and failed, with how long
#            each that was not TRUE took; on a quiet server, then under the 16 light clients.
#   stack    8 clients send, 1000 times each, the searches that take the condition parser
#            deepest (server_stress deep): the most stack any session thread used (its
#            resident stack pages, sampled while the sessions live), against the stack it has.
#
# Usage: bench/server_stress.sh [--bin DIR] [--server PROGRAM] [--only NAME] [--as BYTES,...]
#                               [--attacks LIST]
#                               DICTFOLDER
#   --bin     where server_stress and server_load are (default: build/bench/bin, a Release build)
#   --server  the dictserver to measure (default: dictserver in --bin), so that another
#             version's server can be measured with the same clients
#   --only    run one measurement
#   --as      the address-space limits of aslimit (default 600000000,400000000)
#   --attacks the attacks of costly (or of interleaved, or idle, when run --only), ';'-separated,
#             each "CALL CLIENTS ADDRESSES kept|fresh" (interleaved: ADDRESSES may be "own", the
#             checking clients' address, and the last field "plain" for a caller that is not
#             interleaved; idle: "idle|slowloris CLIENTS ADDRESSES"); default: all of them, so
#             that one attack can be run again and again
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bin="$top/build/bench/bin" server_prog="" only="" folder="" as_limits="600000000,400000000"
attacks="yindu 8 1 kept;yindu 64 4 kept;yindu 64 4 fresh;yindu 200 200 fresh;pinyin 64 4 kept;whole 16 1 fresh"
interleaved_attacks="yindu 8 1 kept;yindu 64 4 kept;yindu 64 4 fresh;yindu 200 200 kept;yindu 16 own kept;pinyin 64 4 plain"
idle_attacks="idle 128 128;slowloris 64 64"
while [ $# -gt 0 ]; do
  case "$1" in
    --bin) bin="$2"; shift 2 ;;
    --server) server_prog="$2"; shift 2 ;;
    --only) only="$2"; shift 2 ;;
    --as) as_limits="$2"; shift 2 ;;
    --attacks) attacks="$2" interleaved_attacks="$2" idle_attacks="$2"; shift 2 ;;
    -*) echo "server_stress: unknown option $1" >&2; exit 2 ;;
    *) folder="$1"; shift ;;
  esac
done
[ -n "$folder" ] || { sed -n '2,62p' "$0" >&2; exit 2; }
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
loadavg() { cut -d' ' -f1-3 /proc/loadavg; }

# light [SECONDS]: the 16 checking clients from 127.0.0.1 calling as fast as they can for
# SECONDS (default 15), every answer checked against DICTFOLDER.
light() {
  "$bin/server_load" --port "$port" --clients 16 --seconds "${1:-15}" --every 5 \
    --check "$folder" >"$work/light.out" 2>&1 || true
}
# windows: their TRUE answers in each 5 s window (server_load prints running totals).
windows() {
  sed -n 's/.* true=\([0-9]*\) .*/\1/p' "$work/light.out" |
    awk '{ out = out (NR > 1 ? " " : "") ($1 - last); last = $1 } END { print out }'
}
# share GOT QUIET: the lowest of GOT's windows as a share of QUIET's same window (both runs
# start up alike).
share() {
  awk -v got="$1" -v quiet="$2" 'BEGIN {
    n = split(got, g, " "); split(quiet, q, " ")
    for (i = 1; i <= n; i++) { r = q[i] > 0 ? g[i] / q[i] : 0; if (i == 1 || r < worst) worst = r }
    printf "%.3g", worst
  }'
}
# totals: their last running totals, and what server_load said on stderr (why it failed).
totals() {
  sed -n 's/^t=[0-9]*s //p' "$work/light.out" | tail -n 1
  grep -v '^t=' "$work/light.out" | sed 's/^/  /' || true
}
# measure TITLE PROBE_ARGS [ATTACK...]: on a fresh server, the attacker (server_stress ATTACK
# for 21 s; none: a quiet server) and, from its third second, a user's record call on a fresh
# connection (server_stress probe PROBE_ARGS) and the checking clients for 15 s. Prints their
# TRUE answers per 5 s window (against $quiet, when set), what the user, the clients and the
# attacker got, the load average, and the server's peak VmRSS and its VmRSS 5 s after.
measure() {
  local title=$1 probe_args=$2 attacker="" probe loader peak load got against=""
  shift 2
  start_server
  if [ $# -gt 0 ]; then
    "$bin/server_stress" --port "$port" "$@" --seconds 21 >"$work/attack.out" 2>&1 &
    attacker=$!
    sleep 2
  fi
  # shellcheck disable=SC2086  # the probe's options, split as given
  "$bin/server_stress" --port "$port" probe --seconds 15 $probe_args >"$work/probe.out" 2>&1 &
  probe=$!
  light &
  loader=$!
  peak=$(sample_peak "$loader")
  load=$(loadavg)
  wait "$loader" "$probe" $attacker || true
  sleep 5
  got=$(windows)
  [ -z "$quiet" ] || against=" (quiet: $quiet; worst window $(share "$got" "$quiet") of quiet)"
  echo "$title: light TRUE answers per 5 s: $got$against; load $load"
  echo "  light: $(totals)"
  echo "  $(cat "$work/probe.out")"
  [ -z "$attacker" ] || echo "  $(cat "$work/attack.out")"
  if kill -0 "$server" 2>/dev/null; then
    echo "  VmRSS peak $(mb "$peak"), 5 s after $(mb "$(rss)"); server log: $(wc -l <"$work/server.err") lines"
  else
    echo "  the server died:"; tail -n 5 "$work/server.err" | sed 's/^/    /'
  fi
  stop_server
}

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
    "$bin/server_load" --port "$port" --clients 4 --seconds 18 --every 100 --check "$folder" \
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
    "$bin/server_stress" --port "$port" probe --seconds 3 >"$work/probe.out" 2>&1 || true
    if kill -0 "$server" 2>/dev/null; then
      hwm=$(awk '$1 == "VmHWM:" { print $2 }' "/proc/$server/status")
      echo "aslimit $limit: VmHWM $(mb "$hwm"), at most $threads threads"
    else
      echo "aslimit $limit: the server died"
    fi
    sed 's/^/  /' "$work/stalled.out"
    echo "  the real clients: $(tail -n 1 "$work/load.out")"
    echo "  readers gone, the user: $(cat "$work/probe.out")"
    echo "  server log: $(wc -l <"$work/server.err") lines, of them"
    sed -E 's/[0-9]+ times/N times/; s/:[0-9]+([: ])/:PORT\1/g; s/[0-9]+ s\)/N s)/; s/[0-9]+ bytes/N bytes/' \
      "$work/server.err" | sort | uniq -c | sort -rn | head -n 6 | sed 's/^/  /'
    stop_server
  done
fi

if want fair; then
  quiet=""
  measure "fair: quiet server" ""
  quiet=$(windows)
  for attack in "readers 64 4" "stalled 64 4" "readers 200 200"; do
    set -- $attack
    measure "fair: under $2 heavy $1 from $3 addresses" "" \
      "$1" --clients "$2" --addresses "$3"
  done
fi

if want costly; then
  # The user's record calls come from 127.0.0.2, the attackers from 127.0.0.10 on, but for
  # the churners of whole-dictionary searches, which share the checking clients' address.
  user=(--from 127.0.0.2 --pause 250-500)
  quiet=""
  measure "costly: quiet server" "${user[*]}"
  quiet=$(windows)
  IFS=';' read -r -a attack_list <<<"$attacks"
  for attack in "${attack_list[@]}"; do
    set -- $attack
    from=127.0.0.10 fresh=()
    [ "$1" = whole ] && from=127.0.0.1
    [ "$4" = fresh ] && fresh=(--fresh)
    measure "costly: under $2 $1 callers from $3 addresses ($from on), $4 connections" \
      "${user[*]}" costly --call "$1" --clients "$2" --addresses "$3" --from "$from" "${fresh[@]}"
  done
fi

if want interleaved; then
  # As costly: the user from 127.0.0.2, the attackers from 127.0.0.10 on, or from the checking
  # clients' own address.
  user=(--from 127.0.0.2 --pause 250-500)
  quiet=""
  measure "interleaved: quiet server" "${user[*]}"
  quiet=$(windows)
  IFS=';' read -r -a attack_list <<<"$interleaved_attacks"
  for attack in "${attack_list[@]}"; do
    set -- $attack
    from=127.0.0.10 addresses=$3 how=(--interleaved)
    if [ "$3" = own ]; then from=127.0.0.1 addresses=1; fi
    case "$4" in
      fresh) how+=(--fresh) ;;
      plain) how=() ;;
    esac
    measure "interleaved: under $2 $1 callers from $3 addresses ($from on), $4 connections" \
      "${user[*]}" costly --call "$1" --clients "$2" --addresses "$addresses" --from "$from" \
      "${how[@]}"
  done
fi

if want idle; then
  user=(--from 127.0.0.2 --pause 250-500)
  quiet=""
  measure "idle: quiet server" "${user[*]}"
  quiet=$(windows)
  IFS=';' read -r -a attack_list <<<"$idle_attacks"
  for attack in "${attack_list[@]}"; do
    set -- $attack
    measure "idle: under $2 $1 connections from $3 addresses (127.0.0.10 on)" "${user[*]}" \
      "$1" --clients "$2" --addresses "$3" --from 127.0.0.10
  done
fi

if want scripts; then
  # Scripts behind one address of their own, each making its whole-dictionary calls one after
  # another: on a quiet server, then while the checking clients call (for as long as the
  # scripts may take, each call within the client's 10 s).
  scripts() {
    "$bin/server_stress" --port "$port" scripts --clients 4 --calls 3 --from 127.0.0.3 \
      >"$work/scripts.out" 2>&1 || true
    echo "$(sed 's/^scripts: //' "$work/scripts.out"); load $(loadavg)"
  }
  start_server
  echo "scripts: quiet server: $(scripts)"
  stop_server
  start_server
  light 35 &
  loader=$!
  sleep 2
  echo "scripts: under the 16 checking clients: $(scripts)"
  wait "$loader" || true
  echo "  light: TRUE answers per 5 s: $(windows); $(totals)"
  stop_server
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
