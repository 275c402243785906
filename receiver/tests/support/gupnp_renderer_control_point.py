#!/usr/bin/python3
"""A GUPnP 1.6 control point against the receiver's media renderer, as a
phone app meets it: it searches on qv1 over IPv4, reads the description
and the three SCPDs, subscribes to AVTransport and RenderingControl, casts
a URI, plays, pauses, stops and sets the volume, and after each hears the
pushed TransportState or Volume in a LastChange event. Any leave of the
renderer, at any step, starts the script over on the renderer as it is
when it comes back.

Run in the peer namespace of the test network by the receiver tests.
Prints each step; exits 0 when every step was done within the time, 1
otherwise, 2 when GUPnP cannot be loaded.
"""
import argparse
import sys
from xml.etree import ElementTree

try:
    import gi

    gi.require_version("GUPnP", "1.6")
    gi.require_version("GSSDP", "1.6")
    from gi.repository import GLib, GObject, GUPnP

    from gupnp_peer import new_context, subscribe
except (ImportError, ValueError) as error:
    print("cannot load GUPnP 1.6: %s" % error)
    sys.exit(2)

AV_TRANSPORT = "urn:schemas-upnp-org:service:AVTransport:1"
CONNECTION_MANAGER = "urn:schemas-upnp-org:service:ConnectionManager:1"
RENDERING_CONTROL = "urn:schemas-upnp-org:service:RenderingControl:1"
MEDIA_URI = "http://10.77.0.2:8000/clip.mp4"


def last_change_fields(value):
    """The variables a LastChange names (the Master channel's where there
    are channels), as a dict; None when it does not parse."""
    try:
        event = ElementTree.fromstring(value)
    except ElementTree.ParseError:
        return None
    return {element.tag.split("}")[-1]: element.get("val") for element in event.iter()
            if element.get("val") is not None and element.get("channel") in (None, "Master")}


