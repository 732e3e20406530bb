#!/bin/sh
# Checks the desktop entry and the application icon: the entry validates, in
# the build tree and as cmake --install lays it out; it is D-Bus activatable,
# with the service file that starts its own tree's program; it names the icon, which
# is there as SVG and as 48 and 128 px PNGs; its Exec starts its own tree's
# program; its StartupWMClass is the class of the program's window, and its
# file is named after the bundle identifier that the program gives as its
# desktop file name (the notifications' desktop-entry hint). A program tree
# for a loopback photo service names the sample photo service in its title.
#   check-desktop-entry.sh SOURCE_DIR BUILD_DIR (under an X server)
set -eu
source="$1"
build="$2"
fail() { echo "FAIL: $*"; exit 1; }

id=$(sed -n '/<key>CFBundleIdentifier<\/key>/{n;s/.*<string>\(.*\)<\/string>.*/\1/p}' "$build/share/pelorin/Info.plist")
[ -n "$id" ] || fail "no bundle identifier in Info.plist"

value() { sed -n "s/^$2=//p" "$1"; }
png_size() { od -An -tu1 -j16 -N8 "$1" | awk '{ printf "%dx%d", $3 * 256 + $4, $7 * 256 + $8 }'; }
check_tree() {
  tree="$1"
  entry="$tree/share/applications/$id.desktop"
  [ -f "$entry" ] || fail "$entry missing"
  desktop-file-validate "$entry" || fail "$entry does not validate"
  [ "$(value "$entry" Name)" = Pelorin ] || fail "Name is not Pelorin"
  [ "$(value "$entry" GenericName)" = "Photo Search" ] || fail "GenericName is not Photo Search"
  [ "$(value "$entry" Categories)" = "Graphics;Photography;Network;" ] || fail "wrong Categories"
  [ "$(value "$entry" Icon)" = "$id" ] || fail "Icon is not $id"
  [ "$(value "$entry" Exec)" = "$tree/bin/Pelorin" ] || fail "Exec does not name $tree/bin/Pelorin: $(value "$entry" Exec)"
  [ "$(value "$entry" DBusActivatable)" = true ] || fail "$entry is not D-Bus activatable"
  service="$tree/share/dbus-1/services/$id.service"
  [ -f "$service" ] || fail "$service missing"
  [ "$(sed -n 1p "$service")" = "[D-BUS Service]" ] || fail "$service has no [D-BUS Service] group"
  [ "$(value "$service" Name)" = "$id" ] || fail "$service does not name $id"
  [ "$(value "$service" Exec)" = "$tree/bin/Pelorin" ] || fail "$service does not start $tree/bin/Pelorin"
  icons="$tree/share/icons/hicolor"
  grep -q '<svg' "$icons/scalable/apps/$id.svg" || fail "no scalable icon in $icons"
  for size in 48 128; do
    png="$icons/${size}x$size/apps/$id.png"
    [ -f "$png" ] || fail "$png missing"
    [ "$(png_size "$png")" = "${size}x$size" ] || fail "$png is $(png_size "$png"), not ${size}x$size"
  done
}

check_tree "$build"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/Pelorin" >/dev/null || fail "cmake --install failed"
check_tree "$work/Pelorin"

# The window's class, from the running program.
window_class() {
  program="$1"
  "$program" >"$work/out" 2>&1 &
  pid=$!
  # The program shows more than one window (the welcome window too), and a window can go away between being
  # found and being read: look until the main window is there and answers.
  props=""
  for _ in $(seq 150); do
    for wid in $(xdotool search --onlyvisible --pid "$pid" 2>/dev/null); do
      candidate=$(xprop -id "$wid" WM_CLASS WM_NAME 2>/dev/null) || continue
      if echo "$candidate" | grep -q '^WM_NAME([A-Z_]*) = "\(Pelorin\|.* — Pelorin\)"$'; then
        props="$candidate"
        break 2
      fi
    done
    sleep 0.2
  done
  kill -TERM "$pid" 2>/dev/null || true
  wait "$pid" || true
  [ -n "$props" ] || fail "$program showed no window: $(cat "$work/out")"
  echo "$props"
}
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_CACHE_HOME="$work/home/.cache" \
  XDG_DATA_HOME="$work/home/.local/share"
mkdir -p "$HOME"
props=$(window_class "$build/bin/Pelorin")
wm_class=$(value "$build/share/applications/$id.desktop" StartupWMClass)
echo "$props" | grep -q "^WM_CLASS(STRING) = .*\"$wm_class\"" || fail "window class is not $wm_class: $props"
echo "$props" | grep -q "sample photo service" && fail "the Flickr build names the sample photo service: $props"

"$source/scripts/sample-service-tree" "$build" "$work/sample" http://127.0.0.1:9 sample sample
props=$(window_class "$work/sample/bin/Pelorin")
echo "$props" | grep -q '^WM_NAME([A-Z_]*) = "sample photo service' || fail "the sample tree's title: $props"
echo "desktop entry: ok"
