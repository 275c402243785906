"""What the Python benchmarks in scripts/bench share: the checks that they
run inside scripts/in-test-netns and nowhere else, the program started and
stopped, the peer namespace entered, and the cores each side runs on."""

import os
import re
import signal
import subprocess
import sys
import time

DEFAULT_PROGRAM_CORES = "0-1"
DEFAULT_PEER_CORES = "2-3"
CORES_HELP = (
    "cores as taskset -c takes them (e.g. 0-1 or 0,2); 'all' leaves the side "
    "unpinned. Default: program %s, peers %s on a machine of 4 cores or more, "
    "and unpinned on a smaller one." % (DEFAULT_PROGRAM_CORES, DEFAULT_PEER_CORES))


class Interrupted(Exception):
    pass


def on_signal(signum, frame):
    raise Interrupted()


def sleep_until(t):
    while True:
        d = t - time.monotonic()
        if d <= 0:
            return
        time.sleep(min(d, 0.2))


def cores_option(text):
    """An argparse type: a taskset core list, or 'all'."""
    if text == "all" or re.fullmatch(r"\d+(-\d+)?(,\d+(-\d+)?)*", text):
        return text
    raise ValueError(text)


def pinned(cores, default):
    """The taskset prefix for a side: the cores asked for, else the default
    on a machine of four cores or more."""
    if cores is None:
        cores = default if (os.cpu_count() or 1) >= 4 else "all"
    return [] if cores == "all" else ["taskset", "-c", cores]


def private_namespace_error():
    """None inside scripts/in-test-netns's namespace with its peer, else why
    not: these benchmarks load whatever namespace they are in."""
    peer = os.environ.get("QUORBEL_TEST_PEER_NETNS")
    if not peer or os.environ.get("QUORBEL_TEST_NETNS") != "1":
        return "needs scripts/in-test-netns with its peer namespace; not run"
    here = os.stat("/proc/self/ns/net").st_ino
    if str(here) == os.environ.get("QUORBEL_HOST_NETNS_ID") or os.stat(peer).st_ino == here:
        return "not inside the private test namespace; not run"
    return None


def peer_cmd(cmd):
    return ["nsenter", "--net=" + os.environ["QUORBEL_TEST_PEER_NETNS"]] + cmd


def peer_run(cmd, check=True):
    return subprocess.run(peer_cmd(cmd), capture_output=True, text=True, check=check, timeout=10)


def self_cmd(script):
    """The command that runs this benchmark again, for its children."""
    return [sys.executable, os.path.abspath(script)]


def start_program(cmd, logfile):
    """Starts the program, its output to logfile; returns it once it says
    it is ready, or None if it ended or never said so within 10 s."""
    proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=logfile, stderr=logfile)
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        with open(logfile.name, errors="replace") as f:
            if "ready: " in f.read():
                return proc
        if proc.poll() is not None:
            break
        time.sleep(0.05)
    stop_process(proc)
    return None


def stop_process(proc, sig=signal.SIGTERM):
    """Ends a process we started and reaps it; returns its status."""
    if proc is None:
        return None
    if proc.poll() is None:
        try:
            proc.send_signal(sig)
            return proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            proc.kill()
    return proc.wait()


def log_tail(logfile, lines=15):
    logfile.seek(0)
    return logfile.read().decode(errors="replace").splitlines()[-lines:]
