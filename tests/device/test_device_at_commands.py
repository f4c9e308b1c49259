"""AT commands answered by sergate on the real ttyS1 while no client is
connected, from the device's status record and version file."""

from guest import OK

ERROR = b"\r\nERROR\r\n"
ID_BLOCK = (b"Manufacture: HALVERN International Ltd.\r\nVersion: 1.0.0\n\r\n"
            b"Wireless Version: M0.1")

# The image's status record: signal 17, SIM ready, registered at home,
# operator "Simnet" on technology 7, modem firmware "M0.1"; version 1.0.0.
AT_TABLE = [
    (b"AT+CSQ\r", b"+CSQ: 17,99\r\n\r\n" + OK),
    (b"AT+CREG?\r", b"+CREG: 0,1\r\n\r\n" + OK),
    (b"AT+COPS?\r", b"+COPS: 0,0,Simnet,7\r\n\r\n" + OK),
    (b"AT+CPIN?\r", b"READY\r\n\r\n" + OK),
    (b"ATI\r", ID_BLOCK + b"\r\n\r\n" + OK),
    (b"ATE0;+CSQ\r", b"\r\n\r\n+CSQ: 17,99\r\n\r\n" + OK),
    (b"ATZ\r", ERROR + b"\r\n"),
]


def test_at_commands_answered_on_ttyS1(guest):
    # One machine for the table: each reply must be exactly the bytes the
    # line asks for, with nothing trailing, so a stray byte shows at once.
    for line, reply in AT_TABLE:
        assert guest.at(line, len(reply)) == reply, line


def test_replies_follow_the_live_status_record(guest):
    # The modem daemon rewrites the record in place: signal quality is byte 1.
    guest.run("printf '\\031' | dd of=/var/tmp/olps0 bs=1 seek=1 conv=notrunc 2>/dev/null")
    reply = b"+CSQ: 25,99\r\n\r\n" + OK
    assert guest.at(b"AT+CSQ\r", len(reply)) == reply


def test_no_reply_while_a_client_is_connected(guest):
    # With a data connection up the line is data: it goes to the client.
    net = guest.connect_sergate()
    guest.wait_for_log(r"\$TCP Connected \[")
    line = b"AT+CSQ\r"
    guest.serial.sendall(line)
    net.settimeout(30)
    got = b""
    while len(got) < len(line):
        got += net.recv(100)
    assert got == line
    assert guest.serial_pending(wait=0.5) == b""
    net.close()
