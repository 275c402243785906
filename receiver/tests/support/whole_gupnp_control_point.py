#!/usr/bin/python3
"""A GUPnP 1.6 control point against the running quorbel program: it finds
the renderer on qv1 over IPv4 or IPv6, reads the three SCPDs, subscribes to
AVTransport and RenderingControl, and reads each LastChange with
GUPnP-AV's own parser (gupnp_last_change_parser_parse_last_change, through
ctypes as its variable arguments are not introspectable). It casts the
media URI and drives Pause, Play, Seek, SetVolume, SetMute and Stop; after
each the answer of a Get action and the evented state must both say the
change. Any leave of the renderer, at any step, starts the script over on
the renderer as it is when it comes back: the state its events say, the
initial events included, is what counts.

Run in the peer namespace of the test network. Prints each step; exits 0
when every step was done within the time, 1 otherwise, 2 when GUPnP or
GUPnP-AV cannot be loaded.
"""
import argparse
import ctypes
import sys

try:
    import gi

    gi.require_version("GUPnP", "1.6")
    gi.require_version("GSSDP", "1.6")
    from gi.repository import GLib, GObject, GUPnP

    from gupnp_peer import new_context, subscribe

    AV_LIBRARY = ctypes.CDLL("libgupnp-av-1.0.so.3")
except (ImportError, ValueError, OSError) as error:
    print("cannot load GUPnP 1.6 or GUPnP-AV: %s" % error)
    sys.exit(2)

AV_TRANSPORT = "urn:schemas-upnp-org:service:AVTransport:1"
CONNECTION_MANAGER = "urn:schemas-upnp-org:service:ConnectionManager:1"
RENDERING_CONTROL = "urn:schemas-upnp-org:service:RenderingControl:1"

# GType numbers of the fundamental types the parser is asked for.
G_TYPE_BOOLEAN = 5 << 2
G_TYPE_UINT = 7 << 2
G_TYPE_STRING = 16 << 2


class LastChangeReader:
    """GUPnP-AV's LastChange parser, asked for the fields this test reads."""

    def __init__(self):
        AV_LIBRARY.gupnp_last_change_parser_new.restype = ctypes.c_void_p
        self.parser = ctypes.c_void_p(AV_LIBRARY.gupnp_last_change_parser_new())
        self.parse = AV_LIBRARY.gupnp_last_change_parser_parse_last_change
        self.parse.restype = ctypes.c_int

    def read(self, xml):
        """The fields the event names, as a dict; None when it does not parse."""
        state = ctypes.c_char_p()
        uri = ctypes.c_char_p()
        volume = ctypes.c_uint(1000)
        mute = ctypes.c_int(-1)
        ok = self.parse(self.parser, ctypes.c_uint(0), ctypes.c_char_p(xml.encode()),
                        ctypes.c_void_p(None),
                        ctypes.c_char_p(b"TransportState"), ctypes.c_size_t(G_TYPE_STRING),
                        ctypes.byref(state),
                        ctypes.c_char_p(b"AVTransportURI"), ctypes.c_size_t(G_TYPE_STRING),
                        ctypes.byref(uri),
                        ctypes.c_char_p(b"Volume"), ctypes.c_size_t(G_TYPE_UINT),
                        ctypes.byref(volume),
                        ctypes.c_char_p(b"Mute"), ctypes.c_size_t(G_TYPE_BOOLEAN),
                        ctypes.byref(mute),
                        ctypes.c_void_p(None))
        if not ok:
            return None
        fields = {}
        if state.value is not None:
            fields["TransportState"] = state.value.decode()
        if uri.value is not None:
            fields["AVTransportURI"] = uri.value.decode()
        if volume.value != 1000:
            fields["Volume"] = str(volume.value)
        if mute.value != -1:
            fields["Mute"] = "1" if mute.value else "0"
        return fields


def link_local_address(interface):
    """The interface's IPv6 link-local address, from the kernel's table."""
    with open("/proc/net/if_inet6") as table:
        for line in table:
            fields = line.split()
            if fields[5] == interface and fields[0].startswith("fe80"):
                digits = fields[0]
                return ":".join(digits[i:i + 4] for i in range(0, 32, 4))
    return None


def hms_seconds(text):
    parts = text.split(":")
    if len(parts) != 3:
        return -1
    return int(parts[0]) * 3600 + int(parts[1]) * 60 + float(parts[2])


