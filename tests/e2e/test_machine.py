"""The emulated machine under the door: each UART model and both kinds of machine
carry a whole call (COM3 moves with the machine, as the driver's PS/2 check expects),
and a bad machine setting ends the door with its message."""

import unittest

import zvtest
from zvtest import SLOWDOWN, Bbs, DoorProcess

AUTHOR, MESSAGE = b"Moe Machine", b"Every chip answers"
LISTEN = "telnet-listen:127.0.0.1:0"
BAD_SETTING_EXIT = 1


class BadMachineSettingTest(unittest.TestCase):
    def test_each_bad_setting_ends_the_door_with_its_message(self):
        cases = [
            ({"ZVPC_MACHINE": "xt"}, b'ZVPC_MACHINE: "xt" is not at or ps2'),
            ({"ZVPC_UART_TYPE": "16650"},
             b'ZVPC_UART_TYPE: "16650" is not 8250b, 16450, 16550 or 16550a'),
            ({"ZVPC_COM2": "no-such-line"}, b"ZVPC_COM2: "),
        ]
        with Bbs() as bbs:
            bbs.write()
            for env, message in cases:
                with self.subTest(env=env):
                    run = zvtest.run_door([str(bbs.node), "1"], bbs, env=env)
                    self.assertEqual(run.returncode, BAD_SETTING_EXIT)
                    self.assertTrue(run.stderr.startswith(message), run.stderr)


class MachineCallTest(unittest.TestCase):
    def call(self, com, machine, uart):
        """A caller on COM`com` of the given machine answers the wall's question."""
        with Bbs() as bbs:
            bbs.write_config(ComPort=com)
            bbs.write_drop(LocalMode=0, GraphicsMode="ANS", BaudRate=38400)
            zvtest.write_wall(bbs, AUTHOR, MESSAGE)
            env = {"ZVPC_COM1": "", f"ZVPC_COM{com}": LISTEN, "ZVPC_MACHINE": machine,
                   "ZVPC_UART_TYPE": uart}
            door = DoorProcess([str(bbs.node), "1"], bbs, "", env=env)
            self.addCleanup(door.kill)
            port = zvtest.listening_port(door.pid, zvtest.DEFAULT_TIMEOUT * SLOWDOWN)
            self.assertIsNotNone(port, "the door never listened")
            caller = zvtest.connect_telnet(port)
            self.addCleanup(caller.close)
            caller.expect(MESSAGE)
            caller.expect(b"Do you want to change")
            caller.send(b"n")
            run = door.finish(zvtest.DEFAULT_TIMEOUT * SLOWDOWN)
            self.assertEqual(run.returncode, 0, run.stderr)
            self.assertEqual(zvtest.read_wall(bbs), AUTHOR + b"\r\n" + MESSAGE + b"\r\n")

    def test_every_uart_model_carries_a_call(self):
        for uart in ("8250b", "16450", "16550", "16550a"):
            with self.subTest(uart=uart):
                self.call(1, "at", uart)

    def test_com3_is_where_each_kind_of_machine_puts_it(self):
        for machine in ("at", "ps2"):
            with self.subTest(machine=machine):
                self.call(3, machine, "16550a")


if __name__ == "__main__":
    unittest.main()
