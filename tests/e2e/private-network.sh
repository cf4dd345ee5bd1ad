#!/usr/bin/env bash
# Runs a command in a headless session of its own with a loopback network of
# its own, when the system allows one (root, or unprivileged user
# namespaces): the program under test talks to its build-time address
# (127.0.0.1:8787), which no other run on the machine may share. Elsewhere the
# command runs as it is, and that port must be free.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
ip=$(command -v ip || echo /usr/sbin/ip)

if [ "${TESMO_PRIVATE_NETWORK:-}" = inside ]; then
    "$ip" link set lo up
    unset TESMO_PRIVATE_NETWORK TESMO_IN_HEADLESS_SESSION
    exec "$root/scripts/headless-session.sh" "$@"
fi
for unshare in "unshare --net" "unshare --user --map-current-user --keep-caps --net"; do
    if $unshare "$ip" link set lo up 2>/dev/null; then
        exec env TESMO_PRIVATE_NETWORK=inside $unshare "$0" "$@"
    fi
done
exec "$@"
