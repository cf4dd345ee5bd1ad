#!/usr/bin/env bash
# Runs Tesmo against the reference service on loopback: installs what is
# missing, builds, starts the service with a demo account (its database lives
# in the user's data folder), runs the program and stops the service after it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh
build=${TESMO_BUILD_DIR:-build}
address=127.0.0.1:8787

log=$(mktemp -t tesmo-service.XXXXXX)
service_pid=""
cleanup() {
    if [ -n "$service_pid" ]; then
        kill "$service_pid" 2>/dev/null || true
        wait "$service_pid" 2>/dev/null || true
    fi
    rm -f "$log"
}
trap cleanup EXIT INT TERM

"$build/service/tesmo-service" serve --demo --listen "$address" >"$log" 2>&1 &
service_pid=$!

# The service prints its listening line once the port is open.
for _ in $(seq 100); do
    grep -q "listening on" "$log" && break
    if ! kill -0 "$service_pid" 2>/dev/null; then
        cat "$log" >&2
        echo "The Tesmo service did not start (is $address already in use?)." >&2
        exit 1
    fi
    sleep 0.1
done
if ! grep -q "listening on" "$log"; then
    cat "$log" >&2
    echo "The Tesmo service did not start listening on $address." >&2
    exit 1
fi
cat "$log"

status=0
"$build/host/tesmo" "$@" || status=$?
exit "$status"
