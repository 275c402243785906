"""What both GUPnP control points of the receiver tests share: their
context (made as the device stack's tests make theirs), and the
subscription they make."""
import os
import sys

from gi.repository import GLib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..",
                                "upnp", "tests", "support"))
from gupnp_context import new_context  # noqa: E402,F401  (re-exported)


def subscribe(proxy, heard, step):
    """Subscribes the proxy to its service's events, and subscribes again
    every 3 s until heard() says that its first event came or that the
    proxy is no longer wanted (its device left); `step` notes each new try."""
    proxy.set_subscribed(True)
    GLib.timeout_add_seconds(3, _no_first_event, proxy, heard, step)


def _no_first_event(proxy, heard, step):
    # Under load GUPnP has been seen to take a first NOTIFY (answering 200)
    # that it never hands on, when it comes just after the SUBSCRIBE answer.
    # A new subscription gets a new first event.
    if heard():
        return False
    step("no initial event of %s: subscribing again" % proxy.get_service_type().split(":")[-2])
    proxy.set_subscribed(False)
    proxy.set_subscribed(True)
    return True
