#!/usr/bin/env python3
"""An Alpaca dome client written from the public Alpaca API alone (urllib, no ASCOM library):
it starts orvdome-sim and orvdome-alpaca, finds the server by discovery, and drives the dome
as an imaging program would: connect, read every property, slew, open, close, park, abort.

usage: alpaca_client.py ORVDOME_ALPACA ORVDOME_SIM
"""
import json
import os
import socket
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.parse
import urllib.request

CLIENT_ID = 4242
transaction = 0


def fail(text):
    print("FAIL: " + text, file=sys.stderr)
    sys.exit(1)


def call(base, verb, member, device="dome", **params):
    """One member of device 0 (the dome unless named); returns the JSON answer after checking
    its form."""
    global transaction
    transaction += 1
    fields = dict(params, ClientID=CLIENT_ID, ClientTransactionID=transaction)
    url = base + "api/v1/" + device + "/0/" + member
    if verb == "GET":
        request = urllib.request.Request(url + "?" + urllib.parse.urlencode(fields))
    else:
        request = urllib.request.Request(url, data=urllib.parse.urlencode(fields).encode(),
                                         method="PUT")
        request.add_header("Content-Type", "application/x-www-form-urlencoded")
    with urllib.request.urlopen(request, timeout=30) as answer:
        if answer.status != 200:
            fail("%s %s answered HTTP %d" % (verb, member, answer.status))
        body = json.loads(answer.read())
    if body.get("ClientTransactionID") != transaction:
        fail("%s %s: ClientTransactionID %r, sent %d" % (verb, member,
                                                          body.get("ClientTransactionID"),
                                                          transaction))
    for key in ("ServerTransactionID", "ErrorNumber", "ErrorMessage"):
        if key not in body:
            fail("%s %s: no %s in %r" % (verb, member, key, body))
    return body


def get(base, member, device="dome"):
    body = call(base, "GET", member, device)
    if body["ErrorNumber"] != 0:
        fail("GET %s: error %d %s" % (member, body["ErrorNumber"], body["ErrorMessage"]))
    return body["Value"]


def put(base, member, device="dome", **params):
    body = call(base, "PUT", member, device, **params)
    if body["ErrorNumber"] != 0:
        fail("PUT %s: error %d %s" % (member, body["ErrorNumber"], body["ErrorMessage"]))


def wait_until(what, test, seconds=60):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if test():
            return
        time.sleep(0.1)
    fail("timed out waiting until " + what)


def first_line(process, what):
    line = process.stdout.readline().strip()
    if not line:
        fail(what + " printed nothing: " + process.stderr.read())
    return line


def discover(port):
    """Asks the server's discovery port, as a client's broadcast would, for the HTTP port."""
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as udp:
        udp.settimeout(5)
        udp.sendto(b"alpacadiscovery1", ("127.0.0.1", port))
        data, _ = udp.recvfrom(1024)
    return json.loads(data)["AlpacaPort"]


def free_udp_port():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def night(base, simulator, control):
    """An unattended night: the dome open, rain starts, the safety monitor turns unsafe and
    the client closes and parks; the rain stops and the monitor turns safe again."""
    def send(*words):
        subprocess.run(simulator + ["--send", control] + list(words), check=True, timeout=10,
                       stdout=subprocess.DEVNULL)

    def safe():
        return get(base, "issafe", "safetymonitor")

    for member in ("name", "description", "driverinfo", "driverversion", "interfaceversion",
                   "supportedactions"):
        print("%-16s %s" % ("safetymonitor " + member,
                            json.dumps(get(base, member, "safetymonitor"))))
    put(base, "connected", "safetymonitor", Connected="True")
    wait_until("the safety monitor says safe", lambda: safe() is True, 30)
    put(base, "openshutter")
    wait_until("the shutter is open", lambda: get(base, "shutterstatus") == 0)
    send("rain", "on")
    started = time.monotonic()
    wait_until("the safety monitor says unsafe", lambda: safe() is False, 30)
    print("unsafe %.1f s after the rain started" % (time.monotonic() - started))
    put(base, "closeshutter")
    put(base, "park")
    wait_until("closed and parked", lambda: get(base, "shutterstatus") == 1 and
               get(base, "atpark") is True)
    send("rain", "off")
    wait_until("the safety monitor says safe again", lambda: safe() is True, 30)
    state = get(base, "devicestate", "safetymonitor")
    if not state or state[0] != {"Name": "IsSafe", "Value": True}:
        fail("the safety monitor's devicestate: %r" % state)
    put(base, "connected", "safetymonitor", Connected="False")


