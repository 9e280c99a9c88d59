#!/usr/bin/env python3
"""Writes the seed corpus of every fuzz target into fuzz/corpus/<target>/: a few
inputs each, in the layout the target reads (see the comment at the top of each
*_fuzz.cc). Run it again after changing a layout; the files are committed."""

import struct
from pathlib import Path

CORPUS = Path(__file__).resolve().parent / "corpus"
ESC = b"\x1b"
IAC, SB, SE, WILL, WONT, DO, DONT = 255, 250, 240, 251, 252, 253, 254


def chunks(*texts):
    """Length-prefixed chunks, as the output targets read their writes."""
    out = b""
    for text in texts:
        out += bytes([len(text)]) + text
    return out


def u16(value):
    return struct.pack("<H", value)


def pstring(text, room):
    """A length-prefixed string with its room, as the records hold it."""
    return bytes([len(text)]) + text.ljust(room, b"\0")


def ansi_seeds():
    start = bytes([0]) + u16(0) + u16(0)
    bar = bytes([1]) + u16(40) + u16(5)
    return {
        "clear_and_place": start + chunks(ESC + b"[2J", ESC + b"[10;20Hhere", ESC + b"[H"),
        "colours": start + chunks(ESC + b"[1;31mred" + ESC + b"[0;44;37m on blue" + ESC + b"[7m"),
        "moves_saved": bar + chunks(ESC + b"[s" + ESC + b"[5A" + ESC + b"[3C" + ESC + b"[u"),
        "split_sequence": start + chunks(ESC, b"[", b"12;", b"40f", b"\x0c", ESC + b"[K"),
        "long_params": start + chunks(ESC + b"[99999999999;1H", ESC + b"[;;;;;;;;;;;;m"),
        "ignored_colour": bytes([2]) + u16(0) + u16(0) + chunks(ESC + b"[32mgreen\r\n\x08"),
    }


def colour_seeds():
    ans, asc, view, line = 1, 0, 4, 8
    at = u16(0) + u16(0)
    viewable = bytes([0x28, 0x45, 0x4C, 0x4C, 0x4F, 0xC0, 0x1E, 0xE0, 0xF0, 0xF8, 0x41])
    return {
        "ansi_colours": bytes([ans]) + at + chunks(b"@X1FHello @X07world@X0E!", b"@X7"),
        "plain_mode": bytes([asc | line]) + at + chunks(b"@X1FHello@X07", b"@CLS@after"),
        "code_words": bytes([ans | 2]) + at + chunks(b"@foo@ bar @X", b"@CLS:A3@x @"),
        "pause": bytes([ans]) + at + chunks(b"one\x01two\x01", b"\x01"),
        "wrap_and_scroll": bytes([ans]) + u16(77) + u16(24) + chunks(b"abcdef\r\n\r\n" * 3),
        "caller_view": bytes([ans | view]) + at + bytes([len(viewable)]) + viewable,
        "caller_view_bar": bytes([ans | view | 2 | line]) + u16(79) + u16(23) +
                           bytes([len(viewable)]) + viewable,
    }


def integer_seeds():
    texts = [b"$0C", b"12", b"-1", b" $3F8", b"1016", b"2147483647", b"2147483648",
             b"-$7FFFFFFF", b"$80000000", b"12a", b"12 ", b"", b"   ", b"+$ff", b"$"]
    return {f"text_{i:02d}": t for i, t in enumerate(texts)}


def telnet_seeds():
    neg = bytes([IAC, WILL, 1, IAC, DO, 3, IAC, DONT, 0, IAC, WONT, 0, IAC, DO, 24])
    sub = bytes([IAC, SB, 24, 0]) + b"ANSI" + bytes([IAC, SE]) + b"after"
    return {
        "negotiation": b"\x00" + neg,
        "subnegotiation": b"\x07" + sub,
        "line_ends": b"\x11" + b"one\r\ntwo\r\x00three\r" + bytes([IAC, IAC]) + b"\r\n",
        "broken_sub": b"\x21" + bytes([IAC, SB, 1, IAC, WILL, 3]) + b"data",
        "utf8": b"\x42" + "caf\u00e9 \u2591\u2592\u2593 \u00e9\u2190".encode() + b"\xc3",
    }


