#!/usr/bin/env bash
# Builds every test with AddressSanitizer + UndefinedBehaviorSanitizer into
# build-asan/ (or $TESMO_ASAN_BUILD_DIR) and runs them; any report fails.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${TESMO_ASAN_BUILD_DIR:-build-asan}
TESMO_BUILD_DIR=$build scripts/build.sh -DTESMO_SANITIZE=ON
# Leaks are not checked: the desktop libraries (fontconfig, Mesa, D-Bus) keep
# process-long allocations that LeakSanitizer reports on every exit.
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=0:halt_on_error=1:strict_init_order=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TESMO_SANITIZERS=1
scripts/headless-session.sh ctest --test-dir "$build" --output-on-failure -j2 "$@"
