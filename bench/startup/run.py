#!/usr/bin/env python3
"""Start-up benchmark: process start to the first frame of the sign-in page,
and peak RSS, of tesmo (built as tesmo-bench-host, which ends after that
frame) against a bare Qt Quick Controls window, under the current display (run
inside scripts/headless-session.sh), with OpenGL and with the software
renderer. Prints medians and ratios.

usage: scripts/headless-session.sh bench/startup/run.py [BUILD_DIR] [RUNS]
"""
import os
import statistics
import subprocess
import sys
import time

build = sys.argv[1] if len(sys.argv) > 1 else "build"
runs = int(sys.argv[2]) if len(sys.argv) > 2 else 9
programs = {
    "tesmo": os.path.join(build, "bench", "startup", "tesmo-bench-host"),
    "bare": os.path.join(build, "bench", "startup", "bench_bare_window"),
}
renderers = {"opengl": {}, "software": {"QT_QUICK_BACKEND": "software"}}


def once(path, extra):
    env = dict(os.environ, QML_DISABLE_DISK_CACHE="1")
    env.update(extra)
    start = time.time()
    out = subprocess.run([path], env=env, capture_output=True, text=True, timeout=60).stdout
    values = dict(line.split(" ", 1) for line in out.splitlines() if " " in line)
    return int(values["first-frame-epoch-ms"]) - start * 1000, int(values["peak-rss-kib"]) / 1024


print(f"{'renderer':10} {'program':6} {'first frame ms':>15} {'peak RSS MiB':>13}")
for renderer, extra in renderers.items():
    medians = {}
    for name, path in programs.items():
        once(path, extra)  # warm the file cache
        samples = [once(path, extra) for _ in range(runs)]
        ms = statistics.median(s[0] for s in samples)
        mib = statistics.median(s[1] for s in samples)
        medians[name] = (ms, mib)
        print(f"{renderer:10} {name:6} {ms:15.0f} {mib:13.1f}")
    t, b = medians["tesmo"], medians["bare"]
    print(f"{renderer:10} {'ratio':6} {t[0] / b[0]:15.2f} {t[1] / b[1]:13.2f}")
