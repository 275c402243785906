"""The GUPnP context every GUPnP control point of the tests makes. The
caller has loaded GUPnP 1.6 and GSSDP 1.6 (gi.require_version)."""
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
