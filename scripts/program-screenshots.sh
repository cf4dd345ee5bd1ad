#!/usr/bin/env bash
# Screenshots of the real program: signed in against the reference service
# (port 8787, the build's default address; a throw-away database), and the
# start-up failure window on a desktop without a keyring.
# Usage: scripts/program-screenshots.sh [BUILD_DIR] [OUT_DIR]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
out="${2:-$root/docs/screenshots}"
mkdir -p "$out"
scratch=$(mktemp -d /tmp/tesmo-shots.XXXXXX)
trap 'rm -rf "$scratch"' EXIT

cat >"$scratch/signed-in.sh" <<SCRIPT
set -euo pipefail
"$build/service/tesmo-service" serve --demo --database "$scratch/service.db" \
    --listen 127.0.0.1:8787 >"$scratch/service.log" 2>&1 &
service=\$!
trap 'kill \$service 2>/dev/null || true' EXIT
for _ in \$(seq 100); do grep -q "listening on" "$scratch/service.log" && break; sleep 0.1; done
"$build/host/tesmo" >/dev/null 2>&1 &
program=\$!
window=""
for _ in \$(seq 100); do
    window=\$(xdotool search --onlyvisible --name '^Tesmo\$' 2>/dev/null | head -1) && [ -n "\$window" ] && break
    sleep 0.1
done
sleep 1
# The sign-in form's two fields in the 1280 x 760 window.
xdotool mousemove --window "\$window" 990 387 click 1; sleep 0.3
xdotool type --delay 15 "demo@tesmo.local"
xdotool mousemove --window "\$window" 990 463 click 1; sleep 0.3
xdotool type --delay 15 "demo-password"; xdotool key Return
sleep 3
import -window "\$window" "$out/program-signed-in.png"
kill \$program
SCRIPT
QT_QUICK_BACKEND=software "$root/scripts/headless-session.sh" bash "$scratch/signed-in.sh"

# No keyring: a bare bus of our own and a display, nothing else.
cat >"$scratch/no-keyring.sh" <<SCRIPT
set -euo pipefail
"$build/host/tesmo" >/dev/null 2>&1 &
program=\$!
window=""
for _ in \$(seq 100); do
    window=\$(xdotool search --onlyvisible --name '无法启动' 2>/dev/null | head -1) && [ -n "\$window" ] && break
    sleep 0.1
done
sleep 0.5
import -window "\$window" "$out/program-no-keyring.png"
kill \$program
SCRIPT
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset 3>"$scratch/display" >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 100); do [ -s "$scratch/display" ] && break; sleep 0.05; done
HOME="$scratch" XDG_RUNTIME_DIR="$scratch" DISPLAY=":$(cat "$scratch/display")" \
    dbus-run-session --config-file="$root/scripts/session-bus.conf" -- bash "$scratch/no-keyring.sh" \
    2>/dev/null || true
kill "$xvfb"
