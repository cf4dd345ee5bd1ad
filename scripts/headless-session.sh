#!/usr/bin/env bash
# Runs a command in a throw-away desktop session: a private D-Bus session bus,
# an unlocked gnome-keyring (Secret Service), an Xvfb display and a temporary
# HOME, so nothing touches the real user's keyring, settings or screen.
set -euo pipefail

if [ -z "${TESMO_IN_HEADLESS_SESSION:-}" ]; then
    export TESMO_IN_HEADLESS_SESSION=1
    exec dbus-run-session --config-file="$(dirname "$0")/session-bus.conf" -- "$0" "$@"
fi

scratch=$(mktemp -d /tmp/tesmo-session.XXXXXX)
export HOME="$scratch/home" XDG_RUNTIME_DIR="$scratch/run" XDG_CACHE_HOME="$scratch/cache"
export XDG_CONFIG_HOME="$scratch/home/.config" XDG_DATA_HOME="$scratch/home/.local/share"
mkdir -p "$HOME" "$XDG_CACHE_HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME"
mkdir -m 700 "$XDG_RUNTIME_DIR"

xvfb_pid=""
cleanup() {
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
    [ -n "${keyring_pid:-}" ] && kill "$keyring_pid" 2>/dev/null || true
    rm -rf "$scratch"
}
trap cleanup EXIT

# An empty line on stdin creates and unlocks the login keyring; without it
# writes fail, and with a locked one they hang on a prompt.
eval "$(echo "" | gnome-keyring-daemon --unlock --components=secrets)"
keyring_pid=${GNOME_KEYRING_PID:-}
export GNOME_KEYRING_CONTROL

if [ -z "${TESMO_NO_DISPLAY:-}" ]; then
    # -noreset: by default the server resets when its last client leaves,
    # and a program that connects in that moment is refused.
    Xvfb -displayfd 3 -screen 0 "${TESMO_SCREEN:-1280x800x24}" -nolisten tcp -noreset \
        3>"$scratch/display" >/dev/null 2>&1 &
    xvfb_pid=$!
    for _ in $(seq 100); do [ -s "$scratch/display" ] && break; sleep 0.05; done
    export DISPLAY=":$(cat "$scratch/display")"
fi

"$@"
