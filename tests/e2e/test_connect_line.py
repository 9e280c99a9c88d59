"""Lines that connect out: a host whose socket doors connect to a port of its own. The
test is that host: it listens on 127.0.0.1, the real door (or zvlaunch with --connect)
connects to it, and the caller's bytes travel over that connection. A host that
refuses the connection, or never answers, stops the door at start-up with a message
that names the line, and nothing is touched."""

import os
import socket
import time
import unittest

import zvtest
from launch_host import Caller as HostCaller
from launch_host import OLD_AUTHOR, OLD_MESSAGE, START_SECONDS, LaunchCase, door32_sys
from test_remote_call import AUTHOR, MESSAGE, NODE, RemoteCallCase
from zvtest import SLOWDOWN, Caller, DoorProcess

# How long the door waits for a host that takes no connection, and some room.
CONNECT_TIMEOUT = 10
GIVE_UP_LIMIT = CONNECT_TIMEOUT + 5 * SLOWDOWN
EXIT_USAGE = 64  # zvlaunch refused its command line


def host_port(backlog=1):
    """The host's socket-door port on loopback."""
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(backlog)
    return listener


def accept(listener):
    listener.settimeout(zvtest.DEFAULT_TIMEOUT * SLOWDOWN)
    connection, _ = listener.accept()
    return connection


def closed_port():
    """A loopback port nobody listens on."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class ConnectLineTest(RemoteCallCase):
    def test_the_door_connects_to_the_waiting_host_and_the_call_runs_over_it(self):
        for kind, telnet in (("tcp-connect", False), ("telnet-connect", True)):
            with self.subTest(kind=kind):
                zvtest.write_wall(self.bbs, AUTHOR, MESSAGE)
                self.write_drop()
                with host_port() as listener:
                    self.started = time.monotonic()
                    port = listener.getsockname()[1]
                    door = DoorProcess([str(NODE), "1"], self.bbs, f"{kind}:127.0.0.1:{port}")
                    self.addCleanup(door.kill)
                    caller = Caller.over_socket(accept(listener), telnet=telnet)
                    self.addCleanup(caller.close)
                    self.change_the_wall(caller, door, enter=b"\r")

    def assert_refused_at_start(self, run, line, reason):
        self.assertEqual(run.returncode, 1, run.stderr)
        self.assertIn(f'ZVPC_COM1: line "{line}": cannot connect to'.encode(), run.stderr)
        self.assertIn(reason, run.stderr)
        self.assertEqual(self.bbs.drop_path.read_bytes(), self.drop_before)
        self.assertEqual(zvtest.read_wall(self.bbs), AUTHOR + zvtest.CRLF + MESSAGE + zvtest.CRLF)

    def test_a_host_that_refuses_the_connection_stops_the_door_at_start(self):
        line = f"telnet-connect:127.0.0.1:{closed_port()}"
        run = zvtest.run_door([str(NODE), "1"], self.bbs, env={"ZVPC_COM1": line})
        self.assert_refused_at_start(run, line, b"Connection refused")

    def test_a_host_that_never_answers_is_given_up_after_the_timeout(self):
        # A listener with a full queue of one: the next connection gets no answer.
        with host_port(backlog=0) as listener:
            port = listener.getsockname()[1]
            with socket.create_connection(("127.0.0.1", port)):
                line = f"tcp-connect:127.0.0.1:{port}"
                started = time.monotonic()
                run = zvtest.run_door([str(NODE), "1"], self.bbs, env={"ZVPC_COM1": line},
                                      timeout=GIVE_UP_LIMIT + 10)
                took = time.monotonic() - started
        self.assert_refused_at_start(run, line,
                                     f"no answer within {CONNECT_TIMEOUT} seconds".encode())
        self.assertLess(took, GIVE_UP_LIMIT)


class LaunchConnectTest(LaunchCase):
    """zvlaunch --connect / --telnet-connect: the host passes the port on the door's
    command line and waits there; the drop file's comm type and handle are not used."""

    def test_zvlaunch_connects_the_door_to_the_port_the_host_passes(self):
        for option, telnet in (("--connect", False), ("--telnet-connect", True)):
            with self.subTest(option=option):
                self.write(os.path.join(self.cwd, "tavel.src"),
                           f"{OLD_AUTHOR}\r\n{OLD_MESSAGE}\r\n".encode())
                with host_port() as listener:
                    port = listener.getsockname()[1]
                    drop = self.drop_file("DOOR32.SYS", door32_sys(0, 0, START_SECONDS // 60, 3))
                    self.launch([option, str(port), drop, "3", "1"])
                    connection = accept(listener)
                    self.addCleanup(connection.close)
                    self.play_caller(HostCaller(connection.fileno(), telnet), b"\r")
                    self.assert_call_done(*self.finish())

    def test_a_bad_target_is_refused_before_anything_starts(self):
        drop = self.drop_file("DOOR32.SYS", door32_sys(2, 0, 10, 3))
        cases = [
            (["--connect", "0", drop, "3"], '--connect: "0" needs a port from 1 to 65535'),
            (["--telnet-connect", "a,baud:23", drop], '"a,baud:23" does not name a host'),
            (["--connect"], "--connect needs [HOST:]PORT"),
            (["--stdio", "--connect=2001", drop], "--stdio and --connect cannot both be given"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                self.launch(args)
                rc, err = self.finish()
                self.assertEqual(rc, EXIT_USAGE, err)
                self.assertIn(message, err)
                self.assertEqual(os.listdir(self.host_tmp), [])

if __name__ == "__main__":
    unittest.main()
