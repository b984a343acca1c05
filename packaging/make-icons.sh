#!/usr/bin/env bash
# Renders the logo SVG into the PNG icon of the Linux desktop entry and the multi-size ICO of the
# Windows program (icon group 101). Needs ImageMagick (scripts/deps/runtime.txt).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
svg="$here/linux/tarvo-remote.svg"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

render() { # size output
  # The SVG is 256 px at 72 dpi; the density scales it so every size is drawn, not resampled.
  /usr/bin/convert -background none -density "$(awk "BEGIN { print 72 * $1 / 256 }")" "$svg" \
    -resize "$1x$1" PNG32:"$2"
}

render 256 "$here/linux/tarvo-remote.png"
sizes=(16 24 32 48 64 128 256)
for s in "${sizes[@]}"; do
  render "$s" "$work/$s.png"
done
/usr/bin/convert $(for s in "${sizes[@]}"; do echo "$work/$s.png"; done) "$here/windows/tarvo_remote.ico"
