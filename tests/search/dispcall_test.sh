#!/bin/sh
# regsvr32 + dispcall drive the search control over the fixture dictionary in a fresh store.
set -eu
BIN=$1
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
export ETOVASK_REGISTRY_ROOT="$WORK/registry"
export ETOVASK_DISC_ROOTS="$WORK/no-drive"
DIR=$("$BIN/make_fixture_dictionary" "$WORK")
"$BIN/regsvr32" /s "$BIN/libVelSearch.so"
OUT=$("$BIN/dispcall" VELSEARCH.VelSearchCtrl.1 call 13 "s:$DIR" call 18 s:ma3 i4:0 i4:3 get 1 \
      call 15 i4:1 i2:16 get 3)
echo "$OUT"
EXPECTED=$(printf 'TRUE\nTRUE\n4\nTRUE\nma3')
if [ "$OUT" != "$EXPECTED" ]; then
  echo "expected:"; echo "$EXPECTED"
  exit 1
fi
# Without registration there is nothing to create.
"$BIN/regsvr32" /u /s "$BIN/libVelSearch.so"
if "$BIN/dispcall" VELSEARCH.VelSearchCtrl.1 'get 1' >/dev/null 2>&1; then
  echo "created after unregistering"; exit 1
fi
