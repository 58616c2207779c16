# Sourced by the bench scripts that measure a running dictserver.
#
# start_dictserver WORK [WRAPPER...] PROGRAM DICTFOLDER [ARGS...]: starts PROGRAM (under the
# wrapper command, if any) on a free port with its named event in WORK/locks, its output in
# WORK/server.out and WORK/server.err, and waits until it listens; sets $server (its process
# id) and $port. Exits when it does not start.
start_dictserver() {
  local work=$1
  shift
  rm -rf "$work/locks"
  mkdir -p "$work/locks"
  chmod 1777 "$work/locks"  # a wrapper may run the server as another user
  ETOVASK_LOCK_DIR="$work/locks" "$@" --port 0 >"$work/server.out" 2>"$work/server.err" &
  server=$!
  for _ in $(seq 1 400); do
    grep -q '^listening on' "$work/server.out" 2>/dev/null && break
    kill -0 "$server" 2>/dev/null || { cat "$work/server.err" >&2; exit 1; }
    sleep 0.05
  done
  port=$(sed -n 's/^listening on .*:\([0-9]*\)$/\1/p' "$work/server.out")
  [ -n "$port" ] || { echo "the server did not start" >&2; exit 1; }
}

# two_versions WORK DICTFOLDER FILE OTHERVERSION: the folders of a run that updates FILE:
# WORK/served, what the server serves (FILE a copy of its own, the rest links to the
# dictionary), and WORK/other, the other version's folder for the clients' checks; the two
# versions of FILE as WORK/a.vdb (the dictionary's) and WORK/b.vdb.
two_versions() {
  local work=$1 folder=$2 name=$3 other=$4 f
  mkdir -p "$work/served" "$work/other"
  for f in "$folder"/* "$folder"/.[!.]*; do
    [ -e "$f" ] || continue
    ln -s "$f" "$work/served/$(basename "$f")"
    ln -s "$f" "$work/other/$(basename "$f")"
  done
  rm "$work/served/$name" "$work/other/$name"
  cp "$folder/$name" "$work/a.vdb"
  cp "$other" "$work/b.vdb"
  cp "$work/a.vdb" "$work/served/$name"
  ln -s "$work/b.vdb" "$work/other/$name"
}
