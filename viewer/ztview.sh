#!/bin/sh
# ztview: the timeline viewer of event logs. It runs in wish from the
# installation root it lies in (ROOT/bin/ztview, scripts in ROOT/lib/ztview),
# which is also the default ORRIN_BASE.
root=$(cd "$(dirname "$0")/.." && pwd)
: "${ORRIN_BASE:=$root}"
export ORRIN_BASE
wish=${ZTVIEW_WISH:-wish}
command -v "$wish" >/dev/null 2>&1 || wish=wish8.6
exec "$wish" "$root/lib/ztview/main.tcl" -- "$@"
