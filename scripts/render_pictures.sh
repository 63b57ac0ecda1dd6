#!/bin/sh
# Renders the forms' pictures from their SVG sources; the results are committed, so the
# build needs neither tool. Needs rsvg-convert (librsvg2-bin) and ffmpeg.
#   src/res/**/NAME.svg, src/checkPassWord/res/NAME.svg  ->  NAME.png beside it
#   src/res/frames/ANIM/frame_NN.svg                      ->  src/res/ANIM.gif (looping)
set -eu
top="$(cd "$(dirname "$0")/.." && pwd)"
for dir in "$top/src/res" "$top/src/checkPassWord/res"; do
  find "$dir" -name '*.svg' -not -path '*/frames/*' | while IFS= read -r svg; do
    rsvg-convert "$svg" -o "${svg%.svg}.png"
  done
done
for frames in "$top"/src/res/frames/*/; do
  anim="$(basename "$frames")"
  tmp="$(mktemp -d)"
  for svg in "$frames"frame_*.svg; do
    name="$(basename "$svg" .svg)"
    rsvg-convert "$svg" -o "$tmp/$name.png"
  done
  # One palette for all frames, so the colours do not flicker between frames.
  ffmpeg -v error -y -framerate 12 -i "$tmp/frame_%02d.png" \
    -filter_complex "[0]split[a][b];[a]palettegen=reserve_transparent=0[p];[b][p]paletteuse=dither=none" \
    -loop 0 "$top/src/res/$anim.gif"
  rm -r "$tmp"
done
