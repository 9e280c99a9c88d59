"""The caller's keys on a telnet line: flow control stays off, so XON and XOFF are
ordinary bytes and never hold the door's output; a caller's ESC waits for the two bytes
of a cursor sequence only for a short while; cursor sequences are taken whole."""

import time
import unittest

import zvtest
from zvtest import CRLF, SLOWDOWN, Bbs, CallerStream

NODE = 11
AUTHOR, MESSAGE = b"Keys Author", b"Keys message"
CALLER_NAME = b"Kim Keys"
XON, XOFF = b"\x11", b"\x13"
# The door gives up waiting for the rest of a cursor sequence after about a second.
PAST_THE_ESC_WAIT = 2.0 * SLOWDOWN


class CallerKeysTest(unittest.TestCase):
    def setUp(self):
        self.bbs = Bbs(node=NODE)
        self.addCleanup(self.bbs.close)
        self.bbs.write_config(ComPort=1)
        zvtest.write_wall(self.bbs, AUTHOR, MESSAGE)
        self.bbs.write_drop(UserName=CALLER_NAME, LocalMode=0, StatusBarOn=0,
                            GraphicsMode="ANS", BaudRate=19200)
        door, self.caller = zvtest.start_telnet_call([str(NODE), "4"], self.bbs)
        self.door = door
        self.addCleanup(door.kill)
        self.addCleanup(self.caller.close)
        self.stream = zvtest.wall_screen(CallerStream(), 4, AUTHOR, MESSAGE)
        self.caller.expect(bytes(self.stream.bytes))

    def answer_yes(self, before=b""):
        self.caller.send(before + b"y")
        zvtest.wall_input(self.stream)
        self.caller.expect(bytes(self.stream.bytes))

    def type_and_expect(self, keys, echo):
        self.caller.send(keys)
        self.stream.ansi_text(echo)
        self.caller.expect(bytes(self.stream.bytes))

    def finish_line(self, line):
        self.type_and_expect(b"\r", CRLF)
        run = self.door.finish(zvtest.DEFAULT_TIMEOUT * SLOWDOWN)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertTrue(self.caller.wait_for_end())
        self.assertEqual(self.caller.received, bytes(self.stream.bytes))
        self.assertEqual(zvtest.read_wall(self.bbs), CALLER_NAME + CRLF + line + CRLF)

    def test_xon_and_xoff_are_plain_keys_that_never_hold_output(self):
        # XOFF at the question is a key the answer loop ignores; had the door obeyed
        # it, the next output would wait for an XON that never comes.
        self.answer_yes(before=XOFF)
        self.type_and_expect(b"ab" + XOFF + b"cd", b"abcd")
        self.type_and_expect(XON + b"ef" + XOFF, b"ef")
        self.finish_line(b"abcdef")
        # Nor did the door hold the caller back with flow characters of its own.
        self.assertNotIn(XON, self.caller.received)
        self.assertNotIn(XOFF, self.caller.received)

    def test_a_lone_esc_stops_waiting_for_its_sequence_after_a_while(self):
        self.answer_yes()
        self.type_and_expect(b"ab", b"ab")
        self.caller.send(b"\x1b")
        time.sleep(PAST_THE_ESC_WAIT)
        # Had the wait gone on, these two keys would have been taken as the sequence.
        self.type_and_expect(b"cd", b"cd")
        self.finish_line(b"abcd")

    def test_cursor_sequences_and_other_esc_triples_are_taken_whole(self):
        self.answer_yes()
        self.type_and_expect(b"ab\x1b[A\x1b[Dcd\x1bxye", b"abcde")
        self.finish_line(b"abcde")


if __name__ == "__main__":
    unittest.main()
