"""What both GUPnP control points of the receiver tests share: their
context, and the subscription they make."""
from gi.repository import GLib, GSSDP, GUPnP, Gio


def new_context(interface, address):
    """A GUPnP context on the interface and address, or None. GUPnP serves
    HTTP on the number of the UDP port the kernel gave its search socket,
    and that TCP port may be taken (by a connection of another peer in the
    namespace): another UDP port then gives another try."""
    for _ in range(20):
        try:
            return GUPnP.Context.new_full(interface, Gio.InetAddress.new_from_string(address), 0,
                                          GSSDP.UDAVersion.VERSION_1_0)
        except GLib.Error as error:
            if not error.matches(GUPnP.ServerError.quark(), GUPnP.ServerError.OTHER):
                raise
            print("context: %s; another port" % error.message, flush=True)
    return None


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
