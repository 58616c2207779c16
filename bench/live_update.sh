#!/usr/bin/env bash
# A live dictionary updated under load: starts dictserver on a folder whose one database file is
# updated over and over while server_load's checking clients call, then stops the updates and
# lets the clients go on. Reports the calls, wrong answers (a TRUE answer that is neither
# version's, whole) and FALSE answers, and the server's memory (/proc/PID/status) at start, at
# its peak while updating, some seconds after the updates stop, and once the clients are gone;
# and how many descriptors of deleted files the server still holds, and the CPU time it used
# (steadier than the call counts on a machine that is busy with other work). A scripted measurement, not
# a test; the figures go in the notes of the change that needs them.
#
# Usage: bench/live_update.sh [--bin DIR] [--server PROGRAM] [--roads N] [--clients N]
#                             [--seconds T] [--quiet T] [--period S]
#                             [--how rename|cp|inplace|cycle] DICTFOLDER FILE OTHERVERSION
#   DICTFOLDER    the dictionary (read only: the server serves a folder of this run's own)
#   FILE          the database file that is updated (images1.vdb, say)
#   OTHERVERSION  another version of FILE; the updates alternate between the two
#   --how      rename: written beside the file and renamed into place; cp: copied over it
#              (truncated first); inplace: written over it without truncation (dd
#              conv=notrunc, as rsync --inplace does); cycle: rename, cp and inplace in turn;
#              default inplace. inplace and cycle need the two versions to have one size.
#   --block    bytes per write of an in-place rewrite (dd bs=; default 1M)
#   --period   seconds between updates (default 0.3); --seconds  how long the updates go on
#              (default 60); --quiet  how long the clients go on after them (default 15)
#   --bin      where dictserver and server_load are (default: build/bench/bin, a Release build)
#   --server   the dictserver to measure (default: dictserver in --bin), so that another
#              version's server can be measured with the same clients
#   --roads, --clients  as for bench/server_memory.sh (default clients 16)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bin="$top/build/bench/bin" server_prog="" roads="" clients=16 seconds=60 quiet=15 period=0.3 how=inplace block=1M
args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --bin) bin="$2"; shift 2 ;;
    --server) server_prog="$2"; shift 2 ;;
    --roads) roads="$2"; shift 2 ;;
    --clients) clients="$2"; shift 2 ;;
    --seconds) seconds="$2"; shift 2 ;;
    --quiet) quiet="$2"; shift 2 ;;
    --period) period="$2"; shift 2 ;;
    --how) how="$2"; shift 2 ;;
    --block) block="$2"; shift 2 ;;
    -*) echo "live_update: unknown option $1" >&2; exit 2 ;;
    *) args+=("$1"); shift ;;
  esac
done
[ ${#args[@]} = 3 ] || { sed -n '2,25p' "$0" >&2; exit 2; }
folder=$(cd "${args[0]}" && pwd) name="${args[1]}" other=$(realpath "${args[2]}")
[ -f "$folder/$name" ] && [ -f "$other" ] || { echo "live_update: no $folder/$name or $other" >&2; exit 2; }
case "$how" in rename | cp | inplace | cycle) ;; *) echo "live_update: --how rename|cp|inplace|cycle" >&2; exit 2 ;; esac
if [ "$how" != rename ] && [ "$how" != cp ] && [ "$(stat -c %s "$folder/$name")" != "$(stat -c %s "$other")" ]; then
  echo "live_update: an in-place rewrite needs two versions of one size" >&2; exit 2
fi
server_prog=${server_prog:-$bin/dictserver}
for prog in "$server_prog" "$bin/server_load"; do
  [ -x "$prog" ] || { echo "live_update: no $prog (scripts/bench builds it)" >&2; exit 2; }
done

work=$(mktemp -d)
server="" loader="" updater=""
cleanup() {
  for p in $updater $loader $server; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

. "$top/bench/dictserver.sh"
two_versions "$work" "$folder" "$name" "$other"
server_args=()
[ -n "$roads" ] && server_args+=(--roads "$roads")
start_dictserver "$work" "$server_prog" "$work/served" "${server_args[@]}"

field() { awk -v f="$1:" '$1 == f { print $2 }' "/proc/$server/status"; }
memory() { echo "VmRSS $(field VmRSS) kB (RssAnon $(field RssAnon) kB, RssFile $(field RssFile) kB)"; }
deleted() { find "/proc/$server/fd" -lname '*(deleted)' 2>/dev/null | wc -l; }
echo "dictserver pid $server on port $port, roads ${roads:-default}, $clients clients;" \
     "$name updated by $how every ${period}s for ${seconds}s, then ${quiet}s without updates"
echo "at start: $(memory)"

"$bin/server_load" --port "$port" --clients "$clients" --seconds $((seconds + quiet)) \
  --every $((seconds + quiet)) --check "$folder:$work/other" >"$work/load.out" 2>&1 &
loader=$!

update() {
  local from=$1 target="$work/served/$name" way=$how
  [ "$how" = cycle ] && way=$(echo rename cp inplace | cut -d' ' -f$((i % 3 + 1)))
  case "$way" in
    rename) cp "$from" "$work/served/.$name.new" && mv "$work/served/.$name.new" "$target" ;;
    cp) cp "$from" "$target" ;;
    inplace) dd if="$from" of="$target" bs="$block" conv=notrunc status=none ;;
  esac
}
(
  # The pause is a child of its own, ended with the loop.
  trap 'kill $pause 2>/dev/null; exit 0' TERM
  i=0 pause=""
  while :; do
    if [ $((i % 2)) = 0 ]; then update "$work/b.vdb"; else update "$work/a.vdb"; fi
    i=$((i + 1))
    echo "$i" >"$work/updates"
    sleep "$period" &
    pause=$!
    wait "$pause"
  done
) &
updater=$!

peak=0
for _ in $(seq 1 "$seconds"); do
  sleep 1
  rss=$(field VmRSS)
  [ "$rss" -gt "$peak" ] && peak=$rss
done
kill "$updater"; wait "$updater" 2>/dev/null || true
updater=""
echo "updates: $(cat "$work/updates" 2>/dev/null || echo 0); peak while updating VmRSS $peak kB"
sleep $((quiet > 5 ? 5 : quiet))
echo "5 s after the updates stopped, clients calling: $(memory); deleted files open: $(deleted)"
status=0
wait "$loader" || status=$?
loader=""
cat "$work/load.out"
ticks=$(awk '{ print $14 + $15 }' "/proc/$server/stat")
echo "server CPU time: $(awk -v t="$ticks" -v hz="$(getconf CLK_TCK)" 'BEGIN { printf "%.2f", t / hz }') s"
sleep 5
echo "5 s after the clients left: $(memory); deleted files open: $(deleted)"
exit $status
