#!/usr/bin/python3
"""A GUPnP 1.6 control point against the test device, as a real control
point meets it: it searches on one interface and address family, reads the
description and both SCPDs, subscribes to AVTransport's events, invokes
Play and waits for the LastChange event that says PLAYING. With
--rediscover it instead waits, once subscribed, for the device to leave
(its byebye) and come back, and then reads and subscribes anew: the test
changes the device's network in between. Any leave of the device, at any
step, starts the script over on the device as it is when it comes back.

Run in the peer namespace of the test network (qv1) by the device host
tests. Prints each step; exits 0 when every step was done within the time,
1 otherwise, 2 when GUPnP cannot be loaded.
"""
import argparse
import sys
import time
from xml.etree import ElementTree

try:
    import gi

    gi.require_version("GUPnP", "1.6")
    gi.require_version("GSSDP", "1.6")
    from gi.repository import GLib, GObject, GSSDP, GUPnP, Gio
    from gupnp_context import new_context
except (ImportError, ValueError) as error:
    print("cannot load GUPnP 1.6: %s" % error)
    sys.exit(2)

AV_TRANSPORT = "urn:schemas-upnp-org:service:AVTransport:1"
RENDERING_CONTROL = "urn:schemas-upnp-org:service:RenderingControl:1"


def link_local_address(interface):
    """The interface's IPv6 link-local address, from the kernel's table."""
    with open("/proc/net/if_inet6") as table:
        for line in table:
            fields = line.split()
            if fields[5] == interface and fields[0].startswith("fe80"):
                digits = fields[0]
                return ":".join(digits[i:i + 4] for i in range(0, 32, 4))
    return None


def last_change_fields(value):
    """The variables a LastChange names, as a dict; None when it does not parse."""
    try:
        event = ElementTree.fromstring(value)
    except ElementTree.ParseError:
        return None
    return {element.tag.split("}")[-1]: element.get("val")
            for element in event.iter() if element.get("val") is not None}


