"""zvlaunch under today's BBS hosts: DOOR32.SYS and DOOR.SYS drop files, the caller
handed over as an inherited socket, on stdio over a socket, and on stdio through a
pseudo-terminal."""

import os
import pty
import socket
import subprocess
import unittest

from launch_host import (HOST_MINUTES, NEW_MESSAGE, START_SECONDS, ZVLAUNCH, Caller, LaunchCase,
                         door32_sys, door_sys)


class LaunchTest(LaunchCase):
    # --- socket-handle hosts -------------------------------------------------------

    def test_door32_telnet_socket_handle(self):
        host_fd, caller_fd = self.socketpair()
        drop = self.drop_file("DOOR32.SYS", door32_sys(2, host_fd, START_SECONDS // 60, 3))
        self.launch([drop, "3", "1"], pass_fds=(host_fd,))
        self.play_caller(Caller(caller_fd, telnet=True), b"\r\n")
        self.assert_call_done(*self.finish())
        self.assert_host_end_open(host_fd, caller_fd)

    def test_door32_raw_socket_handle(self):
        host_fd, caller_fd = self.socketpair()
        drop = self.drop_file("door32.sys", door32_sys(1, host_fd, START_SECONDS // 60, 4))
        self.launch([drop, "4", "2"], pass_fds=(host_fd,))
        self.play_caller(Caller(caller_fd), b"\r")
        self.assert_call_done(*self.finish())
        self.assert_host_end_open(host_fd, caller_fd)

    # --- stdio hosts ---------------------------------------------------------------

    def test_door_sys_on_stdio_over_a_socket_gets_its_time_written_back(self):
        host_fd, caller_fd = self.socketpair()
        before = door_sys("COM1:", START_SECONDS, HOST_MINUTES, 2)
        drop = self.drop_file("DOOR.SYS", before)
        self.launch(["--stdio", drop, "2", "3"], stdin=host_fd, stdout=host_fd)
        self.play_caller(Caller(caller_fd), b"\r")
        self.assert_call_done(*self.finish())
        self.assert_time_written_back(drop, before)
        self.assert_host_end_open(host_fd, caller_fd)

    def test_door_sys_on_a_pseudo_terminal(self):
        master, slave = pty.openpty()
        self.fds += [master, slave]
        before = door_sys("COM1:", START_SECONDS, HOST_MINUTES, 5)
        drop = self.drop_file("DOOR.SYS", before)
        # COM1: with no device in the settings: the host runs the door on stdio.
        self.launch([drop, "5", "4"], stdin=slave, stdout=slave)
        os.close(slave)
        self.fds.remove(slave)
        self.play_caller(Caller(master), b"\r")
        self.assert_call_done(*self.finish())
        self.assert_time_written_back(drop, before)

    # --- serial hosts -------------------------------------------------------------

    def pseudo_terminal(self):
        """A pty standing in for a serial port: the caller's modem on the master."""
        master, slave = pty.openpty()
        self.fds += [master, slave]
        return master, slave

    def test_door32_serial_device_handle(self):
        master, slave = self.pseudo_terminal()
        drop = self.drop_file("DOOR32.SYS", door32_sys(1, slave, START_SECONDS // 60, 6))
        self.launch([drop, "6", "5"], pass_fds=(slave,))
        self.play_caller(Caller(master), b"\r")
        self.assert_call_done(*self.finish())

    def test_door_sys_serial_port_named_in_the_settings(self):
        master, slave = self.pseudo_terminal()
        settings = os.path.join(self.root, "zvlaunch.ini")
        self.write(settings, f"port.COM2 = {os.ttyname(slave)}\n".encode())
        before = door_sys("COM2:", START_SECONDS, HOST_MINUTES, 7)
        drop = self.drop_file("DOOR.SYS", before)
        self.launch([drop, "7", "3"], settings=settings)
        self.play_caller(Caller(master), b"\r")
        self.assert_call_done(*self.finish())
        self.assert_time_written_back(drop, before)

    # --- local calls --------------------------------------------------------------

    def test_door32_local_call_takes_the_sysops_keys_and_writes_nothing_back(self):
        keys = os.path.join(self.root, "keys")
        self.write(keys, b"y" + NEW_MESSAGE.encode() + b"\r")
        before = door32_sys(0, 0, START_SECONDS // 60, 8)
        drop = self.drop_file("DOOR32.SYS", before)
        self.proc = subprocess.Popen([ZVLAUNCH, drop, "8", "1"], cwd=self.cwd,
                                     env=dict(self.env(), ZVPC_KEYS=keys),
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.PIPE)
        self.assert_call_done(*self.finish())
        self.assertEqual(self.read(drop), before, "DOOR32.SYS has nothing to write back")

    # --- refusals ------------------------------------------------------------------

    def test_malformed_drop_files_are_refused_before_the_door_starts(self):
        host_fd, caller_fd = self.socketpair()
        full = door32_sys(2, host_fd, 10, 3).split(b"\r\n")
        cases = [
            ("DOOR32.SYS", b"\r\n".join(full[:6]) + b"\r\n", "has 6 lines; a DOOR32.SYS has 11"),
            ("DOOR32.SYS", door32_sys(2, "five", 10, 3), "line 2 (comm or socket handle)"),
            ("DOOR32.SYS", door32_sys(2, 987654, 10, 3), "handle 987654 is not open"),
            ("DOOR32.SYS", door32_sys(2, host_fd, "ten", 3), "line 9 (minutes left)"),
            ("DOOR.SYS", door_sys("COM1:", "lots", 10, 3), "line 18 (seconds left)"),
            ("DOOR.SYS", door_sys("COM1:", 600, 10, 3)[:200], "a DOOR.SYS has 52"),
        ]
        for name, data, message in cases:
            with self.subTest(message=message):
                drop = self.drop_file(name, data)
                self.assert_refused([drop, "3"], message, pass_fds=(host_fd,), drop=drop)
        caller = Caller(caller_fd)
        caller.drain(0.2)
        self.assertEqual(caller.raw, b"", "the caller saw nothing of a refused call")

    def test_sockets_that_carry_no_caller_are_refused(self):
        listening = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listening.bind(("127.0.0.1", 0))
        listening.listen(1)
        udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        unconnected = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        cases = [(listening, "is a listening socket"), (udp, "is a datagram socket"),
                 (unconnected, "is a socket that is not connected")]
        for sock, message in cases:
            with self.subTest(message=message), sock:
                fd = sock.fileno()
                drop = self.drop_file("DOOR32.SYS", door32_sys(2, fd, 10, 3))
                self.assert_refused([drop, "3"], f"line 2: handle {fd} {message}",
                                    pass_fds=(fd,), drop=drop)

    def test_a_bad_settings_file_names_its_line(self):
        settings = os.path.join(self.root, "zvlaunch.ini")
        self.write(settings, b"# defaults\nbar.foreground = 99\n")
        drop = self.drop_file("DOOR.SYS", door_sys("COM1:", 600, 10, 3))
        self.assert_refused([drop], f"{settings}:2: bar.foreground must be a colour number",
                            settings=settings, drop=drop)


if __name__ == "__main__":
    unittest.main()
