"""sergate as a TCP client: from the device, through QEMU's user network
(the build machine is 10.0.2.2 there), to a server on the host's loopback,
bridging the UART both ways."""

import os
import socket

from guest import check_same, exchange, record

HOST_FROM_GUEST = "10.0.2.2"
SIZE = 256 * 1024


def test_tcp_client_reaches_a_server_on_the_host(guest):
    with socket.socket() as server:
        server.bind(("127.0.0.1", 0))
        server.listen(1)
        server.settimeout(60)
        port = server.getsockname()[1]
        guest.restart_sergate(record(mode=1, host=HOST_FROM_GUEST, port=port))
        # The client waits for the WAN (eth0) to have an address, then connects.
        conn, _ = server.accept()
        with conn:
            guest.wait_for_log(r"\$TCP Connected")
            assert f"$TCP Try to connect [{HOST_FROM_GUEST}]" in guest.log()
            data = os.urandom(SIZE)
            to_net, to_serial = exchange(guest.serial, conn, data)
            check_same(to_net, data, "serial -> network", guest)
            check_same(to_serial, data, "network -> serial", guest)
