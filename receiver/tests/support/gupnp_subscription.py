"""The subscription both GUPnP control points of the receiver tests make."""
from gi.repository import GLib


def subscribe(proxy, initial, step):
    """Subscribes the proxy to its service's events, and subscribes again
    every 3 s until the service is in `initial`, the set of services whose
    first event came; `step` notes each new try."""
    proxy.set_subscribed(True)
    GLib.timeout_add_seconds(3, _no_first_event, proxy, initial, step)


def _no_first_event(proxy, initial, step):
    # Under load GUPnP has been seen to take a first NOTIFY (answering 200)
    # that it never hands on, when it comes just after the SUBSCRIBE answer.
    # A new subscription gets a new first event.
    if proxy.get_service_type() in initial:
        return False
    step("no initial event of %s: subscribing again" % proxy.get_service_type().split(":")[-2])
    proxy.set_subscribed(False)
    proxy.set_subscribed(True)
    return True
