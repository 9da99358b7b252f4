#!/usr/bin/env bash
# Cold start to the page's first paint, and the resident memory of the application and its web
# processes when idle. Runs the application on a virtual display in its own D-Bus session.
#
#   bench/app/startup.sh [path to vantorel] [runs]
#
# "First paint" is the moment the window's pixels first differ from a blank window (the interface
# drew something), polled every 20 ms with xwd; the figure includes process start, GTK, WebKit's
# web process, the embedded files' decompression and the interface's own start.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
app=${1:-$root/build/release/bin/vantorel}
runs=${2:-5}
[[ -x $app ]] || { echo "no application at $app (build the release preset first)" >&2; exit 1; }

if [[ -z ${ONDRASK_BENCH_INSIDE:-} ]]; then
  export ONDRASK_BENCH_INSIDE=1
  exec xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- "$0" "$app" "$runs"
fi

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

rss_kb() { awk '/^VmRSS/ {print $2}' "/proc/$1/status" 2>/dev/null || echo 0; }
children() { ps -o pid= --ppid "$1" 2>/dev/null || true; }

times=()
for ((i = 1; i <= runs; i++)); do
  home=$(mktemp -d)
  mkdir -p "$home/run" && chmod 700 "$home/run"
  start=$(date +%s%N)
  HOME=$home XDG_RUNTIME_DIR=$home/run XDG_DATA_HOME=$home/data XDG_CONFIG_HOME=$home/config \
    XDG_CACHE_HOME=$home/cache ASAN_OPTIONS=detect_leaks=0 "$app" >/dev/null 2>&1 &
  pid=$!
  wid=""
  for ((t = 0; t < 1500; t++)); do
    [[ -z $wid ]] && wid=$(xdotool search --all --pid "$pid" --name '^浏览器Vantorel$' 2>/dev/null | head -1 || true)
    if [[ -n $wid ]] && painted "$wid"; then break; fi
    sleep 0.02
  done
  end=$(date +%s%N)
  times+=($(((end - start) / 1000000)))
  if ((i == runs)); then
    sleep 5  # idle
    app_kb=$(rss_kb "$pid")
    web_kb=0
    for child in $(children "$pid"); do
      web_kb=$((web_kb + $(rss_kb "$child")))
      for grandchild in $(children "$child"); do web_kb=$((web_kb + $(rss_kb "$grandchild"))); done
    done
  fi
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  rm -rf "$home"
done

sorted=($(printf '%s\n' "${times[@]}" | sort -n))
echo "cold start to first paint (ms), $runs runs: ${times[*]}; median ${sorted[$((runs / 2))]}"
echo "idle resident memory: application $((app_kb / 1024)) MiB, its web and network processes $((web_kb / 1024)) MiB"
