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
# The downloads are written into a folder on the disk, as a user's Pictures
# folder is (never one in memory such as /dev/shm): by default one beside the
# build, else under PELORIN_BENCH_DIR.
parent="${PELORIN_BENCH_DIR:-$BUILD_DIR}"
work="$(realpath "$(mktemp -d "$parent/bench-downloads.XXXXXX")")"
echo "bench/downloads: writing into $work ($(df --output=fstype,source "$work" | tail -1 | tr -s ' '))" >&2
trap 'rm -rf "$work"' EXIT
# A home of its own: settings, caches and downloads stay out of the user's.
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_CACHE_HOME="$work/home/.cache" \
  XDG_DATA_HOME="$work/home/.local/share" QT_QPA_PLATFORM=offscreen
mkdir -p "$HOME"
"$bin" "$work"
