"""The device status record the modem daemon keeps at /var/tmp/olps0: 500
bytes, signal quality, SIM state, registration and technology in bytes 1-4,
the operator name from byte 6 and the modem firmware from byte 238. The
emulated device has no modem; its init copies this record into place."""


def default_status_record(signal_quality=17, sim=3, registration=1, technology=7,
                          operator="Simnet", firmware="M0.1"):
    record = bytearray(500)
    record[1:5] = bytes((signal_quality, sim, registration, technology))
    name = operator.encode()[:232]
    record[6:6 + len(name)] = name
    fw = firmware.encode()[:262]
    record[238:238 + len(fw)] = fw
    return bytes(record)
