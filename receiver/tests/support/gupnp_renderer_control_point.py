#!/usr/bin/python3
"""A GUPnP 1.6 control point against the receiver's media renderer, as a
phone app meets it: it searches on qv1 over IPv4, reads the description
and the three SCPDs, subscribes to AVTransport and RenderingControl, casts
a URI, plays, pauses, stops and sets the volume, and after each hears the
pushed TransportState or Volume in a LastChange event.

Run in the peer namespace of the test network by the receiver tests.
Prints each step; exits 0 when every step was done within the time, 1
otherwise, 2 when GUPnP cannot be loaded.
"""
import argparse
import sys

try:
    import gi

    gi.require_version("GUPnP", "1.6")
    gi.require_version("GSSDP", "1.6")
    from gi.repository import GLib, GObject, GSSDP, GUPnP, Gio

    from gupnp_subscription import subscribe
except (ImportError, ValueError) as error:
    print("cannot load GUPnP 1.6: %s" % error)
    sys.exit(2)

AV_TRANSPORT = "urn:schemas-upnp-org:service:AVTransport:1"
CONNECTION_MANAGER = "urn:schemas-upnp-org:service:ConnectionManager:1"
RENDERING_CONTROL = "urn:schemas-upnp-org:service:RenderingControl:1"
MEDIA_URI = "http://10.77.0.2:8000/clip.mp4"


class ControlPoint:
    def __init__(self, args):
        self.args = args
        self.loop = GLib.MainLoop()
        self.steps = []
        self.failure = None
        self.services = None
        # The services whose first event came; the script starts once both
        # have.
        self.initial = set()
        self.started = False
        # What each event must say before the next command goes; each entry:
        # (service, action, arguments, expected text in LastChange).
        self.script = [
            (AV_TRANSPORT, "SetAVTransportURI",
             [("InstanceID", "0"), ("CurrentURI", MEDIA_URI), ("CurrentURIMetaData", "")],
             'TransportState val="STOPPED"'),
            (AV_TRANSPORT, "Play", [("InstanceID", "0"), ("Speed", "1")],
             'TransportState val="PLAYING"'),
            (AV_TRANSPORT, "Pause", [("InstanceID", "0")], 'TransportState val="PAUSED_PLAYBACK"'),
            (AV_TRANSPORT, "Stop", [("InstanceID", "0")], 'TransportState val="STOPPED"'),
            (RENDERING_CONTROL, "SetVolume",
             [("InstanceID", "0"), ("Channel", "Master"), ("DesiredVolume", "30")],
             'val="30"'),
        ]
        self.waiting_for = None

    def step(self, text):
        self.steps.append(text)
        print("step: " + text, flush=True)

    def fail(self, text):
        if self.failure is None:
            self.failure = text
            print("failed: " + text, flush=True)
        self.loop.quit()

    def run(self):
        context = GUPnP.Context.new_full(
            self.args.interface, Gio.InetAddress.new_from_string(self.args.ipv4), 0,
            GSSDP.UDAVersion.VERSION_1_0)
        browser = GUPnP.ControlPoint.new(context, "urn:schemas-upnp-org:device:MediaRenderer:1")
        browser.connect("device-proxy-available", self.on_device)
        browser.set_active(True)
        GLib.timeout_add_seconds(self.args.timeout, self.on_timeout)
        self.loop.run()
        if self.failure is not None:
            return 1
        print("done: " + ", ".join(self.steps), flush=True)
        return 0

    def on_timeout(self):
        self.fail("timed out after: " + (", ".join(self.steps) or "nothing"))
        return False

    def on_device(self, browser, device):
        if device.get_udn() != self.args.udn or self.services is not None:
            return
        self.step("found %s" % device.get_friendly_name())
        self.services = {t: device.get_service(t)
                         for t in (AV_TRANSPORT, CONNECTION_MANAGER, RENDERING_CONTROL)}
        if any(s is None for s in self.services.values()):
            self.fail("services missing from the description")
            return
        self.pending_scpds = 3
        for proxy in self.services.values():
            proxy.introspect_async(None, self.on_scpd, None)

    def on_scpd(self, proxy, result, user_data):
        try:
            introspection = proxy.introspect_finish(result)
        except GLib.Error as error:
            self.fail("SCPD of %s: %s" % (proxy.get_service_type(), error.message))
            return
        count = len(introspection.list_actions())
        self.step("SCPD of %s: %d actions" % (proxy.get_service_type().split(":")[-2], count))
        self.pending_scpds -= 1
        if self.pending_scpds == 0:
            for service_type in (AV_TRANSPORT, RENDERING_CONTROL):
                proxy = self.services[service_type]
                proxy.connect("subscription-lost", self.on_subscription_lost)
                proxy.add_notify("LastChange", GObject.TYPE_STRING, self.on_last_change, None)
                subscribe(proxy, self.initial, self.step)
            self.step("subscribed")

    def on_subscription_lost(self, proxy, error):
        self.fail("subscription lost: %s" % (error.message if error is not None else "?"))

    def on_last_change(self, proxy, variable, value, user_data):
        if not self.started:
            self.initial.add(proxy.get_service_type())
            if len(self.initial) == 2:
                self.started = True
                self.step("initial events")
                self.next_command()
            return
        if self.waiting_for is not None and self.waiting_for in value:
            self.step("event " + self.waiting_for)
            self.waiting_for = None
            self.next_command()

    def next_command(self):
        if not self.script:
            self.loop.quit()
            return
        service_type, name, arguments, expected = self.script.pop(0)
        self.waiting_for = expected
        action = GUPnP.ServiceProxyAction.new_from_list(
            name, [a[0] for a in arguments], [a[1] for a in arguments])
        self.services[service_type].call_action_async(action, None, self.on_called, name)

    def on_called(self, proxy, result, name):
        try:
            proxy.call_action_finish(result)
        except GLib.Error as error:
            self.fail("%s: %s" % (name, error.message))
            return
        self.step(name + " invoked")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--interface", default="qv1")
    parser.add_argument("--ipv4", default="10.77.0.2")
    parser.add_argument("--udn", required=True)
    parser.add_argument("--timeout", type=int, default=30)
    return ControlPoint(parser.parse_args()).run()


if __name__ == "__main__":
    sys.exit(main())
