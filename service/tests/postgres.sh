#!/usr/bin/env bash
# A throw-away PostgreSQL server for the service's tests, on loopback.
#   postgres.sh start DIR   creates the cluster in DIR, starts it and writes
#                           its URL to DIR/url
#   postgres.sh stop DIR    stops it and removes DIR
# PostgreSQL refuses to run as root: as root the server runs as "nobody".
set -euo pipefail
action=$1
dir=$2
bin=$(ls -d /usr/lib/postgresql/*/bin | sort -V | tail -1)

as_owner() {
    if [ "$(id -u)" -eq 0 ]; then
        setpriv --reuid=nobody --regid=nogroup --clear-groups -- "$@"
    else
        "$@"
    fi
}

case $action in
start)
    if [ -f "$dir/url" ]; then
        as_owner "$bin/pg_ctl" -D "$dir/data" stop -m immediate >/dev/null 2>&1 || true
    fi
    rm -rf "$dir"
    mkdir -p "$dir"
    if [ "$(id -u)" -eq 0 ]; then chown nobody:nogroup "$dir"; fi
    as_owner "$bin/initdb" -D "$dir/data" -U tesmo --auth=trust --encoding=UTF8 \
        --locale=C.UTF-8 >"$dir/initdb.log" 2>&1
    # A free port: ask the kernel for one, then hand it to the server.
    port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    as_owner "$bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 start \
        -o "-c listen_addresses=127.0.0.1 -p $port -k $dir -c fsync=off \
            -c synchronous_commit=off -c full_page_writes=off -c max_connections=200" >/dev/null
    as_owner "$bin/createdb" -h 127.0.0.1 -p "$port" -U tesmo tesmo
    echo "postgresql://tesmo@127.0.0.1:$port/tesmo" >"$dir/url"
    ;;
stop)
    if [ -d "$dir/data" ]; then
        as_owner "$bin/pg_ctl" -D "$dir/data" stop -m fast >/dev/null 2>&1 || true
    fi
    rm -rf "$dir"
    ;;
*)
    echo "usage: $0 start|stop DIR" >&2
    exit 2
    ;;
esac
