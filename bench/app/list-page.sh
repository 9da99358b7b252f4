#!/usr/bin/env bash
# Runs bench/app/list-page.mjs in its own D-Bus session; it starts its own virtual displays.
#   bench/app/list-page.sh [rounds] [keystrokes per round] [[label=]path-to-vantorel ...]
#   (no path: ONDRASK_APP, default the release build)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
export ONDRASK_APP=${ONDRASK_APP:-$root/build/release/bin/vantorel}
apps=()
for arg in "$@"; do
  [[ $arg =~ ^[0-9]+$ ]] || apps+=("${arg#*=}")
done
((${#apps[@]})) || apps=("$ONDRASK_APP")
for app in "${apps[@]}"; do
  [[ -x $app ]] || { echo "no application at $app (build the release preset first)" >&2; exit 1; }
done
exec dbus-run-session -- node "$root/bench/app/list-page.mjs" "$@"
