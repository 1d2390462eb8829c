#!/usr/bin/env bash
# Runs a test program against a real X display: a fresh Xvfb server with the openbox window
# manager, so that windows are managed, get activated and take keyboard focus as on a desktop.
#
#   run_in_x.sh <program> [arguments...]
set -euo pipefail

for tool in Xvfb openbox xdotool; do
  if ! command -v "$tool" >/dev/null; then
    echo "$tool is missing (scripts/setup.sh installs it)" >&2
    exit 1
  fi
done

SCRATCH="$(mktemp -d)"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$SCRATCH"
}
trap cleanup EXIT

# Xvfb picks a free display number itself and writes it to the given descriptor.
exec 3>"$SCRATCH/display"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp >"$SCRATCH/xvfb.log" 2>&1 &
pids+=($!)
exec 3>&-
for _ in $(seq 100); do
  [ -s "$SCRATCH/display" ] && break
  sleep 0.05
done
if [ ! -s "$SCRATCH/display" ]; then
  echo "Xvfb did not start:" >&2
  cat "$SCRATCH/xvfb.log" >&2
  exit 1
fi
export DISPLAY=":$(head -n1 "$SCRATCH/display")"

# openbox with its built-in settings and Alt+F4 closing the active window, as on a desktop (an
# empty file would make it open an error dialog, a window that could take the focus); it runs
# its start-up command once it manages the screen.
cat >"$SCRATCH/rc.xml" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<openbox_config xmlns="http://openbox.org/3.4/rc">
  <keyboard><keybind key="A-F4"><action name="Close"/></keybind></keyboard>
</openbox_config>
XML
openbox --sm-disable --config-file "$SCRATCH/rc.xml" --startup "touch $SCRATCH/wm-ready" \
  >"$SCRATCH/openbox.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
  [ -e "$SCRATCH/wm-ready" ] && break
  sleep 0.05
done
if [ ! -e "$SCRATCH/wm-ready" ]; then
  echo "openbox did not start:" >&2
  cat "$SCRATCH/openbox.log" >&2
  exit 1
fi

export QT_QPA_PLATFORM=xcb
"$@"
