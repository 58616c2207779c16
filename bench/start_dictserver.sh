# Sourced by the scripted measurements: start_dictserver NAME WORK FOLDER [ARGS...] starts
# $bin/dictserver on FOLDER with a free port (and ARGS), its output and named event in WORK,
# waits until it listens, and sets `server` (its pid) and `port`. Exits, saying so as NAME, when
# it does not start.
start_dictserver() {
  local name=$1 work=$2 folder=$3
  shift 3
  # The server's named event goes to a lock folder of this run's own.
  mkdir -p "$work/locks"
  ETOVASK_LOCK_DIR="$work/locks" "$bin/dictserver" "$folder" --port 0 "$@" \
    >"$work/server.out" 2>"$work/server.err" &
  server=$!
  for _ in $(seq 1 200); do
    grep -q '^listening on' "$work/server.out" 2>/dev/null && break
    kill -0 "$server" 2>/dev/null || { cat "$work/server.err" >&2; exit 1; }
    sleep 0.05
  done
  port=$(sed -n 's/^listening on .*:\([0-9]*\)$/\1/p' "$work/server.out")
  [ -n "$port" ] || { echo "$name: the server did not start" >&2; exit 1; }
}
