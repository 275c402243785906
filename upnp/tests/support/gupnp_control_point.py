#!/usr/bin/python3
"""A GUPnP 1.6 control point against the test device, as a real control
point meets it: it searches on one interface and address family, reads the
description and both SCPDs, subscribes to AVTransport's events, invokes
Play and waits for the LastChange event that says PLAYING. With
--rediscover it instead waits, once subscribed, for the device to leave
(its byebye) and come back, and then reads and subscribes anew: the test
changes the device's network in between.

Run in the peer namespace of the test network (qv1) by the device host
tests. Prints each step; exits 0 when every step was done within the time,
1 otherwise, 2 when GUPnP cannot be loaded.
"""
import argparse
import sys
import time

try:
    import gi

    gi.require_version("GUPnP", "1.6")
    gi.require_version("GSSDP", "1.6")
    from gi.repository import GLib, GObject, GSSDP, GUPnP, Gio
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


class ControlPoint:
    def __init__(self, args):
        self.args = args
        self.loop = GLib.MainLoop()
        self.steps = []
        self.failure = None
        self.transport = None
        self.playing_heard = False
        self.played = False
        self.gone = False
        # With --rediscover: whether a first subscription was heard, and
        # the device's appearance now (callbacks of an earlier one are
        # stale).
        self.heard_once = False
        self.generation = 0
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
        context = GUPnP.Context.new_full(
            self.args.interface, Gio.InetAddress.new_from_string(address), 0,
            GSSDP.UDAVersion.VERSION_1_0)
        self.step("context on %s %s" % (self.args.interface, address))
        browser = GUPnP.ControlPoint.new(context, self.args.device_type)
        browser.connect("device-proxy-available", self.on_device)
        browser.connect("device-proxy-unavailable", self.on_device_gone)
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

    def on_device_gone(self, browser, device):
        if device.get_udn() != self.args.udn or not self.heard_once:
            return
        # Every leave starts over: a second restart may come before the
        # device was read again.
        self.step("device gone")
        self.gone = True
        self.generation += 1
        self.transport = None
        self.played = False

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
        rendering = device.get_service(RENDERING_CONTROL)
        if self.transport is None or rendering is None:
            self.fail("services missing from the description")
            return
        self.pending_scpds = 2
        self.transport.introspect_async(
            None, self.on_scpd, (["Play", "GetTransportInfo"], self.generation))
        rendering.introspect_async(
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
        if proxy is not self.transport or self.played:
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
        if not self.played:
            # The initial event: the device has taken the subscription.
            self.step("initial event")
            self.played = True
            self.heard_once = True
            if self.args.rediscover:
                if self.gone:
                    self.step("subscribed anew")
                    self.loop.quit()
                return
            action = GUPnP.ServiceProxyAction.new_from_list(
                "Play", ["InstanceID", "Speed"], ["0", "1"])
            proxy.call_action_async(action, None, self.on_played)
            return
        if "PLAYING" in value and not self.playing_heard:
            self.playing_heard = True
            self.step("event PLAYING")
            self.loop.quit()

    def on_played(self, proxy, result):
        try:
            proxy.call_action_finish(result)
        except GLib.Error as error:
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
