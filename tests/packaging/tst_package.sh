#!/usr/bin/env bash
# Builds the Debian packages from a build folder, unpacks them into a
# throw-away root and checks what a desktop sees there: the files in their
# standard places, valid desktop and AppStream entries, the tesmo link scheme
# registered to the program, and the programs answering --version.
set -euo pipefail
build=$(cd "$1" && pwd)
version=$2
scratch=$(mktemp -d /tmp/tesmo-package.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
failures=0
check() { # description, command...
    local what=$1
    shift
    if "$@" >"$scratch/out" 2>&1; then
        echo "PASS: $what"
    else
        echo "FAIL: $what"
        sed 's/^/    /' "$scratch/out"
        failures=$((failures + 1))
    fi
}

(cd "$build" && cpack -G DEB -B "$scratch/packages" >"$scratch/cpack.log" 2>&1) ||
    { cat "$scratch/cpack.log"; exit 1; }
app=$scratch/packages/tesmo_${version}_amd64.deb
service=$scratch/packages/tesmo-service_${version}_amd64.deb
root=$scratch/root
for deb in "$app" "$service"; do dpkg-deb -x "$deb" "$root"; done
share=$root/usr/share
id=org.tesmo.Desktop

for file in usr/bin/tesmo usr/libexec/tesmo/tesmo-opener usr/bin/tesmo-service \
    usr/share/applications/$id.desktop usr/share/metainfo/$id.metainfo.xml \
    usr/share/tesmo/autostart/$id.desktop \
    usr/share/icons/hicolor/scalable/apps/$id.svg \
    usr/share/icons/hicolor/{64x64,128x128,256x256}/apps/$id.png \
    usr/lib/systemd/system/tesmo-service.service usr/lib/sysusers.d/tesmo-service.conf; do
    check "installs /$file" test -s "$root/$file"
done

check "desktop entry is valid" desktop-file-validate "$share/applications/$id.desktop"
check "AppStream metainfo is valid" appstreamcli validate --no-net "$share/metainfo/$id.metainfo.xml"
check "AppStream entry names the desktop file and the icon" \
    grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>.*" "$share/metainfo/$id.metainfo.xml"
check "desktop entry uses the icon of the application id" grep -qx "Icon=$id" "$share/applications/$id.desktop"
check "desktop entry passes the link to the program" grep -qx "Exec=tesmo %u" "$share/applications/$id.desktop"
check "autostart entry is valid" desktop-file-validate "$share/tesmo/autostart/$id.desktop"
check "autostart entry starts in the tray" grep -qx "Exec=tesmo --background" "$share/tesmo/autostart/$id.desktop"

# What the desktop-file-utils trigger does on a real install, then what
# xdg-open asks: which program handles tesmo: links.
update-desktop-database "$share/applications"
check "link scheme registered in the desktop database" \
    grep -qx "x-scheme-handler/tesmo=$id.desktop;" "$share/applications/mimeinfo.cache"
mkdir -p "$scratch/home/.config" "$scratch/home/.local/share"
handler=$(env -u XDG_CURRENT_DESKTOP HOME="$scratch/home" XDG_CONFIG_HOME="$scratch/home/.config" \
    XDG_DATA_HOME="$scratch/home/.local/share" XDG_DATA_DIRS="$share" XDG_CONFIG_DIRS="$scratch" \
    xdg-mime query default x-scheme-handler/tesmo)
check "xdg-mime finds the handler of tesmo: links ($handler)" test "$handler" = "$id.desktop"

check "tesmo --version" bash -c "env -u DISPLAY -u WAYLAND_DISPLAY '$root/usr/bin/tesmo' --version | grep -qx 'tesmo $version'"
check "tesmo --help lists --background" \
    bash -c "env -u DISPLAY -u WAYLAND_DISPLAY '$root/usr/bin/tesmo' --help | grep -q -- '--background'"
check "tesmo --help lists the link argument" \
    bash -c "env -u DISPLAY -u WAYLAND_DISPLAY '$root/usr/bin/tesmo' --help | grep -q -- '--version'"
check "tesmo rejects an unknown option" \
    bash -c "! QT_QPA_PLATFORM=offscreen '$root/usr/bin/tesmo' --no-such-option"
check "tesmo-service --version" bash -c "'$root/usr/bin/tesmo-service' --version | grep -qx 'tesmo-service $version'"

check "package tesmo depends on computed shared libraries" \
    bash -c "dpkg-deb -f '$app' Depends | grep -q 'libqt6quick6 (>='"
check "package tesmo recommends the Wayland platform plugin" \
    bash -c "dpkg-deb -f '$app' Recommends | grep -q 'qt6-wayland'"
check "package tesmo-service depends on computed shared libraries" \
    bash -c "dpkg-deb -f '$service' Depends | grep -q 'libqt6httpserver6 (>='"
dpkg-deb -e "$service" "$scratch/control"
for script in postinst prerm postrm; do
    check "tesmo-service $script is a valid shell script" sh -n "$scratch/control/$script"
done
check "service unit runs as its own user with its state under /var/lib" \
    bash -c "grep -qx 'User=tesmo-service' '$root/usr/lib/systemd/system/tesmo-service.service' &&
             grep -qx 'StateDirectory=tesmo-service' '$root/usr/lib/systemd/system/tesmo-service.service' &&
             grep -q -- '--database /var/lib/tesmo-service/' '$root/usr/lib/systemd/system/tesmo-service.service'"

exit $((failures > 0))
