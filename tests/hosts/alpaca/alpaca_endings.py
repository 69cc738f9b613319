#!/usr/bin/env python3
"""orvdome-alpaca ended by a signal during a slew, as a service manager (SIGTERM) or a closed
SSH session (SIGHUP) ends it, also twice in a row: the dome stops before the server ends.

usage: alpaca_endings.py ORVDOME_ALPACA ORVDOME_SIM
"""
import os
import signal
import subprocess
import sys
import tempfile
import time

from alpaca_client import fail, first_line, get, put, wait_until


def sim_state(sim):
    """The simulator's world as a dict, from its control command `state`."""
    sim.stdin.write("state\n")
    sim.stdin.flush()
    line = sim.stdout.readline().split()
    if not line or line[0] != "ok":
        fail("the simulator answered %r to state" % line)
    return dict(pair.split("=", 1) for pair in line[1:])


def end_during_a_slew(alpaca, simulator, folder, number, times):
    env = dict(os.environ, HOME=folder)
    emulator = os.environ.get("ORVDOME_TEST_EMULATOR", "").split()
    # At the real speed: the half turn from the park position takes a while.
    sim = subprocess.Popen(emulator + [simulator, "--listen", "0"], stdin=subprocess.PIPE,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env)
    server = None
    name = "%s x%d" % (signal.Signals(number).name, times)
    try:
        line = first_line(sim, "orvdome-sim")
        server = subprocess.Popen(emulator + [alpaca, "--port", line, "--http", "127.0.0.1:0",
                                   "--discovery", "off",
                                   "--settings", os.path.join(folder, "settings.ini")],
                                  stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, text=True, env=env)
        base = first_line(server, "orvdome-alpaca")
        put(base, "connected", Connected="True")
        put(base, "slewtoazimuth", Azimuth="300")
        wait_until("the dome turns", lambda: sim_state(sim)["moving"] == "1", 10)

        for i in range(times):
            if i:
                time.sleep(0.005)  # the second once the first was taken
            server.send_signal(number)
        try:
            code = server.wait(timeout=10)
        except subprocess.TimeoutExpired:
            fail(name + ": the server did not end")
        if code != 0:
            fail("%s: the server ended with %d: %s" % (name, code, server.stderr.read()))
        state = sim_state(sim)
        if state["moving"] != "0":
            fail(name + ": the dome still turns after the server ended")
        if float(state["az"]) > 299:
            fail(name + ": the slew was not cut short: az " + state["az"])
        print("%s: the dome stopped at %s" % (name, state["az"]))
    finally:
        for process in (server, sim):
            if process and process.poll() is None:
                process.kill()
                process.wait(timeout=10)


def main():
    for number, times in ((signal.SIGHUP, 1), (signal.SIGHUP, 2), (signal.SIGTERM, 1),
                          (signal.SIGTERM, 2)):
        with tempfile.TemporaryDirectory(prefix="orvdome-alpaca-endings-") as folder:
            end_during_a_slew(sys.argv[1], sys.argv[2], folder, number, times)
    return 0


if __name__ == "__main__":
    sys.exit(main())
