#!/usr/bin/env bash
# The project's test command: installs what is missing, builds, checks the
# format and the QML (scripts/lint.sh), runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh
build=${TESMO_BUILD_DIR:-build}
scripts/lint.sh "$build"
scripts/headless-session.sh ctest --test-dir "$build" --output-on-failure -j2 "$@"
# The same tests built with AddressSanitizer + UBSan, then the fuzz targets.
scripts/test-sanitizers.sh "$@"
scripts/test-fuzz.sh
