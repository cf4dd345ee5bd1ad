#!/usr/bin/env bash
# Regenerates docs/screenshots/*.png: builds the screenshot tool and renders
# every named screen state under Xvfb. Extra arguments pick states by name.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${TESMO_SCREENSHOT_BUILD:-$root/build}"

cmake -S "$root" -B "$build" -G Ninja >/dev/null
cmake --build "$build" --target tesmo-screenshots
# Software rendering: the same pixels on every machine, no GL driver needed.
export QT_QUICK_BACKEND=software QML_DISABLE_DISK_CACHE=1
# Under C.UTF-8, and the Han glyph shot once more under en_US.UTF-8.
LANG=C.UTF-8 LC_ALL=C.UTF-8 TESMO_SCREEN=1600x1200x24 "$root/scripts/headless-session.sh" \
    "$build/tools/screenshots/tesmo-screenshots" "$root/docs/screenshots" "$@"
LANG=en_US.UTF-8 LC_ALL=en_US.UTF-8 TESMO_SCREEN=1600x1200x24 "$root/scripts/headless-session.sh" \
    "$build/tools/screenshots/tesmo-screenshots" "$root/docs/screenshots" han-glyphs-en_US
"$root/scripts/program-screenshots.sh" "$build" "$root/docs/screenshots"
