#!/usr/bin/python3
"""Drives the real tesmo window through its accessibility tree (AT-SPI).

  atspi_driver.py wait NAME        until a shown element is named NAME
  atspi_driver.py gone NAME        until no shown element is named NAME
  atspi_driver.py click NAME       a mouse click in the middle of the shown,
                                   enabled button named NAME
  atspi_driver.py type-password T  clicks the shown password field, types T

Exit status 0 on success; 1 with the shown elements on stderr after the
time-out (TESMO_DRIVER_TIMEOUT seconds, default 20).
"""
import os
import subprocess
import sys
import time

import pyatspi

TIMEOUT = float(os.environ.get("TESMO_DRIVER_TIMEOUT", "20"))


def shown(node):
    states = node.getState()
    return states.contains(pyatspi.STATE_SHOWING) and states.contains(pyatspi.STATE_VISIBLE)


def elements():
    """Every shown element of the tesmo application: (role, name, node)."""
    found = []
    desktop = pyatspi.Registry.getDesktop(0)

    def walk(node):
        try:
            role, name = node.getRoleName(), node.name
            if not shown(node):
                return
        except Exception:  # an element that went away meanwhile
            return
        found.append((role, name, node))
        for i in range(node.childCount):
            child = node.getChildAtIndex(i)
            if child is not None:
                walk(child)

    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is not None and app.name == "Tesmo":
            for j in range(app.childCount):
                walk(app.getChildAtIndex(j))
    return found


def until(find, what):
    deadline = time.monotonic() + TIMEOUT
    while True:
        result = find()
        if result:
            return result
        if time.monotonic() > deadline:
            sys.stderr.write("timed out waiting for %s; shown:\n" % what)
            for role, name, _ in elements():
                sys.stderr.write("  %s %r\n" % (role, name))
            sys.exit(1)
        time.sleep(0.1)


def named(name, role=None):
    def find():
        for r, n, node in elements():
            if n == name and (role is None or r == role):
                return node
        return None
    return find


def click_at(node):
    x, y, w, h = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    subprocess.run(["xdotool", "mousemove", str(x + w // 2), str(y + h // 2),
                    "click", "1"], check=True)


def enabled(find):
    def check():
        node = find()
        if node is not None and node.getState().contains(pyatspi.STATE_SENSITIVE):
            return node
        return None
    return check


def main(argv):
    command, argument = argv[1], argv[2]
    if command == "wait":
        until(named(argument), repr(argument))
    elif command == "gone":
        until(lambda: named(argument)() is None or None, "%r to go" % argument)
    elif command == "click":
        click_at(until(enabled(named(argument, "push button")), "button %r" % argument))
    elif command == "type-password":
        field = until(lambda: next((node for r, _, node in elements() if r == "password text"),
                                   None), "the password field")
        click_at(field)
        time.sleep(0.2)
        subprocess.run(["xdotool", "type", "--delay", "30", argument], check=True)
    else:
        sys.exit("unknown command " + command)


if __name__ == "__main__":
    main(sys.argv)
