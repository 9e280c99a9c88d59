"""Sysop and caller at once: the caller on a telnet line, the sysop at the local
keyboard (a scripted one through a named pipe, or a real terminal in tmux). The sysop's
F1 breaks into the question with a chat; each side's typing shows in its own colour on
both screens; the caller's EXIT ends it and the question still waits."""

import shutil
import tempfile
import time
import unittest
from pathlib import Path

import zvtest
from zvtest import CRLF, SLOWDOWN, Bbs, CallerStream, KeyPipe

NODE = 9
SYSOP_CHATTED_AT = zvtest.drop_offset("SysopChatted")
PAGED_SYSOP_AT = zvtest.drop_offset("PagedSysop")
AUTHOR, MESSAGE = b"Chatty Cathy", b"Ring the bell"
F1 = KeyPipe.ext(59)
GREETING = b"\r\n\nThis is Sysop, How can I help you?\r\n"
CLOSING = b"\r\n\n@X07Ending Chat.\r\n"
SYSOP_COLOUR, CALLER_COLOUR = b"@X02", b"@X05"
# Long enough to see that the door goes on waiting for its answer.
STILL_WAITING = 0.5


class ChatCase(unittest.TestCase):
    def setUp(self):
        self.bbs = Bbs(node=NODE)
        self.addCleanup(self.bbs.close)
        self.bbs.write_config(ComPort=1)
        zvtest.write_wall(self.bbs, AUTHOR, MESSAGE)
        self.bbs.write_drop(LocalMode=0, StatusBarOn=1, GraphicsMode="ANS", BaudRate=38400,
                            PagedSysop=1, SysopChatted=0)
        self.scratch = Path(tempfile.mkdtemp(prefix="zvchat_"))
        self.addCleanup(shutil.rmtree, self.scratch, True)

    def assert_chat_recorded(self):
        drop = self.bbs.drop_path.read_bytes()
        self.assertEqual(drop[SYSOP_CHATTED_AT], 1)
        self.assertEqual(drop[PAGED_SYSOP_AT], 0)
        self.assertEqual(zvtest.read_wall(self.bbs), AUTHOR + CRLF + MESSAGE + CRLF)


class ScriptedSysopChatTest(ChatCase):
    def test_the_sysop_breaks_in_and_the_caller_ends_the_chat_with_exit(self):
        keys = KeyPipe(self.scratch)
        door, caller = zvtest.start_telnet_call([str(NODE), "2"], self.bbs, keys=keys.path)
        self.addCleanup(door.kill)
        self.addCleanup(caller.close)
        stream = zvtest.wall_screen(CallerStream(), 2, AUTHOR, MESSAGE)
        caller.expect(bytes(stream.bytes))

        keys.send(F1)
        stream.coded(GREETING).coded(SYSOP_COLOUR)
        caller.expect(bytes(stream.bytes))
        caller.send(b"hi\r\n")
        stream.coded(CALLER_COLOUR).ansi_text(b"hi" + CRLF)
        caller.expect(bytes(stream.bytes))
        keys.send(b"ok\r")
        stream.coded(SYSOP_COLOUR).ansi_text(b"ok" + CRLF)
        caller.expect(bytes(stream.bytes))
        caller.send(b"exit\r\n")
        stream.coded(CALLER_COLOUR).ansi_text(b"exit" + CRLF).coded(CLOSING)
        caller.expect(bytes(stream.bytes))

        time.sleep(STILL_WAITING)
        self.assertTrue(door.running(), "the question did not wait for its answer")
        self.assertEqual(caller.received, bytes(stream.bytes))
        caller.send(b"n")
        run = door.finish(zvtest.DEFAULT_TIMEOUT * SLOWDOWN)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertTrue(caller.wait_for_end())
        self.assertEqual(caller.received, bytes(stream.bytes))
        self.assert_chat_recorded()
        self.assert_local_colours(run.screen)

    def assert_local_colours(self, screen):
        """The sysop's screen shows the same chat in the same two colours."""
        lines = screen.lines()
        for text, attr in [("hi", 0x05), ("ok", 0x02), ("exit", 0x05)]:
            row = lines.index(text)
            self.assertEqual(list(screen.attrs[row][:len(text)]), [attr] * len(text), text)
        self.assertIn("This is Sysop, How can I help you?", lines)
        self.assertIn("Ending Chat.", lines)


@unittest.skipUnless(zvtest.Tmux.available(), "tmux is not installed")
class SysopTerminalTest(ChatCase):
    """The door on the sysop's real terminal while the caller is on the socket."""

    def test_the_sysop_watches_the_call_on_the_terminal_and_chats_with_f1(self):
        command = f"{zvtest.program('quorbell')} {NODE} 1"
        env = {"SYSTEM": str(self.bbs.bbs_dir), "ZVPC_SCREEN": "tty",
               "ZVPC_COM1": "telnet-listen:127.0.0.1:0"}
        with zvtest.Tmux(f"cd {self.bbs.work_dir} && {command}", env=env) as sysop:
            pid = zvtest.wait_for(sysop.program_pid, zvtest.DEFAULT_TIMEOUT * SLOWDOWN)
            port = zvtest.listening_port(pid)
            self.assertIsNotNone(port, "\n".join(sysop.screen()))
            caller = zvtest.connect_telnet(port)
            self.addCleanup(caller.close)
            stream = zvtest.wall_screen(CallerStream(), 1, AUTHOR, MESSAGE)
            caller.expect(bytes(stream.bytes))
            self.assertTrue(sysop.wait_for_text("Do you want to change the quorbell"))
            self.assertTrue(sysop.wait_for_text(AUTHOR.decode()))

            sysop.send("F1")
            caller.expect(GREETING)
            self.assertTrue(sysop.wait_for_text("This is Sysop, How can I help you?"))
            caller.send(b"exit\r\n")
            caller.expect(b"Ending Chat.\r\n")
            self.assertTrue(sysop.wait_for_text("Ending Chat."))
            caller.send(b"n")
            self.assertEqual(sysop.wait_for_exit(zvtest.DEFAULT_TIMEOUT * SLOWDOWN), 0)
            self.assertTrue(caller.wait_for_end())
        self.assert_chat_recorded()


if __name__ == "__main__":
    unittest.main()
