"""zvlaunch with the older drop files some hosts still write: DORINFOn.DEF and
CHAIN.TXT, read with the same checks as DOOR32.SYS and DOOR.SYS, on a pseudo-terminal
host, a socket host on stdio and a local call. No host reads either back, so both are
left exactly as the host wrote them."""

import os
import pty
import subprocess
import unittest

from launch_host import NEW_MESSAGE, START_SECONDS, ZVLAUNCH, Caller, LaunchCase

EXIT_USAGE, EXIT_DROP_FILE = 64, 65


def dorinfo_def(port, minutes, first="Countess", last="", graphics=1):
    """DORINFOn.DEF: BBS, sysop's first and last name, port, rate, network, caller's
    first and last name, location, graphics, security, minutes left, FOSSIL."""
    rate = "0 BAUD,N,8,1" if port == "COM0" else "38400 BAUD,N,8,1"
    lines = ["Test Board", "THE", "SYSOP", port, rate, 0, first, last, "Arlington, VA",
             graphics, 110, minutes, -1]
    return "".join(f"{v}\r\n" for v in lines).encode("cp437")


def chain_txt(remote, port, seconds, alias="Countess", real="Ada Lovelace"):
    """CHAIN.TXT, the 31-line layout."""
    lines = [17, alias, real, "", 36, "F", "0.00", "03/14/88", 80, 25, 110, 0, 0, 1, remote,
             f"{seconds}.00", "/bbs/gfiles", "/bbs/data", "LOG.TXT", 38400 if remote else 0,
             port, "Test Board", "The Sysop", 45000, 300, 0, 0, 0, 0, "8N1", 38400]
    return "".join(f"{v}\r\n" for v in lines).encode("cp437")


class OlderDropFileTest(LaunchCase):
    def test_dorinfo_on_a_pseudo_terminal_host(self):
        master, slave = pty.openpty()
        self.fds.append(master)
        before = dorinfo_def("COM1", START_SECONDS // 60)
        drop = self.drop_file("DORINFO1.DEF", before)
        # COM1 with no device in the settings: the host runs the door on stdio.
        self.launch([drop, "1", "2"], stdin=slave, stdout=slave)
        os.close(slave)
        self.play_caller(Caller(master), b"\r")
        self.assert_call_done(*self.finish())
        self.assertEqual(self.read(drop), before, "nothing is written back")

    def test_chain_txt_on_stdio_over_a_socket(self):
        host_fd, caller_fd = self.socketpair()
        before = chain_txt(1, 1, START_SECONDS)
        drop = self.drop_file("CHAIN.TXT", before)
        self.launch(["--stdio", drop, "2", "3"], stdin=host_fd, stdout=host_fd)
        self.play_caller(Caller(caller_fd), b"\r")
        self.assert_call_done(*self.finish())
        self.assertEqual(self.read(drop), before, "nothing is written back")
        self.assert_host_end_open(host_fd, caller_fd)

    def test_local_calls_take_the_sysops_keys(self):
        keys = os.path.join(self.root, "keys")
        cases = [("DORINFO3.DEF", dorinfo_def("COM0", START_SECONDS // 60), []),
                 ("chain.txt", chain_txt(0, 0, START_SECONDS), ["3"])]
        for name, data, node in cases:
            with self.subTest(name=name):
                self.write(os.path.join(self.cwd, "tavel.src"), b"Old Author\r\nOld\r\n")
                self.write(keys, b"y" + NEW_MESSAGE.encode() + b"\r")
                drop = self.drop_file(name, data)
                self.proc = subprocess.Popen([ZVLAUNCH, drop] + node, cwd=self.cwd,
                                             env=dict(self.env(), ZVPC_KEYS=keys),
                                             stdin=subprocess.DEVNULL,
                                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
                self.assert_call_done(*self.finish())
                self.assertEqual(self.read(drop), data)

    def test_malformed_files_are_refused_before_the_door_starts(self):
        cases = [
            ("DORINFO1.DEF", dorinfo_def("COM1", "lots"), [],
             "line 12 (minutes left): \"lots\" is not a number", EXIT_DROP_FILE),
            ("DORINFO1.DEF", dorinfo_def("COM1", 10, first="", last=""), [],
             "no caller name: lines 7 and 8 are both empty", EXIT_DROP_FILE),
            ("DORINFO1.DEF", dorinfo_def("COM1", 10)[:40], [], "a DORINFOn.DEF needs 12",
             EXIT_DROP_FILE),
            ("CHAIN.TXT", chain_txt(1, 1, "\x1b[2J"), ["3"],
             "line 16 (seconds left): \"\\x1B[2J.00\" is not a number", EXIT_DROP_FILE),
            ("CHAIN.TXT", chain_txt(1, 1, 600), [],
             "a CHAIN.TXT under this name gives no node number: give NODE", EXIT_USAGE),
        ]
        for name, data, node, message, code in cases:
            with self.subTest(message=message):
                drop = self.drop_file(name, data)
                self.assert_refused([drop] + node, message, drop=drop)
                self.assertEqual(self.proc.returncode, code)


if __name__ == "__main__":
    unittest.main()
