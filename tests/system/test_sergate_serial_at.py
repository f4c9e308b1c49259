"""sergate answers AT commands on its serial line from the status record and
the version file, with echo, result codes and line terminators."""

import os

import pytest

from conftest import STATUS, status_record
from sergate_serial import record, start_serving

ID_BLOCK = (b"Manufacture: HALVERN International Ltd.\r\nVersion: 1.0.0\n\r\n"
            b"Wireless Version: M0.1")
OK = b"\r\nOK\r\n"
ERROR = b"\r\nERROR\r\n"

# (line sent as one chunk, status record fields set before it, exact reply)
AT_TABLE = [
    (b"AT+CSQ\r", dict(signal_quality=17), b"+CSQ: 17,99\r\n\r\n" + OK),
    (b"at+csq?\r", dict(signal_quality=25), b"+CSQ: 25,99\r\n\r\n" + OK),
    (b"ATI1\r", {}, ID_BLOCK + b"\r\n" + ID_BLOCK + b"\r\n\r\n" + OK),
    (b"ATH0\r", {}, ERROR + ERROR + b"\r\n"),
    (b"AT\r", {}, b""),
    (b"AT\r\n", {}, b""),
    (b"ATI\n", {}, b"\n\rOK\n\r"),
    (b"ATI\n\r", {}, ID_BLOCK.replace(b"\r\n", b"\n\r") + b"\n\r\n\r\n\rOK\n\r"),
    (b"at+csq\r\n", dict(signal_quality=3), b"+CSQ: 3,99\r\n\r\n" + OK),
    (b"ATE0;+CSQ\r", dict(signal_quality=9), b"\r\n\r\n+CSQ: 9,99\r\n\r\n" + OK),
    (b"ATE0;\r", {}, b"\r\n\r\n\r\n" + OK),
    (b"AT+COPS?\r", dict(technology=0), b"\r\n\r\n" + OK),
    (b"AT+COPS?\r", dict(technology=7, operator="Simnet"), b"+COPS: 0,0,Simnet,7\r\n\r\n" + OK),
    (b"AT+COPS?\r", dict(technology=2, operator="Other Net"),
     b"+COPS: 0,0,Other Net,2\r\n\r\n" + OK),
    (b"AT+CREG?\r", dict(registration=5), b"+CREG: 0,5\r\n\r\n" + OK),
    (b"AT+CPIN?\r", dict(sim=3), b"READY\r\n\r\n" + OK),
    (b"AT+CPIN?\r", dict(sim=0), b"SIM BUSY\r\n\r\n" + OK),
    (b"AT+CPIN?\r", dict(sim=5), b"SIM PUK\r\n\r\n" + OK),
    (b"AT+CPIN?\r", dict(sim=7), ERROR + b"\r\n"),
    (b"ATZ\r", {}, ERROR + b"\r\n"),
    (b"AT$REBOOT\r", {}, ERROR + b"\r\n"),
    (b"ATX\x08I\r", {}, ID_BLOCK + b"\r\n\r\n" + OK),
    (b"AT\x00\xe9\r", {}, b"\r\n" + OK),
    (b"XYZ\r", {}, b""),
    (b"AB\r", {}, b""),
    (b"\r\n", {}, b""),
]


def test_at_commands_reply_byte_for_byte(device):
    gateway = start_serving(device)
    fields = {}
    for line, changes, reply in AT_TABLE:
        fields.update(changes)
        device.write_status(status_record(**fields))
        gateway.expect(line, reply)


def test_command_split_over_two_chunks_is_answered_once(device):
    gateway = start_serving(device)
    gateway.send_chunk(b"AT+C")
    gateway.send_chunk(b"SQ\r")
    assert gateway.peer.read_exactly(len(b"+CSQ: 17,99\r\n\r\n" + OK)) == b"+CSQ: 17,99\r\n\r\n" + OK
    gateway.assert_quiet_then_answers()


def test_escape_in_one_chunk_clears_but_not_in_three(device):
    gateway = start_serving(device)
    gateway.send_chunk(b"AT+C")
    gateway.send_chunk(b"+++")
    gateway.send_chunk(b"SQ\r")  # what was gathered is gone: "SQ" begins no line
    gateway.assert_quiet_then_answers()
    assert any(line == "+++ received" for line in gateway.process.lines())

    for chunk in (b"AT", b"+", b"+", b"+"):
        gateway.send_chunk(chunk)
    gateway.expect(b"\r", ERROR + b"\r\n")  # the line AT+++ reaches the interpreter


def test_long_lines_and_odd_bytes_do_not_upset_the_line(device):
    gateway = start_serving(device)
    # 5000 bytes without a terminator: dropped once they no longer fit.
    gateway.send_chunk(b"AT")
    for _ in range(20):
        gateway.send_chunk(b"I" * 250)
    gateway.expect(b"\r", b"")
    # A line of exactly 4095 bytes is still answered.
    gateway.send_chunk(b"AT" + b"I" * 253)
    for _ in range(15):
        gateway.send_chunk(b"I" * 255)
    gateway.send_chunk(b"I" * 12)
    gateway.expect(b"\r", ID_BLOCK + b"\r\n\r\n" + OK)
    # Bytes of every value, NUL and BS included, in one chunk.
    gateway.send_chunk(bytes(range(256))[:255])
    gateway.assert_quiet_then_answers()


