#!/usr/bin/env python3
"""The display rows of cmd_tests beside a neighbour that takes every display name the moment it is free.

    bench/display-name-neighbours.py [--rounds N] [--filter F] [--seconds S] CMD_TESTS...

A test's X server or TCP display owns a name that every other test of the
machine may take: an X display's abstract socket "@/tmp/.X11-unix/X<n>"
(a server started with -displayfd takes the lowest free number) or a
display's port on 127.0.0.1 (6000 + n, n from 100 to 899). A row that
kills or cuts its display and lets a program connect afterwards must keep
the name taken until it ends, or the program may meet the neighbour.

For every test program, the rows of --filter (by default every row that starts an X
server or a TCP display of its own) run
--rounds times (gtest_repeat) while a neighbour thread of this script tries,
in a tight loop, to bind every name that a test holds (read from
/proc/net/unix and /proc/net/tcp every 20 ms) as soon as its owner lets it
go. A name it gets is held for --seconds (default 2), then let go; every
connection made to it meanwhile is passed on to the neighbour's own live
Xvfb, as a server started beside on that number would take it. Each take
is logged with the time.

The whole bench runs in a network namespace of its own (unshare -n, its
loopback up), where abstract sockets and ports are its own: the neighbour
never meets the tests of other programs running on the machine. It needs
the right to make one (root, or user namespaces).

Prints per program the rounds run, the rows passed and failed (their
names), the names taken and the load before and after. A take at a test's
end is harmless (the test is over); a row that fails is the fault found.

Exit status: 0 when no row of the last program failed.
"""

import argparse
import os
import re
import socket
import subprocess
import sys
import threading
import time

X_PREFIX = "@/tmp/.X11-unix/X"
FIRST_PORT = 6000
DEFAULT_FILTER = ("KilledTestDisplay.*:CutTestDisplay.*:Rows/ProgressWindowDisplay.*:SilentDisplay.*:"
                  "UnansweredDisplay.*:*HeldWindow*:*WindowLibraries*")


def held_names():
    """The X display numbers and display ports that sockets of the machine hold now."""
    numbers, ports = set(), set()
    try:
        with open("/proc/net/unix") as f:
            for line in f:
                fields = line.split()
                if len(fields) >= 8 and fields[7].startswith(X_PREFIX):
                    tail = fields[7][len(X_PREFIX):]
                    if tail.isdigit():
                        numbers.add(int(tail))
    except OSError:
        pass
    try:
        with open("/proc/net/tcp") as f:
            next(f)
            for line in f:
                local = line.split()[1]
                port = int(local.split(":")[1], 16)
                if FIRST_PORT + 100 <= port < FIRST_PORT + 900:
                    ports.add(port)
    except (OSError, StopIteration, ValueError):
        pass
    return numbers, ports


def pump(source, sink):
    try:
        while True:
            data = source.recv(65536)
            if not data:
                break
            sink.sendall(data)
    except OSError:
        pass
    for s in (source, sink):
        try:
            s.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass


def start_own_server():
    """The neighbour's own Xvfb (its process and display number), to which every name it takes leads."""
    r, w = os.pipe()
    process = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "800x600x24", "-nolisten", "tcp"],
                               pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(w)
    text = b""
    while not text.endswith(b"\n"):
        chunk = os.read(r, 32)
        if not chunk:
            break
        text += chunk
    os.close(r)
    return process, int(text.strip())


