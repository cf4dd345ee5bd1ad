#!/usr/bin/env bash
# A throw-away PostgreSQL server for the service's tests, on loopback.
#   postgres.sh start DIR   creates a cluster in a temporary folder, starts it
#                           and writes its URL to DIR/url
#   postgres.sh stop DIR    stops it and removes the folder
#   postgres.sh stop-keep DIR    stops it, keeping its data (a database outage)
#   postgres.sh start-again DIR  starts that cluster again on the same port
# PostgreSQL refuses to run as root: as root the server runs as "nobody", in a
# folder under /tmp that it can reach wherever the build tree lives.
set -euo pipefail
action=$1
state=$2
bin=$(ls -d /usr/lib/postgresql/*/bin | sort -V | tail -1)

as_owner() {
    if [ "$(id -u)" -eq 0 ]; then
        setpriv --reuid=nobody --regid=nogroup --clear-groups -- "$@"
    else
        "$@"
    fi
}

stop() {
    if [ -f "$state/folder" ]; then
        folder=$(cat "$state/folder")
        as_owner "$bin/pg_ctl" -D "$folder/data" stop -m fast >/dev/null 2>&1 || true
        rm -rf "$folder"
    fi
    rm -rf "$state"
}

run_server() {
    as_owner "$bin/pg_ctl" -D "$1/data" -l "$1/server.log" -w -t 60 start \
        -o "-c listen_addresses=127.0.0.1 -p $2 -k $1 -c fsync=off \
            -c synchronous_commit=off -c full_page_writes=off -c max_connections=200" >/dev/null
}

case $action in
start)
    stop
    mkdir -p "$state"
    folder=$(mktemp -d /tmp/tesmo-postgres.XXXXXX)
    echo "$folder" >"$state/folder"
    if [ "$(id -u)" -eq 0 ]; then chown nobody:nogroup "$folder"; fi
    as_owner "$bin/initdb" -D "$folder/data" -U tesmo --auth=trust --encoding=UTF8 \
        --locale=C.UTF-8 >"$folder/initdb.log" 2>&1
    # A free port: ask the kernel for one, then hand it to the server.
    port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    echo "$port" >"$state/port"
    run_server "$folder" "$port"
    as_owner "$bin/createdb" -h 127.0.0.1 -p "$port" -U tesmo tesmo
    echo "postgresql://tesmo@127.0.0.1:$port/tesmo" >"$state/url"
    ;;
stop)
    stop
    ;;
stop-keep)
    as_owner "$bin/pg_ctl" -D "$(cat "$state/folder")/data" -w -t 60 stop -m fast >/dev/null
    ;;
start-again)
    run_server "$(cat "$state/folder")" "$(cat "$state/port")"
    ;;
*)
    echo "usage: $0 start|stop|stop-keep|start-again DIR" >&2
    exit 2
    ;;
esac
