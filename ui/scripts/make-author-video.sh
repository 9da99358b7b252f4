#!/bin/sh
# Makes the looping background video of the about page's contact card:
# H.264, 480x272, 15.3 s, 25 fps, no sound.
# Drawn entirely by ffmpeg's own gradient generator, so the file is this
# project's own. Needs ffmpeg with libx264 (Debian package ffmpeg). The output
# is committed; run this only to make it again (single-threaded and bit-exact,
# so the same ffmpeg makes the same bytes).
set -eu

out="${1:-$(dirname "$0")/../public/bg20254151514441.mp4}"

ffmpeg -hide_banner -loglevel error -y \
  -f lavfi -i "gradients=s=480x272:r=25:d=15.3:c0=0x1e3a8a:c1=0x7b5cff:c2=0x0f766e:c3=0x312e81:n=4:speed=0.008:seed=7" \
  -an -c:v libx264 -profile:v main -preset slow -crf 26 -x264-params threads=1 \
  -pix_fmt yuv420p -movflags +faststart -fflags +bitexact -flags:v +bitexact -map_metadata -1 \
  "$out"