class ControlPoint:
    """Every leave of the renderer, at any step, starts the script over:
    the renderer is found, read and subscribed to again, and each command
    is judged by the state this appearance's events say, the initial events
    included. A renderer may leave and come back on its own (a restart); a
    command it took before it left need not change its state again, and
    then brings no event of its own."""

    def __init__(self, args):
        self.args = args
        self.loop = GLib.MainLoop()
        self.steps = []
        self.failure = None
        # What each command must bring about before the next goes; each
        # entry: (service, action, arguments, (variable, value), the text
        # the step names).
        self.commands = [
            (AV_TRANSPORT, "SetAVTransportURI",
             [("InstanceID", "0"), ("CurrentURI", MEDIA_URI), ("CurrentURIMetaData", "")],
             ("TransportState", "STOPPED"), 'TransportState val="STOPPED"'),
            (AV_TRANSPORT, "Play", [("InstanceID", "0"), ("Speed", "1")],
             ("TransportState", "PLAYING"), 'TransportState val="PLAYING"'),
            (AV_TRANSPORT, "Pause", [("InstanceID", "0")],
             ("TransportState", "PAUSED_PLAYBACK"), 'TransportState val="PAUSED_PLAYBACK"'),
            (AV_TRANSPORT, "Stop", [("InstanceID", "0")],
             ("TransportState", "STOPPED"), 'TransportState val="STOPPED"'),
            (RENDERING_CONTROL, "SetVolume",
             [("InstanceID", "0"), ("Channel", "Master"), ("DesiredVolume", "30")],
             ("Volume", "30"), 'val="30"'),
        ]
        # The renderer's appearance now: a callback of an earlier one is
        # stale.
        self.generation = 0
        self.start_over()

    def start_over(self):
        self.generation += 1
        self.services = None
        # The services whose first event came; the script starts once both
        # have.
        self.initial = set()
        # What this appearance's events said.
        self.state = {}
        self.script = list(self.commands)
        self.current = None
        self.answered = False

    def step(self, text):
        self.steps.append(text)
        print("step: " + text, flush=True)

    def fail(self, text):
        if self.failure is None:
            self.failure = text
            print("failed: " + text, flush=True)
        self.loop.quit()

    def run(self):
        context = new_context(self.args.interface, self.args.ipv4)
        if context is None:
            print("no context on %s %s" % (self.args.interface, self.args.ipv4))
            return 1
        browser = GUPnP.ControlPoint.new(context, "urn:schemas-upnp-org:device:MediaRenderer:1")
        handlers = [browser.connect("device-proxy-available", self.on_device),
                    browser.connect("device-proxy-unavailable", self.on_device_gone)]
        browser.set_active(True)
        GLib.timeout_add_seconds(self.args.timeout, self.on_timeout)
        self.loop.run()
        # The browser drops its devices as it goes, which is no leave.
        for handler in handlers:
            browser.disconnect(handler)
        if self.failure is not None:
            return 1
        print("done: " + ", ".join(self.steps), flush=True)
        return 0

    def on_timeout(self):
        self.fail("timed out after: " + (", ".join(self.steps) or "nothing"))
        return False

    def is_current(self, proxy):
        return self.services is not None and proxy in self.services.values()

    def on_device_gone(self, browser, device):
        if device.get_udn() != self.args.udn:
            return
        self.step("renderer gone: starting over")
        if self.services is not None:
            # Their subscriptions would stay at a renderer still there.
            for service_type in (AV_TRANSPORT, RENDERING_CONTROL):
                self.services[service_type].set_subscribed(False)
        self.start_over()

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
            proxy.introspect_async(None, self.on_scpd, self.generation)

    def on_scpd(self, proxy, result, generation):
        try:
            introspection = proxy.introspect_finish(result)
        except GLib.Error as error:
            if generation == self.generation:
                self.fail("SCPD of %s: %s" % (proxy.get_service_type(), error.message))
            return
        if generation != self.generation:
            return
        count = len(introspection.list_actions())
        self.step("SCPD of %s: %d actions" % (proxy.get_service_type().split(":")[-2], count))
        self.pending_scpds -= 1
        if self.pending_scpds == 0:
            for service_type in (AV_TRANSPORT, RENDERING_CONTROL):
                proxy = self.services[service_type]
                proxy.connect("subscription-lost", self.on_subscription_lost)
                proxy.add_notify("LastChange", GObject.TYPE_STRING, self.on_last_change, None)
                subscribe(proxy,
                          lambda p=proxy: (not self.is_current(p) or
                                           p.get_service_type() in self.initial),
                          self.step)
            self.step("subscribed")

    def on_subscription_lost(self, proxy, error):
        if not self.is_current(proxy):
            return  # a renderer that left
        self.fail("subscription lost: %s" % (error.message if error is not None else "?"))

    def on_last_change(self, proxy, variable, value, user_data):
        if not self.is_current(proxy):
            return
        fields = last_change_fields(value)
        if fields is None:
            self.fail("LastChange does not parse: %r" % value)
            return
        self.state.update(fields)
        if len(self.initial) < 2:
            self.initial.add(proxy.get_service_type())
            if len(self.initial) == 2:
                self.step("initial events")
                self.next_command()
            return
        self.check()

    def next_command(self):
        if not self.script:
            self.loop.quit()
            return
        self.current = self.script.pop(0)
        self.answered = False
        service_type, name, arguments = self.current[:3]
        action = GUPnP.ServiceProxyAction.new_from_list(
            name, [a[0] for a in arguments], [a[1] for a in arguments])
        self.services[service_type].call_action_async(action, None, self.on_called,
                                                      (name, self.generation))

    def on_called(self, proxy, result, user_data):
        name, generation = user_data
        try:
            proxy.call_action_finish(result)
        except GLib.Error as error:
            if generation == self.generation:
                self.fail("%s: %s" % (name, error.message))
            return
        if generation != self.generation:
            return
        self.step(name + " invoked")
        self.answered = True
        self.check()

    def check(self):
        """The next command goes once the one answered has brought about
        its state."""
        if self.current is None or not self.answered:
            return
        (variable, value), text = self.current[3:]
        if self.state.get(variable) == value:
            self.step("event " + text)
            self.current = None
            self.next_command()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--interface", default="qv1")
    parser.add_argument("--ipv4", default="10.77.0.2")
    parser.add_argument("--udn", required=True)
    parser.add_argument("--timeout", type=int, default=30)
    return ControlPoint(parser.parse_args()).run()


if __name__ == "__main__":
    sys.exit(main())
