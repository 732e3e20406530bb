#!/usr/bin/env bash
# Download engine benchmarks: throughput against curl, the metadata rewrite
# against a plain copy and against exiftool, and the main thread's longest
# stall while 1,000 grid items fetch their thumbnails.
set -euo pipefail
BUILD_DIR="${BUILD_DIR:-build}"
bin="$BUILD_DIR/bin/bench_downloads"
if [ ! -x "$bin" ]; then
  echo "bench/downloads: $bin is not built (target bench_downloads)" >&2
  exit 2
fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# A home of its own: settings, caches and downloads stay out of the user's.
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_CACHE_HOME="$work/home/.cache" \
  XDG_DATA_HOME="$work/home/.local/share" QT_QPA_PLATFORM=offscreen
mkdir -p "$HOME"
"$bin" "$work"
