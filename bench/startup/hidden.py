#!/usr/bin/env python3
"""Hidden-window benchmark: RSS and CPU of tesmo started in the tray
(`tesmo --background`, signed out, with a stand-in tray host on the bus), split
into anonymous memory and mapped files,
15 s after start, against the bare Qt Quick Controls window shown, with each
program's own renderer, with OpenGL forced and with the software renderer;
then the reopening time (a second launch to the window mapped, as xdotool sees
it, so it includes the hand-over), the
RSS 15 s after that window is closed to the tray again ("after use"), and the
reopening time once more, now that the window exists. The proportional set
sizes after use and of the bare window split the pages shared with other
processes (the X server maps the same software graphics driver).

Started in the tray, the window is never made until it shows; after use, the
window's views and scene graph go, but the graphics driver it loaded stays.

usage: scripts/headless-session.sh bench/startup/hidden.py [BUILD_DIR] [RUNS]
"""
import ctypes
import ctypes.util
import os
import signal
import statistics
import subprocess
import sys
import time

build = sys.argv[1] if len(sys.argv) > 1 else "build"
runs = int(sys.argv[2]) if len(sys.argv) > 2 else 3
program = os.path.join(build, "host", "tesmo")
bare = os.path.join(build, "bench", "startup", "bench_bare_window")
# The tray test program serves a stand-in tray host with this variable.
watcher_program = os.path.join(build, "tests", "unit", "host", "tst_system_tray")
# "default" leaves the choice to each program: without a GPU tesmo picks the
# software renderer, the bare window stays on (emulated) OpenGL.
renderers = {"default": {}, "opengl": {"QSG_RHI_BACKEND": "opengl"},
             "software": {"QT_QUICK_BACKEND": "software"}}
settle = 15


def rss_mib(pid, field="VmRSS"):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1]) / 1024
    return 0.0


def pss_mib(pid):
    """Proportional set size: a page that n processes map counts 1/n here."""
    with open(f"/proc/{pid}/smaps_rollup") as f:
        for line in f:
            if line.startswith("Pss:"):
                return int(line.split()[1]) / 1024
    return 0.0


def cpu_ms(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) * 1000 / os.sysconf("SC_CLK_TCK")


def visible_window():
    out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Tesmo$"],
                         capture_output=True, text=True, timeout=10).stdout
    return bool(out.strip())


def close_window():
    """Asks the window to close as a window manager would (WM_DELETE_WINDOW)."""
    ids = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Tesmo$"],
                         capture_output=True, text=True, timeout=10).stdout.split()
    x = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11"))
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XInternAtom.restype = ctypes.c_ulong
    x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong),
                    ("send_event", ctypes.c_int), ("display", ctypes.c_void_p),
                    ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                    ("format", ctypes.c_int), ("l", ctypes.c_long * 5)]

    class XEvent(ctypes.Union):
        _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]

    x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                             ctypes.POINTER(XEvent)]
    x.XFlush.argtypes = [ctypes.c_void_p]
    x.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x.XOpenDisplay(None)
    for window in ids:
        event = XEvent()
        event.xclient.type = 33  # ClientMessage
        event.xclient.window = int(window)
        event.xclient.message_type = x.XInternAtom(display, b"WM_PROTOCOLS", 0)
        event.xclient.format = 32
        event.xclient.l[0] = x.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
        x.XSendEvent(display, int(window), 0, 0, ctypes.byref(event))
    x.XFlush(display)
    x.XCloseDisplay(display)


def reopen_ms(env):
    start = time.time()
    subprocess.run([program], env=env, check=True, timeout=30,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    while not visible_window():
        time.sleep(0.01)
    return (time.time() - start) * 1000


def start_watcher():
    env = dict(os.environ, TESMO_TEST_TRAY_WATCHER="1")
    process = subprocess.Popen([watcher_program], env=env, stdout=subprocess.DEVNULL)
    time.sleep(1)
    return process


def once(extra):
    env = dict(os.environ, **extra)
    tesmo = subprocess.Popen([program, "--background"], env=env,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(settle)
    if visible_window():
        sys.exit("tesmo --background showed its window: no tray host?")
    hidden = rss_mib(tesmo.pid)
    # Heap and the like against mapped files (libraries, fonts): only the
    # first is the program's own to give back.
    hidden_anon = rss_mib(tesmo.pid, "RssAnon")
    hidden_file = rss_mib(tesmo.pid, "RssFile")
    cpu0 = cpu_ms(tesmo.pid)
    time.sleep(5)
    idle_cpu = cpu_ms(tesmo.pid) - cpu0
    reopen = reopen_ms(env)
    time.sleep(3)
    shown = rss_mib(tesmo.pid)
    close_window()
    while visible_window():
        time.sleep(0.01)
    time.sleep(settle)
    after_use = rss_mib(tesmo.pid)
    after_use_pss = pss_mib(tesmo.pid)
    reopen_again = reopen_ms(env)
    tesmo.send_signal(signal.SIGTERM)
    tesmo.wait(timeout=10)

    env = dict(env, TESMO_BARE_STAY="1")
    bare_process = subprocess.Popen([bare], env=env, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL)
    time.sleep(settle)
    bare_rss = rss_mib(bare_process.pid)
    bare_pss = pss_mib(bare_process.pid)
    bare_process.send_signal(signal.SIGTERM)
    bare_process.wait(timeout=10)
    return (hidden, idle_cpu, reopen, shown, bare_rss, hidden_anon, hidden_file, after_use,
            reopen_again, after_use_pss, bare_pss)


watcher = start_watcher()
try:
    print(f"{'renderer':9} {'hidden MiB':>10} {'CPU 5 s ms':>10} {'reopen ms':>9} "
          f"{'shown MiB':>9} {'bare MiB':>8} {'hidden/bare':>11} {'anon MiB':>8} {'file MiB':>8} "
          f"{'after use MiB':>13} {'after/bare':>10} {'reopen again ms':>15} "
          f"{'after use PSS':>13} {'bare PSS':>8}")
    for renderer, extra in renderers.items():
        samples = [once(extra) for _ in range(runs)]
        m = [statistics.median(s[i] for s in samples) for i in range(11)]
        print(f"{renderer:9} {m[0]:10.1f} {m[1]:10.0f} {m[2]:9.0f} {m[3]:9.1f} {m[4]:8.1f} "
              f"{m[0] / m[4]:11.2f} {m[5]:8.1f} {m[6]:8.1f} {m[7]:13.1f} {m[7] / m[4]:10.2f} {m[8]:15.0f} "
              f"{m[9]:13.1f} {m[10]:8.1f}",
              flush=True)
finally:
    watcher.terminate()
    watcher.wait()
