#!/bin/sh
# Runs a command (the windows build's ctest) inside one wine session: wine-session.sh PREFIX COMMAND...
#
# Wine starts its server and its system programs (services, devices, desktop) with the first Windows
# program, and those inherit that program's output. Under ctest that made two faults: a test started
# while they came up could die before its first line, and a persistent server kept ctest waiting on a
# pipe that never closed. So the prefix (PREFIX, kept in the build folder unless WINEPREFIX is set) is
# made ready first, the server is kept running for the whole command, the system programs are started
# once with no output of ours, and the server is stopped at the end. The command's exit code is kept.
prefix="$1"
shift
case "$prefix" in /*) ;; *) prefix="$(pwd)/$prefix" ;; esac
WINEPREFIX="${WINEPREFIX:-$prefix}"
WINEDEBUG=-all
export WINEPREFIX WINEDEBUG
wine=$(command -v wine64 || command -v wine)
if [ -z "$wine" ]; then
  echo "wine-session: no wine on this machine; the windows tests need it" >&2
  exit 1
fi
mkdir -p "$WINEPREFIX"
wineboot -i >/dev/null 2>&1 </dev/null
wineserver -w
wineserver -p
"$wine" cmd /c exit >/dev/null 2>&1 </dev/null
"$@"
rc=$?
wineserver -k
wineserver -w
exit $rc
