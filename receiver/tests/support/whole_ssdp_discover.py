#!/usr/bin/python3
"""Discovery as a GSSDP client sees it: an ssdp:all browser on one
interface and address family, printing each resource that comes and goes:

  available <USN> <LOCATION>
  unavailable <USN>

Run in the peer namespace of the test network by the whole-receiver tests.
Prints "browsing" once it searches; ends after --seconds or on SIGTERM,
exit 0; 2 when GSSDP cannot be loaded.
"""
import argparse
import signal
import sys

try:
    import gi

    gi.require_version("GSSDP", "1.6")
    from gi.repository import GLib, GSSDP, Gio
except (ImportError, ValueError) as error:
    print("cannot load GSSDP 1.6: %s" % error)
    sys.exit(2)


def link_local_address(interface):
    """The interface's IPv6 link-local address, from the kernel's table."""
    with open("/proc/net/if_inet6") as table:
        for line in table:
            fields = line.split()
            if fields[5] == interface and fields[0].startswith("fe80"):
                digits = fields[0]
                return ":".join(digits[i:i + 4] for i in range(0, 32, 4))
    return None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--interface", default="qv1")
    parser.add_argument("--family", type=int, default=4)
    parser.add_argument("--ipv4", default="10.77.0.2")
    parser.add_argument("--seconds", type=int, default=20)
    args = parser.parse_args()
    address = args.ipv4 if args.family == 4 else link_local_address(args.interface)
    if address is None:
        print("no address on %s" % args.interface, flush=True)
        return 1
    client = GSSDP.Client.new_full(args.interface, Gio.InetAddress.new_from_string(address), 0,
                                   GSSDP.UDAVersion.VERSION_1_0)
    browser = GSSDP.ResourceBrowser.new(client, "ssdp:all")

    def on_available(browser, usn, locations):
        print("available %s %s" % (usn, " ".join(locations)), flush=True)

    def on_unavailable(browser, usn):
        print("unavailable %s" % usn, flush=True)

    browser.connect("resource-available", on_available)
    browser.connect("resource-unavailable", on_unavailable)
    browser.set_active(True)
    print("browsing", flush=True)
    loop = GLib.MainLoop()
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, loop.quit)
    GLib.timeout_add_seconds(args.seconds, loop.quit)
    loop.run()
    return 0


if __name__ == "__main__":
    sys.exit(main())
