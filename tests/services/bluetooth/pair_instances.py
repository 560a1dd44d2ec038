"""Process handling for the tests that run two instances of ulmaro-exe-run as each other's
Bluetooth netplay friends on loopback (tests/guest/rfcomm_pair.py, inquiry_pair.py): free
ports for their queries sockets, their command lines, and a running instance whose standard
output is gathered line by line while its log goes to a file."""

import socket
import subprocess
import tempfile
import threading


def free_udp_port(taken=()):
    """A UDP port on loopback that is free now and not among `taken`."""
    while True:
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as sock:
            sock.bind(("127.0.0.1", 0))
            port = sock.getsockname()[1]
        if port not in taken:
            return port


def instance_command(runner, program, offset, own_port, friend_port, name=None):
    """An instance in discovery mode 1 whose only friend is the queries socket at friend_port."""
    friends = '[{address: "127.0.0.1", port: %d}]' % friend_port
    command = [runner, "--set", "btnet-discovery-mode=1", "--set", "btnet-port-offset=%d" % offset,
               "--set", "internet-bluetooth-port=%d" % own_port, "--set", "internet-bluetooth-friends=" + friends]
    if name:
        command += ["--set", "device-display-name=" + name]
    return command + [program]


class running:
    """An instance whose standard output is gathered line by line; its log goes to a file (a
    pipe that nobody reads while it runs could fill and stop it). `ready` is set at the first
    line for which `is_ready` holds, or when the output ends."""

    def __init__(self, command, is_ready=None):
        self.errors = tempfile.TemporaryFile(mode="w+")
        self.process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=self.errors, text=True)
        self.lines = []
        self.ready = threading.Event()
        self.is_ready = is_ready
        self.reader = threading.Thread(target=self.read, daemon=True)
        self.reader.start()

    def read(self):
        for line in self.process.stdout:
            self.lines.append(line)
            if self.is_ready and self.is_ready(line):
                self.ready.set()
        self.ready.set()

    def finish(self, seconds):
        """Waits for the end; an instance still running after the seconds is killed (false)."""
        ended = True
        try:
            self.process.wait(seconds)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            ended = False
        self.reader.join()
        return ended

    def output(self):
        """The lines printed so far, without their line ends."""
        return [line.rstrip("\n") for line in self.lines]

    def log(self, lines=40):
        """The last lines of the log."""
        self.errors.seek(0)
        return "\n".join(self.errors.read().splitlines()[-lines:])
