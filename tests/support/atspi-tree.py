#!/usr/bin/env python3
"""Walks the accessibility tree one process publishes on the AT-SPI bus, as a screen reader walks it.

usage: atspi-tree.py PID LIMIT_SECONDS [ACTION NAME]

Waits (at most LIMIT_SECONDS) until the application with that process id has registered with the AT-SPI
registry, then prints its tree as one JSON object: every node with its role name, name, states, the names of its
actions and its children, read down from the application through the bus (no cache). With ACTION and NAME, then
does that action ("Press", "Toggle") on the first node of that name that offers it, as a reader's user does, and
prints a second line: "done", "no such node" or "refused". Exit status 2 when the application never appeared on
the bus.
"""
import json
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

MAX_DEPTH = 40  # far below anything real; stops a tree that points back at itself


def actions(node):
    iface = node.get_action_iface()
    if iface is None:
        return []
    return [iface.get_action_name(i) for i in range(iface.get_n_actions())]


def states(node):
    return sorted(Atspi.StateType(s).value_nick for s in node.get_state_set().get_states())


def walk(node, depth=0):
    out = {
        "role": node.get_role_name(),
        "name": node.get_name() or "",
        "states": states(node),
        "actions": actions(node),
        "children": [],
    }
    if depth < MAX_DEPTH:
        for i in range(node.get_child_count()):
            child = node.get_child_at_index(i)
            if child is not None:
                out["children"].append(walk(child, depth + 1))
    return out


def find_app(pid):
    desktop = Atspi.get_desktop(0)
    desktop.clear_cache()  # applications that registered since the last look
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is not None and app.get_process_id() == pid:
            return app
    return None


def find_node(node, action, name, depth=0):
    if node.get_name() == name and action in actions(node):
        return node
    if depth >= MAX_DEPTH:
        return None
    for i in range(node.get_child_count()):
        child = node.get_child_at_index(i)
        found = find_node(child, action, name, depth + 1) if child is not None else None
        if found is not None:
            return found
    return None


def main():
    pid = int(sys.argv[1])
    deadline = time.monotonic() + float(sys.argv[2])
    action, name = (sys.argv[3], sys.argv[4]) if len(sys.argv) > 4 else (None, None)
    # Each question may wait as long as the whole walk may take: on a loaded machine the application answers
    # late, and the library's own limit (under a second) would end the walk with an error.
    limit_ms = int(float(sys.argv[2]) * 1000)
    Atspi.set_timeout(limit_ms, limit_ms)
    app = find_app(pid)
    while app is None and time.monotonic() < deadline:
        time.sleep(0.2)  # the registry's list is read again; this walker listens to no announcements
        app = find_app(pid)
    if app is None:
        print("the application never registered on the accessibility bus", file=sys.stderr)
        return 2
    print("found the application; walking", file=sys.stderr, flush=True)
    app.set_cache_mask(Atspi.Cache.NONE)
    print(json.dumps(walk(app)), flush=True)
    if action is not None:
        node = find_node(app, action, name)
        if node is None:
            print("no such node", flush=True)
        else:
            done = node.get_action_iface().do_action(actions(node).index(action))
            print("done" if done else "refused", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
