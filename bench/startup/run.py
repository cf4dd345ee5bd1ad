#!/usr/bin/env python3
"""Start-up benchmark: process start to the first frame, and peak RSS, of
tesmo (built as tesmo-bench-host, which ends after that frame) against a bare
Qt Quick Controls window, under the current display (run inside
scripts/headless-session.sh), with each program's own renderer, with OpenGL
forced and with the software renderer, for two starts:
  signed-out  the first frame of the sign-in page (empty keyring);
  signed-in   the first frame of the inbox showing its first page, with the
              reference service on the default address and the demo account's
              session in the keyring.
Samples of tesmo and of the bare window alternate, so that a busy machine
weighs on both alike. Prints medians and ratios; with --idle SECONDS, also the
CPU time and wake-ups of the real program left alone for that long.
"free" is tesmo with its sandbox left off (a switch of the bench host only),
and "confine ms" what splitting off the opener and entering the sandbox took.

usage: scripts/headless-session.sh bench/startup/run.py [BUILD_DIR] [RUNS] [--idle SECONDS]
"""
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

args = [a for a in sys.argv[1:]]
idle = 0
if "--idle" in args:
    i = args.index("--idle")
    idle = int(args[i + 1])
    del args[i:i + 2]
build = args[0] if args else "build"
runs = int(args[1]) if len(args) > 1 else 15
host = os.path.join(build, "bench", "startup", "tesmo-bench-host")
programs = {
    "tesmo": (host, {}),
    "free": (host, {"TESMO_BENCH_UNCONFINED": "1"}),
    "bare": (os.path.join(build, "bench", "startup", "bench_bare_window"), {}),
}
service = os.path.join(build, "service", "tests", "tesmo-service-for-tests")
sign_in = os.path.join(build, "bench", "startup", "tesmo-bench-sign-in")
program = os.path.join(build, "host", "tesmo")
# "default" leaves the choice to each program: without a GPU tesmo picks the
# software renderer, the bare window stays on (emulated) OpenGL.
renderers = {"default": {}, "opengl": {"QSG_RHI_BACKEND": "opengl"},
             "software": {"QT_QUICK_BACKEND": "software"}}


def once(program, extra):
    path, own = program
    env = dict(os.environ)
    env.update(extra)
    env.update(own)
    start = time.time()
    out = subprocess.run([path], env=env, capture_output=True, text=True, timeout=60).stdout
    values = dict(line.split(" ", 1) for line in out.splitlines() if " " in line)
    return (int(values["first-frame-epoch-ms"]) - start * 1000,
            int(values["peak-rss-kib"]) / 1024, values.get("screen", "-"),
            float(values.get("confine-ms", "0")))


def measure(start_name, expected_screen):
    for renderer, extra in renderers.items():
        samples = {name: [] for name in programs}
        for program in programs.values():
            once(program, extra)  # warm the file cache
        for i in range(runs):
            order = list(programs.items())
            if i % 2:
                order.reverse()
            for name, program in order:
                sample = once(program, extra)
                if name == "tesmo" and sample[2] != expected_screen:
                    sys.exit(f"tesmo showed {sample[2]}, not {expected_screen}")
                samples[name].append(sample)
        medians = {}
        for name, values in samples.items():
            medians[name] = (statistics.median(s[0] for s in values),
                             statistics.median(s[1] for s in values))
            confine = statistics.median(s[3] for s in values)
            print(f"{start_name:11} {renderer:9} {name:6} {medians[name][0]:15.0f} "
                  f"{medians[name][1]:13.1f} {confine:10.2f}", flush=True)
        t, b = medians["tesmo"], medians["bare"]
        print(f"{start_name:11} {renderer:9} {'ratio':6} {t[0] / b[0]:15.2f} {t[1] / b[1]:13.2f}",
              flush=True)


def cpu_and_wakeups(pid):
    """CPU time of the whole process; wake-ups of its main thread (the event loop)."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    ticks = int(fields[11]) + int(fields[12])
    switches = 0
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                switches += int(line.split()[1])
    return ticks * 1000 / os.sysconf("SC_CLK_TCK"), switches


def measure_idle(start_name):
    for name, path in (("tesmo", program), ("bare", programs["bare"][0])):
        env = dict(os.environ, QT_QUICK_BACKEND="software")
        if name == "bare":
            # The bare window quits after its first frame unless kept open.
            env["TESMO_BARE_STAY"] = "1"
        process = subprocess.Popen([path], env=env, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        # Settled: started, first page shown, and the caret done blinking
        # (it rests ten seconds after the last input).
        time.sleep(15)
        cpu0, wake0 = cpu_and_wakeups(process.pid)
        time.sleep(idle)
        cpu1, wake1 = cpu_and_wakeups(process.pid)
        process.send_signal(signal.SIGTERM)
        process.wait(timeout=10)
        print(f"{start_name:11} idle {name:6} {idle} s: CPU {cpu1 - cpu0:.0f} ms, "
              f"{wake1 - wake0} main-thread wake-ups", flush=True)


def start_service(folder):
    process = subprocess.Popen([service, "--demo", "--fast-hash", "--database",
                                os.path.join(folder, "bench.db")],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    text = ""
    while "sending key" not in text:
        line = process.stdout.readline()
        if not line:
            sys.exit("the service did not start")
        text += line
    account = re.search(r"Demo account: (\S+) / password (\S+), account number (\d+)", text)
    key = re.search(r"Demo sending key: (\S+)", text).group(1)
    # A full first page: the demo's six and fourteen more.
    for i in range(14):
        subprocess.run([service, "send", "--key", key, "--account", account.group(3),
                        "--title", f"构建 #{i + 1} 已完成", "--body", "全部测试通过。",
                        "--level", "success"], check=True, stdout=subprocess.DEVNULL)
    return process, account.group(1), account.group(2)


subprocess.run([sign_in, "--out"], check=True)
print(f"{'start':11} {'renderer':9} {'program':6} {'first frame ms':>15} {'peak RSS MiB':>13} "
      f"{'confine ms':>10}")
measure("signed-out", "sign-in")
if idle:
    measure_idle("signed-out")
folder = tempfile.mkdtemp()
service_process, email, password = start_service(folder)
try:
    subprocess.run([sign_in, email, password], check=True)
    measure("signed-in", "home")
    if idle:
        measure_idle("signed-in")
finally:
    service_process.terminate()
    service_process.wait()
    shutil.rmtree(folder)
