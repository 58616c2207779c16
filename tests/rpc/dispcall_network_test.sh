#!/bin/sh
# The control's network road end to end, driven as a script would: the same dispcall searches
# over the fixture dictionary, once on the local road and once with Version "CLIENT" through
# dictserver on 127.0.0.1, must print the same answers.
set -eu
BIN=$1
WORK=$(mktemp -d)
SERVER=
cleanup() {
  if [ -n "$SERVER" ]; then kill "$SERVER" 2>/dev/null || true; wait "$SERVER" 2>/dev/null || true; fi
  rm -rf "$WORK"
}
trap cleanup EXIT
export ETOVASK_REGISTRY_ROOT="$WORK/registry"
export ETOVASK_LOCK_DIR="$WORK/locks"
export ETOVASK_DISC_ROOTS="$WORK/no-drive"
mkdir -p "$ETOVASK_LOCK_DIR" "$WORK/install"
DIR=$("$BIN/rpc_make_fixture_dictionary" "$WORK")
"$BIN/regsvr32" /s "$BIN/libVelSearch.so"
KEY='HKLM\SOFTWARE\Velnor\e-Tovask Dict'

search() {
  "$BIN/dispcall" VELSEARCH.VelSearchCtrl.1 call 13 "s:$DIR" \
    call 18 s:ma3 i4:0 i4:3 get 1 call 15 i4:1 i2:16 get 3 \
    call 11 i2:21488 i4:0 i4:3 i4:0 get 1 call 15 i4:1 i2:1 get 3 \
    call 17 i4:2 get 1 call 15 i4:1 i2:17 get 3 \
    call 14 s:ㄇㄚˇ i4:3 i4:3 get 1 get 2
}

"$BIN/reg" add "$KEY" /v Version /d DESKTOP >/dev/null
LOCAL=$(search)

# The server, on a free port, announces the port on its first line.
"$BIN/dictserver" "$DIR" --port 0 > "$WORK/server.out" &
SERVER=$!
PORT=
for _ in $(seq 1 100); do
  PORT=$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$WORK/server.out")
  [ -n "$PORT" ] && break
  sleep 0.1
done
[ -n "$PORT" ] || { echo "dictserver did not start"; exit 1; }

printf '[SERVERINFO]\nServerIP=127.0.0.1\n' > "$WORK/install/userinfo.ini"
"$BIN/reg" add "$KEY" /v RootPath /d "$WORK/install/" >/dev/null
"$BIN/reg" add "$KEY" /v Version /d CLIENT >/dev/null
NETWORK=$(ETOVASK_RPC_PORT=$PORT search)

echo "$NETWORK"
if [ "$LOCAL" != "$NETWORK" ]; then
  echo "local road answered:"; echo "$LOCAL"
  exit 1
fi
case "$NETWORK" in
  TRUE*) ;;
  *) echo "the network road did not initialise"; exit 1 ;;
esac

# With the server gone every call fails cleanly, and Initial reports it.
kill "$SERVER"; wait "$SERVER" 2>/dev/null || true; SERVER=
DOWN=$(ETOVASK_RPC_PORT=$PORT ETOVASK_RPC_CONNECT_TIMEOUT_MS=500 \
       "$BIN/dispcall" VELSEARCH.VelSearchCtrl.1 call 13 "s:$DIR" call 18 s:ma3 i4:0 i4:3)
if [ "$DOWN" != "$(printf 'FALSE\nFALSE')" ]; then
  echo "with the server down:"; echo "$DOWN"; exit 1
fi
