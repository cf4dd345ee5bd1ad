#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer + ASan + UBSan) into
# build-fuzz/ and runs each for a few seconds on its seeds and past crashes.
# A long run by hand: build-fuzz/fuzz_event_stream -max_total_time=1800 \
#   build-fuzz/work/fuzz_event_stream tests/fuzz/corpus/fuzz_event_stream
set -euo pipefail
cd "$(dirname "$0")/.."
build=${TESMO_FUZZ_BUILD_DIR:-build-fuzz}
cmake -S tests/fuzz -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
cmake --build "$build"
ctest --test-dir "$build" --output-on-failure
