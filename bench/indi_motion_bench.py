#!/usr/bin/env python3
"""What an INDI client waits for indi_orvdome: from a goto sent to ABS_DOME_POSITION going
Busy, and from an abort sent during a goto to DOME_ABORT_MOTION reporting the dome stopped
(Ok; the simulated dome is then checked to stand still), with both serial
services (waiting for each reply, and answering at once as the application's own does),
beside the line's limit: the bytes of the requests and replies the simulator logged in
between (86.8 us each at 115200 baud) and its 2 ms answer to each. It prints a table; it is
not a timed test.

  indi_motion_bench.py INDI_ORVDOME ORVDOME_SIM [--runs N]
"""
import os
import re
import select
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

DEVICE = "Orv-Dome"
BYTE_MS = 10 * 1000 / 115200
LATENCY_MS = 2.0
REQUEST = re.compile(r"request (.*)# -> (.*?)(?: \(silenced\)| sent as .*)?$")


class SimLog:
    """The simulator's log of requests, each line with the time it came."""

    def __init__(self, stream):
        self.lines = []
        self.lock = threading.Lock()
        threading.Thread(target=self._read, args=(stream,), daemon=True).start()

    def _read(self, stream):
        for line in stream:
            with self.lock:
                self.lines.append((time.monotonic(), line.rstrip("\n")))

    def limit_ms(self, start, end):
        """The line's limit for the exchanges answered between two times."""
        with self.lock:
            lines = [text for at, text in self.lines if start <= at <= end]
        total = 0.0
        for text in lines:
            m = REQUEST.search(text)
            if m:
                reply = m.group(2)
                answered = reply != "" and "no reply" not in text
                total += (len(m.group(1)) + 1 + (len(reply) + 1 if answered else 0)) * BYTE_MS
                total += LATENCY_MS if answered else 0.0
        return total, len(lines)