class Neighbour(threading.Thread):
    def __init__(self, hold_seconds, own_display):
        super().__init__(daemon=True)
        self.own_display = own_display
        self.hold_seconds = hold_seconds
        self.stop = threading.Event()
        self.takes = []  # (seconds since start, name)
        self.start_time = time.monotonic()

    def take(self, family, address):
        s = socket.socket(family, socket.SOCK_STREAM)
        try:
            s.bind(address)
            s.listen(16)
        except OSError:
            s.close()
            return None
        threading.Thread(target=self.serve, args=(s,), daemon=True).start()
        return s

    def serve(self, listener):
        """Passes every connection to the name on to the neighbour's own live X server."""
        while True:
            try:
                client, _ = listener.accept()
            except OSError:
                return
            server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            try:
                server.connect("\0/tmp/.X11-unix/X%d" % self.own_display)
            except OSError:
                client.close()
                server.close()
                continue
            for a, b in ((client, server), (server, client)):
                threading.Thread(target=pump, args=(a, b), daemon=True).start()

    def run(self):
        watched_numbers, watched_ports = set(), set()
        held = []  # (release time, socket, name): the neighbour's own, never watched
        own_numbers, own_ports = {self.own_display}, set()
        refreshed = 0.0
        while not self.stop.is_set():
            now = time.monotonic()
            if now - refreshed > 0.02:
                for entry in [h for h in held if h[0] <= now]:
                    entry[1].close()
                    held.remove(entry)
                    if isinstance(entry[2], int):
                        if entry[2] != self.own_display:
                            own_numbers.discard(entry[2])
                    else:
                        own_ports.discard(entry[2][1])
                numbers, ports = held_names()
                watched_numbers |= numbers - own_numbers
                watched_ports |= ports - own_ports
                refreshed = now
            for n in list(watched_numbers):
                s = self.take(socket.AF_UNIX, "\0/tmp/.X11-unix/X%d" % n)
                if s is not None:
                    watched_numbers.discard(n)
                    own_numbers.add(n)
                    held.append((time.monotonic() + self.hold_seconds, s, n))
                    self.takes.append((round(time.monotonic() - self.start_time, 3), ":%d" % n))
            for p in list(watched_ports):
                s = self.take(socket.AF_INET, ("127.0.0.1", p))
                if s is not None:
                    watched_ports.discard(p)
                    own_ports.add(p)
                    held.append((time.monotonic() + self.hold_seconds, s, ("port", p)))
                    self.takes.append((round(time.monotonic() - self.start_time, 3), "127.0.0.1:%d" % (p - FIRST_PORT)))
        for entry in held:
            entry[1].close()


def isolate():
    """Runs this script again in a network namespace of its own, unless it already runs in one."""
    if os.environ.get("VORPEX_BENCH_OWN_NETWORK") == "1":
        return None
    env = dict(os.environ, VORPEX_BENCH_OWN_NETWORK="1")
    script = "ip link set lo up && exec \"$0\" \"$@\""
    return subprocess.call(["unshare", "-n", "sh", "-c", script, sys.executable, os.path.abspath(__file__)] +
                           sys.argv[1:], env=env)


def main():
    isolated = isolate()
    if isolated is not None:
        return isolated
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--filter", default=DEFAULT_FILTER)
    parser.add_argument("--seconds", type=float, default=2.0)
    parser.add_argument("programs", nargs="+")
    args = parser.parse_args()
    failed_last = 0
    for program in args.programs:
        load_before = open("/proc/loadavg").read().split()[:3]
        own_server, own_display = start_own_server()
        neighbour = Neighbour(args.seconds, own_display)
        neighbour.start()
        result = subprocess.run([program, "--gtest_filter=" + args.filter, "--gtest_repeat=%d" % args.rounds],
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        neighbour.stop.set()
        neighbour.join()
        own_server.terminate()
        own_server.wait()
        load_after = open("/proc/loadavg").read().split()[:3]
        passed = len(re.findall(r"^\[       OK \]", result.stdout, re.M))
        failures = re.findall(r"^\[  FAILED  \] ([^ ,]+)(?:, where .*?)? \(\d+ ms\)$", result.stdout, re.M)
        print("%s: %d rounds, rows passed %d, failed %d, names taken %d, load %s -> %s" %
              (program, args.rounds, passed, len(failures), len(neighbour.takes), " ".join(load_before),
               " ".join(load_after)))
        for name in sorted(set(failures)):
            print("  failed %dx %s" % (failures.count(name), name))
        for when, name in neighbour.takes:
            print("  took %s at %.3f s" % (name, when))
        sys.stdout.flush()
        failed_last = len(failures)
    return 0 if failed_last == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
