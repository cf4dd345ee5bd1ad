#!/usr/bin/env bash
# Installs the Debian packages the project needs; only what is missing, so a
# second run is quick and offline.
set -euo pipefail

packages=(
    # build
    cmake ninja-build g++ clang-format pkg-config
    qt6-base-dev qt6-declarative-dev qt6-declarative-dev-tools qt6-svg-dev
    qt6-httpserver-dev qt6-tools-dev-tools qtkeychain-qt6-dev qcoro-qt6-dev libgl-dev
    libsodium-dev libfontconfig-dev libboost1.81-dev libxcb1-dev libicu-dev
    # QML runtime
    qml6-module-qtqml qml6-module-qtquick qml6-module-qtqml-models
    qml6-module-qtquick-controls qml6-module-qtquick-layouts
    qml6-module-qtquick-templates qml6-module-qtquick-window
    qml6-module-qtqml-workerscript qml6-module-qttest qml6-module-qtquick-dialogs
    qt6-qpa-plugins libqt6sql6-sqlite libqt6sql6-psql libqt6svg6
    # secure store (QtKeychain loads libsecret at run time without depending on it)
    libsecret-1-0 gnome-keyring libsecret-tools
    # headless desktop for tests and screenshots
    xvfb xauth dbus dbus-x11 x11-utils xdotool imagemagick
    fonts-noto-cjk fonts-material-design-icons-iconfont librsvg2-bin
    # the authorization end-to-end test: the desktop's link opener, a fetching
    # stand-in for the browser, accessibility to drive the pages, the clipboard
    xdg-utils curl at-spi2-core python3-pyatspi gir1.2-atspi-2.0 xclip iproute2 util-linux
    # a stock OAuth 2.0 client library, the service's test of the token answer
    python3-requests python3-requests-oauthlib
    # certificates and keys for the service's TLS tests
    openssl
    # the PostgreSQL server the service's tests start for themselves
    postgresql
    # packaging and its checks; the Wayland platform the package recommends
    dpkg-dev file desktop-file-utils appstream qt6-wayland weston
    # the Wayland end-to-end test: a wlroots compositor, and the protocols its
    # peer client is built from
    sway libwayland-dev libwayland-bin wayland-protocols
    # fuzz targets: clang with libFuzzer and its sanitizers
    clang libclang-common-14-dev
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed'; then
        missing+=("$p")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
