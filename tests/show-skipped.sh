#!/bin/sh
# Lists the tests of the last ctest run in build folder $1 that were skipped, each with its reason.
log="$1/Testing/Temporary/LastTest.log"
[ -f "$log" ] || exit 0
awk '
  /^\[ RUN +\] / { name = $NF; next }
  / Skipped$/ && name != "" { getline reason; printf "  %s: %s\n", name, reason; skipped++ }
  END { if (skipped) printf "%d test(s) skipped, reasons above.\n", skipped }
' "$log" | awk 'NR == 1 { print "Skipped tests:" } { print }'
