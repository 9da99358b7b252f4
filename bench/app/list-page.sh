#!/usr/bin/env bash
# Runs bench/app/list-page.mjs on a virtual display in its own D-Bus session.
#   bench/app/list-page.sh [records] [keystrokes]   (ONDRASK_APP: the application, default the dev build)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
export ONDRASK_APP=${ONDRASK_APP:-$root/build/dev/bin/vantorel}
exec xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- node "$root/bench/app/list-page.mjs" "$@"
