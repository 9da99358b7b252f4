#!/usr/bin/env bash
# Cold start to the window's first drawn content, and the idle memory of all its processes, of the
# application beside a floor in the same run: a bare GTK + WebKitGTK window set up as the
# application sets up its own, loading a one-line page (floor-window.c). With --cut-down, also the
# floor window showing cut-down pages of the web stack, built the way the interface is built (its
# Vite configuration, and its stylesheet where a page has styles; cut-down/): React rendering one
# line; + Mantine, one component; + router, application shell and one lazily loaded route; list:
# the application's root view and layout, and on the list's route the library's controls of the
# list page with no records, none of the application's logic. They tell what the stack costs from
# what the application adds.
#
#   bench/app/startup.sh [--rounds N] [--cut-down] [[label=]path-to-vantorel ...]
#
# Every figure is a ratio to the floor within one round (the subjects alternate, in an order that
# rotates from round to round, each start in a fresh home), reported as the median over the rounds:
# the machine may be shared, and only ratios taken side by side survive that.
# - first paint: from the start of the process to the first time its window shows more than two
#   colours, seen by one long-lived X client (paint-probe.c) through damage events;
# - mapped: from the start to the window's mapping;
# - PSS and Pss_Anon: proportional set size of the process and all its descendants (WebKit's web and
#   network processes), read from smaps_rollup 5 s after the first paint of every run. PSS shares
#   the libraries' pages with whatever else runs the same libraries, so it moves with the machine;
#   Pss_Anon, the memory the processes made themselves, is the steady figure. Both are also given
#   round by round with the load, and Pss_Anon process by process.
# Runs on a display of its own (Xvfb, 1920x1080) in a D-Bus session of its own.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)

rounds=10 cut_down=no subjects=()
while (($#)); do
  case $1 in
    --rounds) rounds=$2; shift 2 ;;
    --cut-down) cut_down=yes; shift ;;
    *) subjects+=("$1"); shift ;;
  esac