class Client:
    """A bare INDI client: sends XML, watches the stream for a pattern."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=10)
        self.buffer = ""
        self.send('<getProperties version="1.7"/>')

    def send(self, xml):
        self.sock.sendall(xml.encode())

    def await_text(self, pattern, seconds=20):
        regex = re.compile(pattern)
        end = time.monotonic() + seconds
        while True:
            m = regex.search(self.buffer)
            if m:
                self.buffer = self.buffer[m.end():]
                return time.monotonic()
            left = end - time.monotonic()
            if left <= 0:
                raise RuntimeError("no " + pattern)
            ready, _, _ = select.select([self.sock], [], [], left)
            if ready:
                chunk = self.sock.recv(65536)
                if not chunk:
                    raise RuntimeError("indiserver closed the connection")
                self.buffer += chunk.decode(errors="replace")

    def drop(self):
        """Forgets what came so far, the bytes still on their way included."""
        while select.select([self.sock], [], [], 0.05)[0]:
            if not self.sock.recv(65536):
                break
        self.buffer = ""

    def set_number(self, name, element, value):
        self.send(f'<newNumberVector device="{DEVICE}" name="{name}">'
                  f'<oneNumber name="{element}">{value}</oneNumber></newNumberVector>')

    def set_switch(self, name, element, text=""):
        self.send(f'<newSwitchVector device="{DEVICE}" name="{name}">'
                  f'<oneSwitch name="{element}">On</oneSwitch></newSwitchVector>')

    def set_text(self, name, element, value):
        self.send(f'<newTextVector device="{DEVICE}" name="{name}">'
                  f'<oneText name="{element}">{value}</oneText></newTextVector>')


def vector(name, state):
    return rf'<set\w+Vector[^>]*name="{name}"[^>]*state="{state}"'


def sim_moving(control):
    control.sendall(b"state\n")
    reply = b""
    while not reply.endswith(b"\n"):
        chunk = control.recv(4096)
        if not chunk:
            break
        reply += chunk
    return b"moving=1" in reply


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def main():
    args = sys.argv[1:]
    runs = 5
    if "--runs" in args:
        at = args.index("--runs")
        runs = int(args[at + 1])
        del args[at:at + 2]
    if len(args) != 2 or runs < 1 or shutil.which("indiserver") is None:
        print(__doc__.strip().splitlines()[-1].strip(), file=sys.stderr)
        return 1
    driver, sim = (os.path.abspath(a) for a in args)
    work = tempfile.mkdtemp(prefix="orvdome-indi-bench-")
    processes = []
    try:
        env = dict(os.environ, HOME=work, XDG_CONFIG_HOME=work + "/.config")
        control_path = work + "/control"
        simulator = subprocess.Popen(
            [sim, "--line-rate", "115200", "--latency", "2", "--time-scale", "1", "--verbose",
             "--control", control_path], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            stdin=subprocess.DEVNULL, text=True, env=env)
        processes.append(simulator)
        sim_port = simulator.stdout.readline().strip()
        log = SimLog(simulator.stderr)
        server_port = free_port()
        # A socket of its own: indiserver's default local socket is one per machine, and
        # another indiserver already running there would end this one at start.
        server = subprocess.Popen(["indiserver", "-p", str(server_port),
                                   "-u", work + "/indiserver.socket", driver],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
        processes.append(server)
        for _ in range(100):
            try:
                client = Client(server_port)
                break
            except OSError:
                time.sleep(0.05)
        else:
            raise RuntimeError("indiserver does not listen")
        client.await_text(r'name="DEVICE_PORT"')
        client.set_text("DEVICE_PORT", "PORT", sim_port)
        client.set_switch("CONNECTION", "CONNECT")
        client.await_text(vector("CONNECTION", "Ok"))
        control = socket.socket(socket.AF_UNIX)
        control.connect(control_path)

        results = {}
        for service, element in (("waiting", "WAIT_FOR_REPLY"), ("at once", "EXACT_TIMING")):
            client.set_switch("DOME_SERIAL_TIMING", element)
            client.await_text(vector("DOME_SERIAL_TIMING", "Ok"))
            busy, stopped, busy_limit, stop_limit = [], [], [], []
            for run in range(runs):
                # A goto from where the dome stands to Busy.
                time.sleep(0.3)
                client.drop()
                sent = time.monotonic()
                client.set_number("ABS_DOME_POSITION", "DOME_ABSOLUTE_POSITION",
                                  100 if run % 2 else 280)
                seen = client.await_text(vector("ABS_DOME_POSITION", "Busy"))
                busy.append(1000 * (seen - sent))
                time.sleep(0.2)
                busy_limit.append(log.limit_ms(sent, seen)[0])
                # An abort while it turns, until the simulated dome stands still.
                time.sleep(0.3)
                if not sim_moving(control):
                    raise RuntimeError("the dome does not turn after the goto")
                client.drop()
                sent = time.monotonic()
                client.set_switch("DOME_ABORT_MOTION", "ABORT")
                seen = client.await_text(vector("DOME_ABORT_MOTION", "Ok"))
                stopped.append(1000 * (seen - sent))
                time.sleep(0.2)
                stop_limit.append(log.limit_ms(sent, seen)[0])
                if sim_moving(control):
                    raise RuntimeError("the dome still turns after the abort")
            results[service] = (statistics.median(busy), statistics.median(stopped),
                                statistics.median(busy_limit), statistics.median(stop_limit))

        print(f"indi_orvdome through indiserver against orvdome-sim (line 115200 baud, latency "
              f"2 ms), median of {runs} runs; ratio: waiting to the line's limit\n")
        print(f"{'operation':40} {'waiting ms':>10} {'at once':>8} {'limit ms':>9} {'ratio':>7}")
        waiting, exact = results["waiting"], results["at once"]
        for i, what in ((0, "goto -> ABS_DOME_POSITION Busy"),
                        (1, "abort during a goto -> stopped (Ok)")):
            limit = waiting[2 + i]
            ratio = waiting[i] / limit if limit > 0 else 0
            print(f"{what:40} {waiting[i]:10.1f} {exact[i]:8.1f} {limit:9.1f} {ratio:6.2f}x")
        return 0
    finally:
        for p in reversed(processes):
            p.terminate()
        for p in processes:
            try:
                p.wait(timeout=10)
            except subprocess.TimeoutExpired:
                p.kill()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
