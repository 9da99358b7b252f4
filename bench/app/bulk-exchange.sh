#!/usr/bin/env bash
# Runs bench/app/bulk-exchange.mjs (export and import of the whole list through the window, against
# excel_bench) in its own D-Bus session on a virtual display.
#   bench/app/bulk-exchange.sh [rounds] [records] [[label=]path-to-vantorel ...]
#   (no path: ONDRASK_APP, default the release build; ONDRASK_EXCEL_BENCH, default the release build's)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
export ONDRASK_APP=${ONDRASK_APP:-$root/build/release/bin/vantorel}
export ONDRASK_EXCEL_BENCH=${ONDRASK_EXCEL_BENCH:-$root/build/release/bin/excel_bench}
apps=()
for arg in "$@"; do
  [[ $arg =~ ^[0-9]+$ ]] || apps+=("${arg#*=}")
done
((${#apps[@]})) || apps=("$ONDRASK_APP")
for app in "${apps[@]}" "$ONDRASK_EXCEL_BENCH"; do
  [[ -x $app ]] || { echo "missing $app (build the release preset first)" >&2; exit 1; }
done
exec xvfb-run -a -s '-screen 0 1920x1080x24' dbus-run-session -- node "$root/bench/app/bulk-exchange.mjs" "$@"