class ControlPoint:
    def __init__(self, args):
        self.args = args
        self.loop = GLib.MainLoop()
        self.reader = LastChangeReader()
        self.steps = []
        self.failure = None
        zero = [("InstanceID", "0")]
        master = zero + [("Channel", "Master")]
        # Each entry: the command (service, action, arguments), the evented
        # fields it must bring, and the Get (service, action, argument) whose
        # answer must pass the check.
        self.commands = [
            ((AV_TRANSPORT, "SetAVTransportURI",
              zero + [("CurrentURI", args.media), ("CurrentURIMetaData", "")]),
             {"TransportState": "PLAYING", "AVTransportURI": args.media},
             (AV_TRANSPORT, "GetMediaInfo", "CurrentURI", lambda v: v == args.media)),
            ((AV_TRANSPORT, "Pause", zero), {"TransportState": "PAUSED_PLAYBACK"},
             (AV_TRANSPORT, "GetTransportInfo", "CurrentTransportState",
              lambda v: v == "PAUSED_PLAYBACK")),
            ((AV_TRANSPORT, "Play", zero + [("Speed", "1")]), {"TransportState": "PLAYING"},
             (AV_TRANSPORT, "GetTransportInfo", "CurrentTransportState",
              lambda v: v == "PLAYING")),
            ((AV_TRANSPORT, "Seek", zero + [("Unit", "REL_TIME"), ("Target", "00:00:30")]), {},
             (AV_TRANSPORT, "GetPositionInfo", "RelTime", lambda v: hms_seconds(v) >= 29)),
            ((RENDERING_CONTROL, "SetVolume", master + [("DesiredVolume", "35")]),
             {"Volume": "35"},
             (RENDERING_CONTROL, "GetVolume", "CurrentVolume", lambda v: v == "35")),
            ((RENDERING_CONTROL, "SetMute", master + [("DesiredMute", "1")]), {"Mute": "1"},
             (RENDERING_CONTROL, "GetMute", "CurrentMute", lambda v: v in ("1", "true"))),
            ((RENDERING_CONTROL, "SetMute", master + [("DesiredMute", "0")]), {"Mute": "0"},
             (RENDERING_CONTROL, "GetMute", "CurrentMute", lambda v: v in ("0", "false"))),
            ((AV_TRANSPORT, "Stop", zero), {"TransportState": "STOPPED"},
             (AV_TRANSPORT, "GetTransportInfo", "CurrentTransportState",
              lambda v: v == "STOPPED")),
        ]
        # The renderer's appearance now: a callback of an earlier one is
        # stale.
        self.generation = 0
        self.start_over()

    def start_over(self):
        self.generation += 1
        self.services = None
        # What this appearance's events said.
        self.evented = {}
        # The services whose first event came; the script starts once both
        # have.
        self.initial = set()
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
        address = self.args.ipv4 if self.args.family == 4 else link_local_address(
            self.args.interface)
        if address is None:
            print("no address on %s" % self.args.interface)
            return 1
        context = new_context(self.args.interface, address)
        if context is None:
            print("no context on %s %s" % (self.args.interface, address))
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
        self.fail("timed out after: %s; evented %s" % (", ".join(self.steps) or "nothing",
                                                       self.evented))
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
        self.step("found at %s" % device.get_location())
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
        self.step("SCPD of %s: %d actions" % (proxy.get_service_type().split(":")[-2],
                                              len(introspection.list_actions())))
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

    def on_subscription_lost(self, proxy, error):
        if not self.is_current(proxy):
            return  # a renderer that left
        self.fail("subscription lost: %s" % (error.message if error is not None else "?"))

    def on_last_change(self, proxy, variable, value, user_data):
        if not self.is_current(proxy):
            return
        fields = self.reader.read(value)
        if fields is None:
            self.fail("GUPnP-AV cannot parse LastChange: %r" % value)
            return
        self.evented.update(fields)
        if len(self.initial) < 2:
            self.initial.add(proxy.get_service_type())
            if len(self.initial) == 2:
                self.step("initial events parsed")
                self.next_command()
            return
        self.check()

    def next_command(self):
        if not self.script:
            self.loop.quit()
            return
        self.current = self.script.pop(0)
        self.answered = False
        service_type, name, arguments = self.current[0]
        self.call(service_type, name, arguments, self.on_commanded)

    def call(self, service_type, name, arguments, done):
        action = GUPnP.ServiceProxyAction.new_from_list(
            name, [a[0] for a in arguments], [a[1] for a in arguments])
        self.services[service_type].call_action_async(action, None, done,
                                                      (name, self.generation))

    def on_commanded(self, proxy, result, user_data):
        name, generation = user_data
        try:
            proxy.call_action_finish(result)
        except GLib.Error as error:
            if generation == self.generation:
                self.fail("%s: %s" % (name, error.message))
            return
        if generation != self.generation:
            return
        self.step(name + " answered")
        self.ask()

    def ask(self):
        service_type, name = self.current[2][0], self.current[2][1]
        self.call(service_type, name, [("InstanceID", "0")] +
                  ([("Channel", "Master")] if service_type == RENDERING_CONTROL else []),
                  self.on_asked)

    def on_asked(self, proxy, result, user_data):
        name, generation = user_data
        try:
            action = proxy.call_action_finish(result)
        except GLib.Error as error:
            if generation == self.generation:
                self.fail("%s: %s" % (name, error.message))
            return
        if generation != self.generation:
            return
        _, _, argument, check = self.current[2]
        ok, values = action.get_result_list([argument], [GObject.TYPE_STRING])
        if ok and check(values[0]):
            self.step("%s says %s" % (name, values[0]))
            self.answered = True
            self.check()
        else:
            # The change may still be on its way to libmpv: ask again.
            GLib.timeout_add(50, self.ask_again, generation)

    def ask_again(self, generation):
        if generation == self.generation:
            self.ask()
        return False

    def check(self):
        if self.current is None or not self.answered:
            return
        wanted = self.current[1]
        if all(self.evented.get(k) == v for k, v in wanted.items()):
            if wanted:
                self.step("evented %s" % wanted)
            self.current = None
            self.next_command()


def quit_on_error(kind, value, trace):
    """A fault in a callback fails the run at once instead of timing out."""
    sys.__excepthook__(kind, value, trace)
    sys.stdout.flush()
    import os
    os._exit(1)


def main():
    sys.excepthook = quit_on_error
    parser = argparse.ArgumentParser()
    parser.add_argument("--interface", default="qv1")
    parser.add_argument("--family", type=int, default=4)
    parser.add_argument("--ipv4", default="10.77.0.2")
    parser.add_argument("--udn", required=True)
    parser.add_argument("--media", required=True)
    parser.add_argument("--timeout", type=int, default=20)
    return ControlPoint(parser.parse_args()).run()


if __name__ == "__main__":
    sys.exit(main())