class ControlPoint:
    """Every leave of the device, at any step, starts over: the device is
    found, read and subscribed to again, and judged by the state its new
    subscription's initial event carries. A device may leave and come back
    on its own (a restart), and an action it took before it left has taken
    effect: Play is not invoked again on a device that says PLAYING, nor
    while an earlier Play has not been answered."""

    def __init__(self, args):
        self.args = args
        self.loop = GLib.MainLoop()
        self.steps = []
        self.failure = None
        # The device's appearance now: a callback of an earlier one is stale.
        self.generation = 0
        self.transport = None
        self.rendering = None
        # The TransportState of this appearance, from its events; None until
        # its initial event.
        self.state = None
        # A Play sent and not yet answered, to whichever appearance.
        self.play_pending = False
        # With --rediscover: whether a first subscription was heard, and
        # whether the device left after it.
        self.heard_once = False
        self.gone = False
        self.started = time.monotonic()

    def step(self, text):
        self.steps.append(text)
        print("step: %s (%.2f s)" % (text, time.monotonic() - self.started), flush=True)

    def fail(self, text):
        if self.failure is None:
            self.failure = text
            print("failed: " + text, flush=True)
        self.loop.quit()

    def run(self):
        if self.args.family == 6:
            address = link_local_address(self.args.interface)
            if address is None:
                print("no link-local address on %s" % self.args.interface)
                return 1
        else:
            address = self.args.ipv4
        context = new_context(self.args.interface, address)
        if context is None:
            print("no context on %s %s" % (self.args.interface, address))
            return 1
        self.step("context on %s %s" % (self.args.interface, address))
        browser = GUPnP.ControlPoint.new(context, self.args.device_type)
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

    def on_device_gone(self, browser, device):
        if device.get_udn() != self.args.udn:
            return
        if self.heard_once:
            self.step("device gone")
            self.gone = True
        else:
            self.step("device left before its first event: starting over")
        self.generation += 1
        if self.transport is not None:
            # Its subscription would stay at a device that is still there.
            self.transport.set_subscribed(False)
        self.transport = None
        self.rendering = None
        self.state = None

    def on_device(self, browser, device):
        if device.get_udn() != self.args.udn or self.transport is not None:
            return
        location = device.get_location()
        self.step("found %s at %s" % (device.get_udn(), location))
        # The device names its ULA when it has one, else its link-local
        # address; either way an IPv6 literal.
        if self.args.family == 6 and not location.startswith("http://["):
            self.fail("IPv6 search answered with " + location)
            return
        if device.get_friendly_name() != self.args.friendly_name:
            self.fail("description read wrong: %r" % device.get_friendly_name())
            return
        self.step("description read")
        self.transport = device.get_service(AV_TRANSPORT)
        self.rendering = device.get_service(RENDERING_CONTROL)
        if self.transport is None or self.rendering is None:
            self.fail("services missing from the description")
            return
        self.pending_scpds = 2
        self.transport.introspect_async(
            None, self.on_scpd, (["Play", "GetTransportInfo"], self.generation))
        self.rendering.introspect_async(
            None, self.on_scpd, (["GetVolume", "SetVolume"], self.generation))

    def on_scpd(self, proxy, result, user_data):
        expected, generation = user_data
        try:
            introspection = proxy.introspect_finish(result)
        except GLib.Error as error:
            if generation != self.generation:
                return  # a device that has left since
            self.fail("SCPD of %s: %s" % (proxy.get_service_type(), error.message))
            return
        if generation != self.generation:
            return
        names = [action.name for action in introspection.list_actions()]
        if not all(name in names for name in expected):
            self.fail("SCPD of %s lists %s" % (proxy.get_service_type(), names))
            return
        self.step("SCPD of %s read" % proxy.get_service_type())
        self.pending_scpds -= 1
        if self.pending_scpds == 0:
            self.transport.connect("subscription-lost", self.on_subscription_lost)
            self.transport.add_notify("LastChange", GObject.TYPE_STRING, self.on_last_change,
                                      None)
            self.transport.set_subscribed(True)
            self.step("subscribed")
            GLib.timeout_add_seconds(3, self.on_no_initial_event, self.transport)

    def on_no_initial_event(self, proxy):
        # Under load GUPnP has been seen to take a first NOTIFY (answering
        # 200) that it never hands on, when it comes just after the
        # SUBSCRIBE answer. A new subscription gets a new first event.
        if proxy is not self.transport or self.state is not None:
            return False
        self.step("no initial event: subscribing again")
        proxy.set_subscribed(False)
        proxy.set_subscribed(True)
        return True

    def on_subscription_lost(self, proxy, error):
        if proxy is not self.transport or self.args.rediscover:
            # The proxy of a device that left, or one about to: its leave
            # starts over.
            self.step("subscription lost")
            return
        self.fail("subscription lost: %s" % (error.message if error is not None else "?"))

    def on_last_change(self, proxy, variable, value, user_data):
        if proxy is not self.transport:
            return
        fields = last_change_fields(value)
        if fields is None:
            self.fail("LastChange does not parse: %r" % value)
            return
        if self.state is None:
            # The initial event: the device has taken the subscription, and
            # it says the whole state.
            self.state = fields.get("TransportState")
            self.step("initial event %s" % self.state)
            if self.args.rediscover:
                if self.gone:
                    self.step("subscribed anew")
                    self.loop.quit()
                self.heard_once = True
                return
            self.heard_once = True
        elif "TransportState" in fields:
            self.state = fields["TransportState"]
        else:
            return
        self.judge()

    def judge(self):
        """Done once this appearance says PLAYING; else Play unless one is
        on its way."""
        if self.args.rediscover or self.state is None:
            return
        if self.state == "PLAYING":
            self.step("event PLAYING")
            self.loop.quit()
            return
        if self.play_pending:
            return
        self.play_pending = True
        action = GUPnP.ServiceProxyAction.new_from_list(
            "Play", ["InstanceID", "Speed"], ["0", "1"])
        self.transport.call_action_async(action, None, self.on_played, self.generation)

    def on_played(self, proxy, result, generation):
        self.play_pending = False
        try:
            proxy.call_action_finish(result)
        except GLib.Error as error:
            if generation != self.generation:
                # Sent to a device that left since: judge it anew.
                self.step("Play to a device that left: %s" % error.message)
                self.judge()
                return
            self.fail("Play: " + error.message)
            return
        self.step("Play invoked")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--family", type=int, choices=(4, 6), required=True)
    parser.add_argument("--interface", default="qv1")
    parser.add_argument("--ipv4", default="10.77.0.2")
    parser.add_argument("--device-type", default="urn:schemas-upnp-org:device:MediaRenderer:1")
    parser.add_argument("--udn", required=True)
    parser.add_argument("--friendly-name", required=True)
    parser.add_argument("--timeout", type=int, default=30)
    parser.add_argument("--rediscover", action="store_true")
    return ControlPoint(parser.parse_args()).run()


if __name__ == "__main__":
    sys.exit(main())
