#!/usr/bin/env bash
# Cold start to the page's first paint and the idle memory of all processes (PSS), of the
# application and, side by side in the same run, of a floor: a bare GTK + WebKitGTK window loading
# a one-line page (floor-window.c, built here). Runs on a virtual display in its own D-Bus session;
# the two alternate, each start in a fresh home.
#
#   bench/app/startup.sh [path to vantorel] [runs]
#
# "First paint" is the moment the window's pixels first differ from a blank window (the page drew
# something), polled every 20 ms with xwd; the figure includes process start, GTK, WebKit's web
# process and the page's own start. Memory is the proportional set size of the process and all its
# descendants (the web and network processes), 5 s after the last start's first paint.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
app=${1:-$root/build/release/bin/vantorel}
runs=${2:-5}
[[ -x $app ]] || { echo "no application at $app (build the release preset first)" >&2; exit 1; }

if [[ -z ${ONDRASK_BENCH_INSIDE:-} ]]; then
  export ONDRASK_BENCH_INSIDE=1
  exec xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- "$0" "$app" "$runs"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
floor=$work/floor-window
# shellcheck disable=SC2046
gcc -O2 -o "$floor" "$root/bench/app/floor-window.c" $(pkg-config --cflags --libs gtk+-3.0 webkit2gtk-4.1)

painted() {  # window id -> success when the window shows more than one colour
  xwd -silent -id "$1" 2>/dev/null | python3 -c '
import struct, sys
data = sys.stdin.buffer.read()
if len(data) < 100: sys.exit(1)
header, ncolors = struct.unpack(">I", data[0:4])[0], struct.unpack(">I", data[76:80])[0]
pixels = data[header + 12 * ncolors:]
sample = pixels[::4 * 97]
sys.exit(0 if len(set(sample)) > 2 else 1)'
}

tree() {  # pid -> the pid and all its descendants
  echo "$1"
  for child in $(ps -o pid= --ppid "$1" 2>/dev/null || true); do tree "$child"; done
}

pss_kb() {  # pid -> PSS of the process and its descendants, in KiB
  local total=0 kb
  for pid in $(tree "$1"); do
    kb=$(awk '/^Pss:/ {print $2}' "/proc/$pid/smaps_rollup" 2>/dev/null || true)
    total=$((total + ${kb:-0}))
  done
  echo "$total"
}

# One cold start: prints the milliseconds to first paint, and after the last run also the idle PSS.
measure() {  # title-pattern measure-memory program args...
  local title=$1 memory=$2
  shift 2
  local home start end pid wid="" t
  home=$(mktemp -d -p "$work")
  mkdir -p "$home/run" && chmod 700 "$home/run"
  start=$(date +%s%N)
  HOME=$home XDG_RUNTIME_DIR=$home/run XDG_DATA_HOME=$home/data XDG_CONFIG_HOME=$home/config \
    XDG_CACHE_HOME=$home/cache ASAN_OPTIONS=detect_leaks=0 "$@" >/dev/null 2>&1 &
  pid=$!
  for ((t = 0; t < 1500; t++)); do
    [[ -z $wid ]] && wid=$(xdotool search --all --onlyvisible --pid "$pid" --name "$title" 2>/dev/null | head -1 || true)
    if [[ -n $wid ]] && painted "$wid"; then break; fi
    sleep 0.02
  done
  end=$(date +%s%N)
  local line=$(((end - start) / 1000000))
  if [[ $memory == yes ]]; then
    sleep 5  # idle
    line="$line $(pss_kb "$pid")"
  fi
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  echo "$line"
}

median() { printf '%s\n' "$@" | sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }

app_times=() floor_times=()
for ((i = 1; i <= runs; i++)); do
  last=no
  ((i == runs)) && last=yes
  read -r ms app_kb_run < <(measure '^浏览器Vantorel$' "$last" "$app")
  app_times+=("$ms")
  [[ $last == yes ]] && app_kb=$app_kb_run
  read -r ms floor_kb_run < <(measure '^floor-window$' "$last" "$floor" floor-window)
  floor_times+=("$ms")
  [[ $last == yes ]] && floor_kb=$floor_kb_run
done

app_ms=$(median "${app_times[@]}")
floor_ms=$(median "${floor_times[@]}")
echo "| cold start, $runs runs each | first paint (ms), median | runs | idle PSS of all processes (MiB) |"
echo "|---|---|---|---|"
echo "| application | $app_ms | ${app_times[*]} | $((app_kb / 1024)) |"
echo "| floor: GTK + WebKitGTK, one-line page | $floor_ms | ${floor_times[*]} | $((floor_kb / 1024)) |"
awk -v a="$app_ms" -v f="$floor_ms" -v am="$app_kb" -v fm="$floor_kb" \
  'BEGIN {printf "| application / floor | %.2fx | | %.2fx |\n", a / f, am / fm}'