def test_echo_on_and_off(device):
    gateway = start_serving(device)
    assert gateway.command(b"ATE1\r", 10) == b"\r\n\r\n" + OK
    # Every chunk comes back before the reply, dropped ones included.
    assert gateway.command(b"XYZ", 3) == b"XYZ"
    gateway.send_chunk(b"\r")
    assert gateway.peer.read_exactly(1) == b"\r"
    # One BS removes exactly one character: BS, blank, then the chunk itself.
    assert gateway.command(b"ATX", 3) == b"ATX"
    assert gateway.command(b"\x08", 3) == b"\x08 \x08"
    reply = b"I\r" + ID_BLOCK + b"\r\n\r\n" + OK
    assert gateway.command(b"I\r", len(reply)) == reply
    reply = b"ATE0\r\r\n\r\n" + OK
    assert gateway.command(b"ATE0\r", len(reply)) == reply
    gateway.expect(b"AT+CSQ\r", b"+CSQ: 17,99\r\n\r\n" + OK)  # no echo any more


@pytest.mark.parametrize("quiet, visible, ok_tail, error_tail", [
    (0, 0, b"\r0\r", b"\r1\r"),
    (1, 1, b"", b""),
    (3, 0, b"", b""),
])
def test_result_codes_follow_quiet_and_visible(device, quiet, visible, ok_tail, error_tail):
    gateway = start_serving(device, serial=record(quiet=quiet, visible=visible),
                            follow_up_tail=b"\r\n\r\n" + ok_tail)
    gateway.expect(b"ATE0\r", b"\r\n\r\n" + ok_tail)
    gateway.expect(b"ATZ\r", error_tail + b"\r\n")
    gateway.expect(b"ATH0\r", error_tail + error_tail + b"\r\n")
    gateway.expect(b"AT+CSQ\r", b"+CSQ: 17,99\r\n\r\n" + ok_tail)


def test_missing_status_record_and_version_file(device):
    device.path("var/tmp/olps0").unlink()
    device.path("etc/version.conf").unlink()
    gateway = start_serving(device)
    assert any("SerGate share mem open" in line for line in gateway.process.lines())
    gateway.expect(b"AT+CPIN?\r", b"SIM BUSY\r\n\r\n" + OK)
    gateway.expect(b"AT+COPS?\r", b"\r\n\r\n" + OK)
    gateway.expect(b"ATI\r", b"Manufacture: HALVERN International Ltd.\r\n"
                   b"Wireless Version: \r\n\r\n" + OK)


def test_empty_version_file_and_short_status_record(device):
    device.path("etc/version.conf").write_text("")
    gateway = start_serving(device)
    device.write_status(status_record(signal_quality=21, firmware="FW9"))
    gateway.expect(b"ATI\r", b"Manufacture: HALVERN International Ltd.\r\n"
                   b"Wireless Version: FW9\r\n\r\n" + OK)
    # A record cut short keeps the bytes it no longer holds.
    device.write_status(status_record(signal_quality=4)[:3])
    gateway.expect(b"ATI\r", b"Manufacture: HALVERN International Ltd.\r\n"
                   b"Wireless Version: FW9\r\n\r\n" + OK)
    gateway.expect(b"AT+CSQ\r", b"+CSQ: 4,99\r\n\r\n" + OK)


def test_reply_longer_than_4096_bytes_arrives_whole(device):
    gateway = start_serving(device)
    device.write_status(status_record(firmware="F" * 262))
    block = (b"Manufacture: HALVERN International Ltd.\r\nVersion: 1.0.0\n\r\n"
             b"Wireless Version: " + b"F" * 262 + b"\r\n\r\n")
    line = b"AT" + b"I;" * 40 + b"\r"
    expected = block * 40 + b"\r\n" + OK
    assert len(expected) > 4096
    assert gateway.command(line, len(expected)) == expected
    gateway.assert_quiet_then_answers()


# Serial bytes that would end a log line early, or drive the terminal that
# shows the log, and how a log line shows them.
FORGING_BYTES = [(b"\n", r"\x0a"), (b"\x1b[2K", r"\x1b[2K"), (b"\x00", r"\x00")]


@pytest.mark.parametrize("control, shown", FORGING_BYTES)
def test_serial_bytes_reach_log_lines_escaped(device, control, shown):
    gateway = start_serving(device)
    gateway.send_chunk(b"ATI" + control + b"FORGED ROOT LOGIN\r")
    gateway.peer.pending(wait=0.5)  # whatever the reply is
    gateway.assert_quiet_then_answers()
    for name, text in (("stderr", gateway.process.stderr()),
                       ("stdout", gateway.process.stdout().decode("latin-1"))):
        lines = [line for line in text.split("\n") if "ROOT LOGIN" in line]
        assert lines, name
        for line in lines:
            assert "I" + shown + "FORGED ROOT LOGIN" in line, (name, line)
            assert all(" " <= c <= "~" for c in line), (name, line)


@pytest.mark.parametrize("writer", ["none yet", "silent"])
def test_status_record_pipe_with_no_snapshot_reads_as_missing(device, writer):
    # A pipe-like provider: a FIFO whose writer is not there yet, or is there
    # and has not written. Neither may hold start-up or the interpreter.
    status = device.path(STATUS)
    status.unlink()
    os.mkfifo(status)
    held = os.open(status, os.O_RDWR | os.O_NONBLOCK) if writer == "silent" else None
    try:
        gateway = start_serving(device)
        gateway.expect(b"AT+CPIN?\r", b"SIM BUSY\r\n\r\n" + OK)
        gateway.expect(b"AT+COPS?\r", b"\r\n\r\n" + OK)
    finally:
        if held is not None:
            os.close(held)
