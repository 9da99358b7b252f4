#!/usr/bin/env bash
# Runs bench/app/list-page.mjs in its own D-Bus session; it starts its own virtual displays.
#   bench/app/list-page.sh [rounds] [keystrokes per round]   (ONDRASK_APP: the application, default the release build)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
export ONDRASK_APP=${ONDRASK_APP:-$root/build/release/bin/vantorel}
[[ -x $ONDRASK_APP ]] || { echo "no application at $ONDRASK_APP (build the release preset first)" >&2; exit 1; }
exec dbus-run-session -- node "$root/bench/app/list-page.mjs" "$@"
