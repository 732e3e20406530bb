#!/usr/bin/env bash
# startup-to-window: bin/Pelorin against a bare Qt Widgets window, each
# started with fresh settings, on an X server of its own (Xvfb) and, as on a
# desktop, with a session bus of its own (both programs talk to it as they
# start: Qt's accessibility bridge asks it).
set -euo pipefail
BUILD_DIR="$(realpath "${BUILD_DIR:-build}")"
exe="$BUILD_DIR/bin/bench_startup"
for f in "$exe" "$BUILD_DIR/bin/bench_bare_window" "$BUILD_DIR/bin/Pelorin"; do
  if [ ! -x "$f" ]; then
    echo "startup-to-window: $f is not built" >&2
    exit 2
  fi
done
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export BENCH_WORK="$work"
bus=()
if command -v dbus-run-session >/dev/null; then bus=(dbus-run-session --); fi
exec "${bus[@]}" xvfb-run -a -s "-screen 0 1920x1200x24 -nolisten tcp" \
  "$exe" "${STARTUP_RUNS:-21}" "$BUILD_DIR/bin/Pelorin" "$BUILD_DIR/bin/bench_bare_window"