def main():
    # HOME and the settings file of both programs, removed when the run ends.
    with tempfile.TemporaryDirectory(prefix="orvdome-alpaca-client-") as folder:
        return run(sys.argv[1], sys.argv[2], folder)


def run(alpaca, simulator, folder):
    env = dict(os.environ, HOME=folder)
    # In a cross-build the programs start through the emulator.
    emulator = os.environ.get("ORVDOME_TEST_EMULATOR", "").split()
    control = os.path.join(folder, "sim.sock")
    sim = subprocess.Popen(emulator + [simulator, "--listen", "0", "--time-scale", "20",
                                       "--control", control],
                           stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, text=True, env=env)
    server = None
    try:
        line = first_line(sim, "orvdome-sim")
        discovery = free_udp_port()
        server = subprocess.Popen(emulator + [alpaca, "--port", line, "--http", "127.0.0.1:0",
                                   "--discovery", str(discovery),
                                   "--settings", os.path.join(folder, "settings.ini")],
                                  stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, text=True, env=env)
        printed = first_line(server, "orvdome-alpaca")
        http_port = discover(discovery)
        base = "http://127.0.0.1:%d/" % http_port
        if printed != base:
            fail("the server printed %s, discovery gave port %d" % (printed, http_port))

        with urllib.request.urlopen(base + "management/v1/configureddevices") as answer:
            devices = json.loads(answer.read())["Value"]
        domes = [d for d in devices if d["DeviceType"] == "Dome"]
        monitors = [d for d in devices if d["DeviceType"] == "SafetyMonitor"]
        if len(domes) != 1 or domes[0]["DeviceNumber"] != 0 or len(monitors) != 1:
            fail("configured devices: %r" % devices)
        if monitors[0]["UniqueID"] == domes[0]["UniqueID"]:
            fail("the safety monitor has the dome's UniqueID")

        put(base, "connected", Connected="True")
        if get(base, "connected") is not True:
            fail("not connected after PUT Connected=True")
        for member in ("name", "description", "driverinfo", "driverversion", "interfaceversion",
                       "supportedactions", "athome", "atpark", "azimuth", "canfindhome",
                       "canpark", "cansetaltitude", "cansetazimuth", "cansetpark",
                       "cansetshutter", "canslave", "cansyncazimuth", "shutterstatus",
                       "slaved", "slewing", "connecting", "devicestate"):
            value = get(base, member)
            print("%-16s %s" % (member, json.dumps(value)))
        altitude = call(base, "GET", "altitude")
        if get(base, "cansetaltitude") is False and altitude["ErrorNumber"] != 0x400:
            fail("altitude without cansetaltitude: %r" % altitude)

        put(base, "slewtoazimuth", Azimuth="123.4")
        wait_until("the slew ends", lambda: get(base, "slewing") is False)
        azimuth = get(base, "azimuth")
        if abs(azimuth - 123.4) > 0.5:
            fail("slewed to 123.4, azimuth reads %r" % azimuth)

        put(base, "openshutter")
        if get(base, "shutterstatus") != 2:
            fail("shutterstatus right after openshutter is not 2 (opening)")
        wait_until("the shutter is open", lambda: get(base, "shutterstatus") == 0)
        put(base, "closeshutter")
        wait_until("the shutter is closed", lambda: get(base, "shutterstatus") == 1)

        put(base, "park")
        wait_until("the dome is parked", lambda: get(base, "atpark") is True)
        if get(base, "slewing") is not False:
            fail("slewing after the park ended")

        put(base, "slewtoazimuth", Azimuth="10")
        if get(base, "atpark") is not False:
            fail("atpark stayed true after a slew")
        put(base, "abortslew")
        if get(base, "slewing") is not False:
            fail("slewing after abortslew")

        refused = call(base, "PUT", "slewtoazimuth", Azimuth="370")
        if refused["ErrorNumber"] != 0x401:
            fail("azimuth 370 was not refused as InvalidValue: %r" % refused)

        night(base, emulator + [simulator], control)

        put(base, "connected", Connected="False")
        print("the client drove the dome: connect, slew, open, close, park, abort; it rained")
        return 0
    finally:
        for process in (server, sim):
            if process and process.poll() is None:
                process.terminate()
                try:
                    process.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    process.kill()


if __name__ == "__main__":
    sys.exit(main())
