#!/usr/bin/env bash
# search: prints BENCH lines for the search window's controller
# (search-first-screenful, page-arrival-4000, rss-4000-results). Needs a built
# tree in $BUILD_DIR (default build/), curl and an X server (runs under
# xvfb-run when there is no DISPLAY).
set -euo pipefail
BUILD_DIR="$(realpath "${BUILD_DIR:-build}")"
exe="$BUILD_DIR/bin/bench_search"
if [ ! -x "$exe" ]; then
  echo "search: $exe not built (cmake --build \"$BUILD_DIR\" --target bench_search)" >&2
  exit 2
fi
# A home of its own: the benchmark's settings and photo cache stay out of the user's.
home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
mkdir -p "$home/runtime" && chmod 700 "$home/runtime"
export HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_CACHE_HOME="$home/.cache" XDG_DATA_HOME="$home/.local/share" \
  XDG_RUNTIME_DIR="$home/runtime"
if [ -z "${DISPLAY:-}" ] && command -v xvfb-run >/dev/null; then
  xvfb-run -a -s "-screen 0 1280x1024x24" "$exe"
else
  "$exe"
fi