done
((${#subjects[@]})) || subjects=("application=$root/build/release/bin/vantorel")
for subject in "${subjects[@]}"; do
  app=${subject#*=}
  [[ -x $app ]] || { echo "no application at $app (build the release preset first)" >&2; exit 1; }
done

if [[ -z ${ONDRASK_BENCH_INSIDE:-} ]]; then
  work=$(mktemp -d)
  # Xvfb picks a free display number itself and tells it on a descriptor.
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
  xvfb=$!
  trap 'kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null; rm -rf "$work"' EXIT
  display=
  for ((i = 0; i < 200; i++)); do
    read -r display <"$work/display" || true
    [[ -n $display ]] && break
    sleep 0.05
  done
  [[ -n $display ]] || { echo "Xvfb did not start:" >&2; cat "$work/xvfb.log" >&2; exit 1; }
  args=(--rounds "$rounds" "${subjects[@]}")
  [[ $cut_down == yes ]] && args+=(--cut-down)
  status=0
  env -u WAYLAND_DISPLAY DISPLAY=":$display" GDK_BACKEND=x11 ONDRASK_BENCH_INSIDE=1 \
    dbus-run-session -- "$0" "${args[@]}" || status=$?
  exit "$status"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# shellcheck disable=SC2046
gcc -O2 -o "$work/floor-window" "$root/bench/app/floor-window.c" $(pkg-config --cflags --libs gtk+-3.0 webkit2gtk-4.1)
# shellcheck disable=SC2046
gcc -O2 -o "$work/paint-probe" "$root/bench/app/paint-probe.c" $(pkg-config --cflags --libs x11 xdamage)

# Each subject: a label, the window title to watch for, and its command line.
labels=(floor) titles=(floor-window) commands=("$work/floor-window floor-window")
for subject in "${subjects[@]}"; do
  label=application
  [[ $subject == *=* ]] && label=${subject%%=*}
  labels+=("$label") titles+=("浏览器Vantorel") commands+=("${subject#*=}")
done
if [[ $cut_down == yes ]]; then
  # The pages are built with the interface's own packages and configuration.
  cp -r "$root/bench/app/cut-down" "$work/cut-down"
  ln -s "$root/ui/node_modules" "$work/node_modules"
  for page in react mantine router list; do
    CUT_DOWN_PAGE=$page CUT_DOWN_OUT=$work/pages/$page CUT_DOWN_UI=$root/ui \
      "$work/node_modules/.bin/vite" build --config "$work/cut-down/vite.config.mts" >/dev/null
    labels+=("cut-down: $page") titles+=("cut-down-$page") commands+=("$work/floor-window cut-down-$page $work/pages/$page")
  done
fi

descendants() {  # pid -> the pid and all its descendants
  ps -e -o pid=,ppid= | awk -v root="$1" '
    { parent[$1] = $2 }
    END { for (p in parent) { q = p; while (q != root && q in parent && q > 1) q = parent[q]; if (q == root) print p } }'
}

memory_kb() {  # pid -> "PSS Pss_Anon UI web network" in KiB: the process and its descendants, then the Pss_Anon of the process itself, of WebKit's web processes and of its network process
  local pid files=() kinds=()
  for pid in $(descendants "$1"); do
    files+=("/proc/$pid/smaps_rollup")
    if [[ $pid == "$1" ]]; then kinds+=(ui); else kinds+=("$(cat "/proc/$pid/comm" 2>/dev/null || echo gone)"); fi
  done
  ((${#files[@]})) || { echo "0 0 0 0 0"; return; }
  for ((i = 0; i < ${#files[@]}; i++)); do
    awk -v kind="${kinds[i]}" '/^Pss:/ {pss = $2} /^Pss_Anon:/ {anon = $2} END {print kind, pss + 0, anon + 0}' "${files[i]}" 2>/dev/null || true
  done | awk '{pss += $2; anon += $3}
    $1 == "ui" {ui += $3} $1 ~ /^WebKitWebProces/ {web += $3} $1 ~ /^WebKitNetworkPr/ {net += $3}
    END {print pss + 0, anon + 0, ui + 0, web + 0, net + 0}'
}

# One cold start of subject $1: prints "mapped-ms paint-ms" and the figures of memory_kb, or "-" on a
# time-out.
measure() {
  local home line pid result=-
  home=$(mktemp -d -p "$work")
  mkdir -p "$home/run" && chmod 700 "$home/run"
  # shellcheck disable=SC2086
  coproc PROBE {
    HOME=$home XDG_RUNTIME_DIR=$home/run XDG_DATA_HOME=$home/data XDG_CONFIG_HOME=$home/config \
      XDG_CACHE_HOME=$home/cache exec "$work/paint-probe" "${titles[$1]}" ${commands[$1]}
  }
  local probe=$PROBE_PID out=${PROBE[0]} in=${PROBE[1]}
  read -r -u "$out" _ pid || true
  read -r -u "$out" line || true
  if [[ $line == mapped* ]]; then
    read -r _ mapped _ painted <<<"$line"
    sleep 5  # idle
    result="$mapped $painted $(memory_kb "$pid")"
  fi
  local leftovers
  leftovers=$(descendants "$pid")
  exec {in}>&-
  wait "$probe" 2>/dev/null || true
  # WebKit's processes end with their parent; whatever of this run did not is ended here.
  for left in $leftovers; do kill -9 "$left" 2>/dev/null || true; done
  rm -rf "$home"
  echo "$result"
}

median() { printf '%s\n' "$@" | sort -g | awk '{v[NR] = $1} END {if (NR) print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2); else print "-"}'; }
range() { printf '%s\n' "$@" | sort -g | awk 'NR == 1 {lo = $1} {hi = $1} END {if (NR) printf "%.2f–%.2f", lo, hi}'; }

ratio() { awk -v m="$(median "$@")" 'BEGIN {printf "%.2fx", m}'; echo " ($(range "$@"))"; }
mib() { awk -v k="$(median "$@")" 'BEGIN {printf "%.0f", k / 1024}'; }

n=${#labels[@]}
declare -A result
declare -a round_load
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
for ((round = 0; round < rounds; round++)); do
  round_load[round]=$(cut -d' ' -f1 /proc/loadavg)
  for ((k = 0; k < n; k++)); do
    s=$(((round + k) % n))
    result[$round,$s]=$(measure "$s")
    echo "round $((round + 1)) ${labels[$s]}: ${result[$round,$s]}" >&2
  done
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

echo "| $rounds rounds | first paint (ms) | mapped (ms) | PSS (MiB) | Pss_Anon (MiB) | first paint / floor | mapped / floor | PSS / floor | Pss_Anon / floor |"
echo "|---|---|---|---|---|---|---|---|---|"
for ((s = 0; s < n; s++)); do
  mapped=() painted=() pss=() anon=() r_painted=() r_mapped=() r_pss=() r_anon=()
  for ((round = 0; round < rounds; round++)); do
    line=${result[$round,$s]} floor_line=${result[$round,0]}
    [[ $line == - ]] && continue
    read -r m p k a _ <<<"$line"
    mapped+=("$m") painted+=("$p") pss+=("$k") anon+=("$a")
    [[ $floor_line == - ]] && continue
    read -r fm fp fk fa _ <<<"$floor_line"
    r_painted+=("$(awk -v a="$p" -v b="$fp" 'BEGIN {print a / b}')")
    r_mapped+=("$(awk -v a="$m" -v b="$fm" 'BEGIN {print a / b}')")
    r_pss+=("$(awk -v a="$k" -v b="$fk" 'BEGIN {print a / b}')")
    r_anon+=("$(awk -v a="$a" -v b="$fa" 'BEGIN {print a / b}')")
  done
  if ((s == 0)); then
    ratios=" | | | "
  else
    ratios="$(ratio "${r_painted[@]}") | $(ratio "${r_mapped[@]}") | $(ratio "${r_pss[@]}") | $(ratio "${r_anon[@]}")"
  fi
  echo "| ${labels[$s]} (${#painted[@]} runs) | $(median "${painted[@]}") | $(median "${mapped[@]}") | $(mib "${pss[@]}") | $(mib "${anon[@]}") | $ratios |"
done
echo
# Memory round by round: how far the rounds agree, and under what load each was taken.
header="| round | load (1 min) |" rule="|---|---|"
for ((s = 1; s < n; s++)); do header+=" ${labels[$s]}: PSS / floor, Pss_Anon / floor |" rule+="---|"; done
echo "$header"
echo "$rule"
for ((round = 0; round < rounds; round++)); do
  row="| $((round + 1)) | ${round_load[round]} |"
  floor_line=${result[$round,0]}
  for ((s = 1; s < n; s++)); do
    line=${result[$round,$s]}
    if [[ $line == - || $floor_line == - ]]; then row+=" - |"; continue; fi
    read -r _ _ k a _ <<<"$line"
    read -r _ _ fk fa _ <<<"$floor_line"
    row+=$(awk -v k="$k" -v a="$a" -v fk="$fk" -v fa="$fa" 'BEGIN {printf " %.2fx, %.2fx |", k / fk, a / fa}')
  done
  echo "$row"
done
echo
# Where the anonymous memory is: the program's own process, WebKit's web process (the page's
# scripts, styles and layout) and its network process.
echo "| Pss_Anon by process | program (MiB) | web process (MiB) | network process (MiB) | program / floor | web process / floor | network process / floor |"
echo "|---|---|---|---|---|---|---|"
for ((s = 0; s < n; s++)); do
  ui=() web=() net=() r_ui=() r_web=() r_net=()
  for ((round = 0; round < rounds; round++)); do
    line=${result[$round,$s]} floor_line=${result[$round,0]}
    [[ $line == - ]] && continue
    read -r _ _ _ _ u w t <<<"$line"
    ui+=("$u") web+=("$w") net+=("$t")
    [[ $floor_line == - ]] && continue
    read -r _ _ _ _ fu fw ft <<<"$floor_line"
    r_ui+=("$(awk -v a="$u" -v b="$fu" 'BEGIN {print a / b}')")
    r_web+=("$(awk -v a="$w" -v b="$fw" 'BEGIN {print a / b}')")
    r_net+=("$(awk -v a="$t" -v b="$ft" 'BEGIN {print a / b}')")
  done
  ratios=" | | "
  ((s == 0)) || ratios="$(ratio "${r_ui[@]}") | $(ratio "${r_web[@]}") | $(ratio "${r_net[@]}")"
  echo "| ${labels[$s]} | $(mib "${ui[@]}") | $(mib "${web[@]}") | $(mib "${net[@]}") | $ratios |"
done
echo
echo "Ratios: the median of the per-round ratios to the floor (range in brackets). Load average before: $load_before; after: $load_after."
