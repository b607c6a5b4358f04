#!/bin/sh
# Renders the raster images of the program from their SVG sources in this folder. The build never
# runs this: the rendered files are committed beside the sources. Run it after changing a source.
# Needs rsvg-convert (librsvg2-bin), ImageMagick's convert (imagemagick) and the Open Sans font
# (fonts-open-sans) for the word mark of logo-login.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
resources="$root/src/app/main_window/images/images"
assets="$root/assets"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir -p "$resources" "$assets/images/images"

# Compiled into the resource system.
rsvg-convert -w 40 -h 40 "$here/logo.svg" -o "$resources/logo.png"
rsvg-convert -w 167 -h 70 "$here/logo-login.svg" -o "$resources/logo-login.png"
rsvg-convert -w 1020 -h 220 "$here/background-header-fill.svg" -o "$work/header.png"
convert "$work/header.png" -strip -quality 95 "$resources/background-header-fill.jpg"

# Read from disk beside the program: the application icon in the usual sizes, and the window
# icon, a JPEG and so without transparency, on the window's own background colour.
for size in 16 24 32 48 64 128 256; do
    rsvg-convert -w "$size" -h "$size" "$here/icon.svg" -o "$work/icon-$size.png"
done
convert "$work/icon-16.png" "$work/icon-24.png" "$work/icon-32.png" "$work/icon-48.png" \
    "$work/icon-64.png" "$work/icon-128.png" "$work/icon-256.png" -strip "$assets/icon.ico"
convert -size 256x256 xc:"#111827" "$work/icon-256.png" -composite -strip -quality 95 \
    "$assets/images/images/icon.jpg"