# Field windows of the records target, in its order, as (size, bytes).
def records_input(local=1, status_bar=0, capture=0, graphics=b"ANS", com=1, base=b"",
                  irq=0, vector=b"", colours=(15, 1, 14), time_left=600, baud=38400,
                  name=b"Ada Caller", info=b"From the wall", access=b"abc", level=20,
                  totals=(3, 4, 1234.5, 99.5), carrier_lost=0):
    flags = bytearray(29)
    flags[3] = carrier_lost
    flags[19], flags[20] = status_bar, capture
    flags[24:28] = pstring(graphics, 3)
    flags[28] = local
    port = bytes([irq]) + pstring(vector, 3) + pstring(base, 6) + bytes([com])
    bar = bytes(colours) + bytes(5)
    people = bytearray(251)
    people[0:31] = pstring(name, 30)
    people[31:202] = pstring(info, 170)
    people[202:214] = pstring(access, 11)
    people[214] = level
    people[227:251] = struct.pack("<iidd", *totals)
    return (bytes(flags) + port + bar + struct.pack("<i", time_left) +
            struct.pack("<i", baud) + bytes(people))


def records_seeds():
    return {
        "local_call": records_input(),
        "local_bar_capture": records_input(status_bar=1, capture=1, graphics=b"ASC"),
        "remote_com1": records_input(local=0, status_bar=1),
        "remote_com2_by_base": records_input(local=0, base=b"$2F8", irq=3, vector=b"$B"),
        "remote_bad_com": records_input(local=0, com=9),
        "odd_values": records_input(status_bar=2, time_left=-5, baud=0, level=255,
                                    totals=(-1, 2**31 - 1, float("nan"), -1e300),
                                    carrier_lost=7),
        "long_lengths": records_input(status_bar=1, name=b"x" * 30, info=b"y" * 170),
    }


def wall_seeds():
    def named(name, body):
        return bytes([len(name)]) + name + body
    return {
        "two_lines": named(b"Ada", b"Bea Writer\r\nHello there @X0Eyellow\r\n"),
        "one_line": named(b"", b"Only the author"),
        "lf_only": named(b"Cy", b"author\nstill author\r\nmessage"),
        "eof_byte": named(b"Di", b"author\r\nmess\x1aage after end"),
        "long_line": named(b"Ed", b"a" * 300 + b"\r\n" + b"b" * 10),
        "more_lines": named(b"Flo", b"1\r\n2\r\n3\r\n4\r\n5\r\n"),
        "cr_cr_lf": named(b"Gus", b"one\r\r\ntwo\r\n"),
    }


def serial_seeds():
    def opened(uart=3, rx=100, tx=100, options=0x77):
        return bytes([uart, rx - 8, tx - 8]) + u16(options)
    receive = bytes([0, 0x41, 0, 0, 0x42, 0x04, 6, 6])
    send = bytes([5, 4]) + b"ABCD" + bytes([13]) + u16(5000) + bytes([13]) + u16(40000)
    flow = bytes([14, 0, 1]) + u16(80) + u16(20) + u16(3) + bytes([0, 0x13, 0, 0x11, 4, 0x41])
    hw = bytes([14, 1, 1]) + u16(60) + u16(10) + u16(1) + bytes([3, 0x00, 3, 0xF0])
    modem = bytes([3, 0x80, 3, 0x00, 15, 0x5C, 15, 0, 9, 1, 0])
    burst = bytes([2, 40]) + bytes([0, 0x61, 0]) * 40 + bytes([6] * 20)
    stall = bytes([12, 1, 5, 20]) + b"x" * 20 + bytes([13]) + u16(60000) + bytes([12, 0])
    settings = bytes([8, 6, 2, 4, 1, 8, 1, 0, 3, 0, 10, 0xB8, 11, 1, 1, 15, 0])
    return {
        "receive_and_read": opened() + receive,
        "send_and_time": opened() + send,
        "software_flow": opened(rx=30) + flow + burst,
        "hardware_flow": opened(uart=1) + hw + burst,
        "modem_lines": opened(uart=0) + modem,
        "line_stalls": opened(tx=16) + stall,
        "settings_breaks": opened(uart=2) + settings,
    }


SEEDS = {
    "ansi_fuzz": ansi_seeds,
    "colour_codes_fuzz": colour_seeds,
    "integer_fuzz": integer_seeds,
    "telnet_fuzz": telnet_seeds,
    "records_fuzz": records_seeds,
    "wall_file_fuzz": wall_seeds,
    "serial_fuzz": serial_seeds,
}


def main():
    for target, make in SEEDS.items():
        folder = CORPUS / target
        folder.mkdir(parents=True, exist_ok=True)
        for old in folder.iterdir():
            old.unlink()
        for name, data in make().items():
            (folder / name).write_bytes(data)


if __name__ == "__main__":
    main()
