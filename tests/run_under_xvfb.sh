#!/bin/sh
# Runs a program under an X server of its own: Xvfb with no window manager, on the first free
# display number from ETOVASK_XVFB_FIRST_DISPLAY (default 71), with QT_QPA_PLATFORM=xcb. Exits 77
# (skipped) when Xvfb is not installed.
#   run_under_xvfb.sh PROGRAM [ARGUMENTS...]
set -u
command -v Xvfb >/dev/null 2>&1 || { echo "run_under_xvfb: Xvfb is not installed" >&2; exit 77; }
first=${ETOVASK_XVFB_FIRST_DISPLAY:-71}
ready=$(mktemp) || exit 1
n=$first
while [ "$n" -lt $((first + 50)) ]; do
  # The server writes its display number to the descriptor once it listens; a number another
  # server holds makes it exit instead.
  Xvfb ":$n" -screen 0 1024x768x24 -nolisten tcp -displayfd 3 3>"$ready" >/dev/null 2>&1 &
  pid=$!
  tries=0
  while [ ! -s "$ready" ] && kill -0 "$pid" 2>/dev/null && [ "$tries" -lt 200 ]; do
    sleep 0.05
    tries=$((tries + 1))
  done
  if [ -s "$ready" ]; then
    rm -f "$ready"
    DISPLAY=":$n" QT_QPA_PLATFORM=xcb "$@"
    status=$?
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    exit "$status"
  fi
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  n=$((n + 1))
done
rm -f "$ready"
echo "run_under_xvfb: no free display from :$first" >&2
exit 1
