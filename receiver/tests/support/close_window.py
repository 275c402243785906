#!/usr/bin/python3
"""Asks the X window whose name holds the argument to close, the way a
window manager's close button does: a WM_DELETE_WINDOW client message.
Exits 0 once sent, 1 when no such window is there (yet)."""
import sys

from Xlib import X, display, error, protocol


def window_name(window):
    try:
        name = window.get_wm_name()
    except error.XError:
        return ""
    if isinstance(name, bytes):
        return name.decode("utf-8", "replace")
    return name or ""


def find(window, text):
    try:
        children = window.query_tree().children
    except error.XError:
        return None
    for child in children:
        if text in window_name(child):
            return child
        found = find(child, text)
        if found is not None:
            return found
    return None


def main():
    shown = display.Display()
    target = find(shown.screen().root, sys.argv[1])
    if target is None:
        return 1
    protocols = shown.intern_atom("WM_PROTOCOLS")
    delete = shown.intern_atom("WM_DELETE_WINDOW")
    message = protocol.event.ClientMessage(
        window=target, client_type=protocols, data=(32, [delete, X.CurrentTime, 0, 0, 0]))
    target.send_event(message)
    shown.flush()
    return 0


sys.exit(main())
