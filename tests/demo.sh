#!/usr/bin/env bash
# A simulated device on this PC: a fresh device root with its files, a
# pseudo-terminal pair as the serial port, and sergate and pinwarden running
# on it. Ctrl-C (or SIGTERM) stops everything and removes the root.
set -euo pipefail
build=${1:-build/host}
bin=$(cd "$build/bin" && pwd)
# "qemu-i386" runs the 32-bit build on this PC.
read -r -a runner <<< "${GATEWAY_RUNNER:-}"

root=$(mktemp -d /tmp/gwdemo.XXXXXX)
pids=()
cleanup() {
  trap - INT TERM EXIT
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$root"
  echo "demo stopped, device root removed"
}
trap cleanup EXIT
trap 'exit 0' INT TERM

mkdir -p "$root"/{media/realroot,var/tmp,var/run,var/volatile,etc,dev,www/pages,fakebin}
cat > "$root/media/realroot/nvram.ini" <<'INI'
[Serial]
"0","115200","8","0","1","0","0","1","0.0.0.0","60000"
[WAN]
mode=0
INI
echo '"lo"' > "$root/var/volatile/wwan.info"
echo "demo-1.0" > "$root/etc/version.conf"
touch "$root/var/run/system_ready"
# Port-mode switch set for RS-232 (line 6 alone), button released, LED off.
for line in 1 4 5 6 9; do mkdir -p "$root/sys/class/gpio/gpio$line"; done
for pair in 1:1 4:0 5:0 6:1 9:0; do echo "${pair#*:}" > "$root/sys/class/gpio/gpio${pair%%:*}/value"; done
# Status record: signal quality 17, SIM ready, registered, operator and firmware.
/usr/bin/python3 - "$root/var/tmp/olps0" <<'PY'
import sys
record = bytearray(500)
record[1:5] = bytes([17, 3, 1, 7])
record[6:6 + 6] = b"Simnet"
record[238:238 + 6] = b"M0.1.0"
open(sys.argv[1], "wb").write(record)
PY
# A PC must never reboot because someone pressed the simulated button.
for cmd in reboot poweroff halt shutdown; do
  printf '#!/bin/sh\necho "[demo] would run: %s" >&2\n' "$cmd" > "$root/fakebin/$cmd"
  chmod +x "$root/fakebin/$cmd"
done
export DEVICE_ROOT=$root PATH="$root/fakebin:$PATH"

socat pty,raw,echo=0,link="$root/dev/ttyS0" pty,raw,echo=0,link="$root/dev/ttyUSER" &
pids+=($!)
for _ in $(seq 50); do [ -e "$root/dev/ttyUSER" ] && break; sleep 0.1; done

"${runner[@]}" "$bin/sergate" -v -i "$root/dev/ttyS0" 2> "$root/sergate.log" &
pids+=($!)
"${runner[@]}" "$bin/pinwarden" 2> "$root/pinwarden.log" &
pids+=($!)

cat <<MSG
Simulated device running under $root
  serial side:  picocom -b 115200 $root/dev/ttyUSER   (or: socat - $root/dev/ttyUSER,raw,echo=0)
                type AT+CSQ and Enter while no network client is connected
  network side: nc 127.0.0.1 60000   (TCP server; bytes go both ways)
  logs:         $root/sergate.log, $root/pinwarden.log
  LED:          $root/sys/class/gpio/gpio9/value
Ctrl-C stops everything and removes the device root.
MSG
wait "${pids[1]}" || true
