#!/usr/bin/env bash
# A database file rewritten in place under load on a server that can have no change watch: the
# server runs as user nobody while a helper of that user holds every inotify instance the user
# may have (fs.inotify.max_user_instances), so only file times can tell a change. A writer
# rewrites FILE in place, 64 KiB a write, a millisecond apart, from the dictionary's version and
# OTHERVERSION by turns, closing the file after each pass; server_load's checking clients call
# all the while. Reports what the clients got (wrong answers: neither version, whole), what the
# writer did, and the server's stderr (the notice that it has no watch, the files it did not
# serve). Needs root (to run the server and the helper as nobody) and a DICTFOLDER that nobody
# can read. A scripted measurement, not a test.
#
# Usage: bench/unwatched_rewrite.sh [--bin DIR] [--server PROGRAM] [--clients N] [--seconds T]
#                                   DICTFOLDER FILE OTHERVERSION
#   FILE          the database file that is rewritten (images1.vdb, say)
#   OTHERVERSION  another version of FILE of the same size
#   --bin      where dictserver and server_load are (default: build/bench/bin, a Release build)
#   --server   the dictserver to measure (default: dictserver in --bin)
#   --clients  checking clients (default 8); --seconds  how long they call (default 20)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bin="$top/build/bench/bin" server_prog="" clients=8 seconds=20
args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --bin) bin="$2"; shift 2 ;;
    --server) server_prog="$2"; shift 2 ;;
    --clients) clients="$2"; shift 2 ;;
    --seconds) seconds="$2"; shift 2 ;;
    -*) echo "unwatched_rewrite: unknown option $1" >&2; exit 2 ;;
    *) args+=("$1"); shift ;;
  esac
done
[ ${#args[@]} = 3 ] || { sed -n '2,18p' "$0" >&2; exit 2; }
[ "$(id -u)" = 0 ] || { echo "unwatched_rewrite: run as root" >&2; exit 2; }
folder=$(cd "${args[0]}" && pwd) name="${args[1]}" other=$(realpath "${args[2]}")
server_prog=${server_prog:-$bin/dictserver}
[ -f "$folder/$name" ] && [ -f "$other" ] || { echo "unwatched_rewrite: no $folder/$name or $other" >&2; exit 2; }
if [ "$(stat -c %s "$folder/$name")" != "$(stat -c %s "$other")" ]; then
  echo "unwatched_rewrite: the two versions must have one size" >&2; exit 2
fi
for prog in "$server_prog" "$bin/server_load"; do
  [ -x "$prog" ] || { echo "unwatched_rewrite: no $prog (scripts/bench builds it)" >&2; exit 2; }
done
nobody=(setpriv --reuid=65534 --regid=65534 --clear-groups --inh-caps=-all)

work=$(mktemp -d)
chmod 755 "$work"
server="" holder="" writer=""
cleanup() {
  for p in $writer $server $holder; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

. "$top/bench/dictserver.sh"
two_versions "$work" "$folder" "$name" "$other"
chmod 644 "$work/a.vdb" "$work/b.vdb" "$work/served/$name"
sleep 2.5  # the copy's times settle: the server may serve it from the start

# Every inotify instance nobody may have, held until this run ends (at most a few minutes).
"${nobody[@]}" /usr/bin/python3 -c '
import ctypes, sys, time
libc = ctypes.CDLL(None, use_errno=True)
n = 0
while n < 100000 and libc.inotify_init1(0o2000000) >= 0:
    n += 1
print("holding %d inotify instances" % n, flush=True)
time.sleep(float(sys.argv[1]))' $((seconds + 120)) >"$work/holder.out" &
holder=$!
for _ in $(seq 1 100); do [ -s "$work/holder.out" ] && break; sleep 0.05; done
cat "$work/holder.out"

start_dictserver "$work" "${nobody[@]}" "$server_prog" "$work/served"
echo "dictserver pid $server on port $port, as nobody; $clients checking clients for ${seconds}s"

# The writer: 64 KiB a write, a millisecond apart, the file closed after each pass; it stops
# itself a second after the clients.
python3 -c '
import os, sys, time
target, a, b, seconds = sys.argv[1], sys.argv[2], sys.argv[3], float(sys.argv[4])
versions = [open(b, "rb").read(), open(a, "rb").read()]
print("writing", flush=True)
end = time.monotonic() + seconds
passes = 0
while time.monotonic() < end:
    data = versions[passes % 2]
    fd = os.open(target, os.O_WRONLY)
    for at in range(0, len(data), 65536):
        os.pwrite(fd, data[at:at + 65536], at)
        time.sleep(0.001)
    os.close(fd)
    passes += 1
print("writer: %d passes of %d bytes" % (passes, len(versions[0])))' \
  "$work/served/$name" "$work/a.vdb" "$work/b.vdb" $((seconds + 1)) >"$work/writer.out" &
writer=$!
# The clients start with the writes (reading the versions in takes a while on a busy machine).
for _ in $(seq 1 600); do [ -s "$work/writer.out" ] && break; sleep 0.05; done

status=0
"$bin/server_load" --port "$port" --clients "$clients" --seconds "$seconds" --every 5 \
  --check "$folder:$work/other" || status=$?
wait "$writer" || true
writer=""
sed 1d "$work/writer.out"
echo "server_load exit status $status"
kill "$server"; wait "$server" 2>/dev/null || true
server=""
echo "server stderr: $(wc -l <"$work/server.err") lines, of them"
sed -E 's/[0-9]+ times/N times/' "$work/server.err" | sort | uniq -c | sort -rn | head -n 5
exit $status
