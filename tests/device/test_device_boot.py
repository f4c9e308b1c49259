"""What the booted device is: a 32-bit kernel, the 8250 driver's ttyS1, the
GPIO lines exported as the board has them, the device's files in place and
its programs running."""


def test_kernel_is_i686_with_a_16550_on_ttyS1(guest):
    machine = guest.run("uname -m").strip()
    uart = guest.run("dmesg | grep 'ttyS1 at'").strip()
    print(f"\n== guest uname -m: {machine}\n== guest dmesg: {uart}")
    assert machine == "i686"
    assert "16550A" in uart and "0x2f8" in uart
    # The programs are the 32-bit build, loaded by the 32-bit glibc.
    assert guest.run("head -c 5 /usr/sbin/sergate | od -An -tx1").split()[:5] == ["7f", "45", "4c", "46", "01"]


def test_programs_are_stripped_and_their_libraries_present(guest):
    for program in ("/usr/sbin/sergate", "/usr/sbin/pinwarden", "/usr/sbin/gateconf",
                    "/usr/lib/cgi-bin/tunnelform"):
        # No symbol table and no debug sections: what a device image ships.
        assert guest.status(f"grep -q -e .symtab -e .debug_info {program}") == 1, program
    # Each runs: the loader finds every library it names.
    assert guest.run("gateconf check; echo status $?").splitlines()[-1] == "status 0"


def test_settings_partition_is_ext4_on_the_disk(guest):
    mount = guest.run("grep ' /media/realroot ' /proc/mounts").split()
    assert mount[:3] == ["/dev/vda", "/media/realroot", "ext4"]
    # Only the programs' own syncs protect a replaced file.
    assert "noauto_da_alloc" in mount[3].split(",")


def test_gpio_lines_exported_with_their_directions(guest):
    directions = {line: guest.read(f"/sys/class/gpio/gpio{line}/direction").strip()
                  for line in (1, 4, 5, 6, 9)}
    assert directions == {1: "in", 4: "in", 5: "in", 6: "in", 9: "out"}
    # Button released, port-mode switch on RS-232 (line 6 alone).
    assert [guest.gpio(line) for line in (1, 4, 5, 6)] == ["1", "0", "0", "1"]


def test_device_files_and_programs(guest):
    for path in ("/media/realroot/nvram.ini", "/var/run/system_ready", "/etc/version.conf",
                 "/var/volatile/wwan.info", "/www/pages/header.html", "/etc/ipsec.sh"):
        assert guest.exists(path), path
    assert guest.run("wc -c < /var/tmp/olps0").strip() == "500"
    running = guest.run("ps -o comm").split()
    assert {"sergate", "pinwarden", "httpd", "syslogd"} <= set(running)
    # sergate makes its status socket in the folder init gives it (within
    # 10 s of its start).
    answer = guest.run("n=0; until gateconf status >/dev/null 2>&1 || [ $n -ge 100 ]; do"
                       " usleep 100000; n=$((n+1)); done; gateconf status 2>&1")
    assert answer.startswith("sergate: ") and "not running" not in answer, answer
