#!/usr/bin/env bash
# A simulated device on this PC: a fresh device root with its files, a
# pseudo-terminal pair as the serial port, sergate and pinwarden running on
# it (sergate started again whenever it ends, as a device's supervisor
# does), the web interface (the status, Serial settings and IPsec pages)
# served by lighttpd with gatewayform and tunnelform as its CGI programs,
# behind a login (user "admin", a password made up at each start and
# shown in the banner), and pinwarden's system log shown as it comes. Ctrl-C (or SIGTERM)
# stops everything and removes the root.
#   tests/demo.sh [build dir]      (./dev demo builds the programs, then runs this)
# Ports: DEMO_TCP_PORT (sergate's TCP server, default 60000) and DEMO_WEB_PORT
# (the web server, default 8080). A port named in these variables must be
# free; a default port that is taken is replaced by a free one, said so.
set -euo pipefail
start_ns=$(date +%s%N)
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/.." && pwd)
build=${1:-build/host}
bin=$(cd "$build/bin" && pwd)
# "qemu-i386" runs the 32-bit build on this PC.
read -r -a runner <<< "${GATEWAY_RUNNER:-}"
slowdown=1
((${#runner[@]} == 0)) || slowdown=3

say() { printf '[demo] %s\n' "$*"; }

root=$(mktemp -d /tmp/gwdemo.XXXXXX)
logs=$root/log
declare -A pid_of=()
cleanup() {
  trap - INT TERM EXIT
  local pid
  for pid in "${pid_of[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pid_of[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$root"
  say "stopped; device root removed"
}
trap cleanup EXIT
trap 'exit 0' INT TERM

fail() {
  printf '[demo] %s\n' "$@" >&2
  exit 1
}

# --- ports -------------------------------------------------------------------
port_free() {  # port, address
  /usr/bin/python3 - "$1" "$2" <<'PY'
import socket, sys
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
try:
    s.bind((sys.argv[2], int(sys.argv[1])))
except OSError:
    sys.exit(1)
PY
}

# Sets REPLY to the port for `who`: the one named in the variable, which must
# be free, or the default, or a free one when the default is taken.
choose_port() {  # variable, default, bind address, who listens
  local variable=$1 default=$2 address=$3 who=$4
  local wanted=${!variable:-}
  if [ -n "$wanted" ]; then
    port_free "$wanted" "$address" ||
      fail "port $wanted ($variable) is taken by another program: $who cannot listen on it." \
        "Free it, or choose another port in $variable."
    REPLY=$wanted
  elif port_free "$default" "$address"; then
    REPLY=$default
  else
    REPLY=$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    say "port $default is taken by another program: $who listens on $REPLY instead"
  fi
}
choose_port DEMO_TCP_PORT 60000 0.0.0.0 sergate
tcp_port=$REPLY
choose_port DEMO_WEB_PORT 8080 127.0.0.1 "the web server"
web_port=$REPLY

# --- the device's files ------------------------------------------------------
mkdir -p "$root"/{media/realroot,var/tmp,var/run,var/lock,var/volatile,run/sergate,etc,dev,fakebin,bin,log}
cp -r "$source_dir/www" "$root/www"
rm -f "$root/www/CMakeLists.txt"
mkdir -p "$root/www/cgi-bin"
ln -s "$bin/tunnelform" "$root/www/cgi-bin/tunnelform"
ln -s "$bin/gatewayform" "$root/www/cgi-bin/gatewayform"
settings=$root/media/realroot/nvram.ini
# The settings partition is "mounted": its marker is there.
touch "$root/media/realroot/.settings-partition"
# The settings file will hold the tunnel's pre-shared key: its owner's alone.
(umask 077 && printf '[WAN]\nmode=0\n' > "$settings")
"${runner[@]}" "$bin/gateconf" -f "$settings" set serial mode=server protocol=tcp \
  port="$tcp_port" baud=115200 data=8 parity=none stop=1 flow=none interface=rs232 >/dev/null
echo '"lo"' > "$root/var/volatile/wwan.info"
echo "demo-1.0" > "$root/etc/version.conf"
touch "$root/var/run/system_ready"
# Port-mode switch set for RS-232 (line 6 alone), button released, LED off.
for pair in 1:1 4:0 5:0 6:1 9:0; do
  mkdir -p "$root/sys/class/gpio/gpio${pair%%:*}"
  echo "${pair#*:}" > "$root/sys/class/gpio/gpio${pair%%:*}/value"
done
# Status record: signal quality 17, SIM ready, registered, operator and firmware.
/usr/bin/python3 - "$root/var/tmp/olps0" <<'PY'
import sys
record = bytearray(500)
record[1:5] = bytes([17, 3, 1, 7])
record[6:6 + 6] = b"Simnet"
record[238:238 + 6] = b"M0.1.0"
open(sys.argv[1], "wb").write(record)
PY
# Sets the signal quality of the status record, as the modem software would.
cat > "$root/bin/signal" <<SH
#!/bin/sh
# signal N: the cellular signal quality in the status record (0 to 31, 99 unknown).
case "\$1" in ''|*[!0-9]*) echo "usage: \$0 0..31|99" >&2; exit 2 ;; esac
[ "\$1" -le 255 ] || { echo "usage: \$0 0..31|99" >&2; exit 2; }
printf "\$(printf '\\\\%03o' "\$1")" | dd of="$root/var/tmp/olps0" bs=1 seek=1 conv=notrunc status=none
echo "signal quality \$1 written; pinwarden reads the status record about once a minute"
SH
chmod +x "$root/bin/signal"
# The IPsec apply script that tunnelform starts: here it only notes its run.
printf '#!/bin/sh\necho "$(date +%%T) IPsec settings applied" >> "%s/ipsec.log"\n' "$logs" \
  > "$root/etc/ipsec.sh"
# A PC must never reboot because someone pressed the simulated button.
for cmd in reboot poweroff halt shutdown; do
  printf '#!/bin/sh\necho "[demo] pinwarden ran \\"%s\\": a device would restart now (nothing happens on this PC)"\n' \
    "$cmd" > "$root/fakebin/$cmd"
  chmod +x "$root/fakebin/$cmd"
done
interpreter=""
((${#runner[@]} == 0)) || interpreter=$(command -v "${runner[0]}")
# The web interface asks for a login: a page of another site the person has
# open cannot reach it without one. No built-in password: a new one each start.
web_user=admin
web_password=$(head -c 12 /dev/urandom | base64 | tr -d '/+=')
(umask 077 && printf '%s:%s\n' "$web_user" "$web_password" > "$root/etc/lighttpd.user")
cat > "$root/etc/lighttpd.conf" <<CONF
server.document-root = "$root/www"
server.bind = "127.0.0.1"
server.port = $web_port
server.modules = ("mod_auth", "mod_authn_file", "mod_setenv", "mod_cgi")
auth.backend = "plain"
auth.backend.plain.userfile = "$root/etc/lighttpd.user"
auth.require = ("/" => ("method" => "basic", "realm" => "Router", "require" => "valid-user"))
mimetype.assign = (".html" => "text/html", ".shtml" => "text/html")
setenv.add-environment = ("DEVICE_ROOT" => "$root", "PATH" => "$root/fakebin:/usr/bin:/bin")
\$HTTP["url"] =~ "^/cgi-bin/" { cgi.assign = ("" => "$interpreter") }
CONF
export DEVICE_ROOT=$root PATH="$root/fakebin:$PATH"

# --- the programs --------------------------------------------------------------
# True while the process runs (a program that ended stays a zombie until waited for).
alive() {
  local state
  state=$(sed 's/.*) //' "/proc/$1/stat" 2>/dev/null | cut -d' ' -f1) || return 1
  [ -n "$state" ] && [ "$state" != Z ]
}
ended_status() {  # name: waits for the ended program and says how it ended
  local status=0
  wait "${pid_of[$1]}" || status=$?
  unset "pid_of[$1]"
  REPLY=$status
}
# Waits until `check` succeeds, failing when `name` ends first or time runs out.
wait_for() {  # name, seconds, what, check command...
  local name=$1 seconds=$2 what=$3
  shift 3
  local deadline=$(($(date +%s) + seconds * slowdown))
  until "$@"; do
    if ! alive "${pid_of[$name]}"; then
      ended_status "$name"
      fail "$name ended (exit status $REPLY) before $what. The end of its log ($logs/$name.log):" \
        "$(tail -n 5 "$logs/$name.log" 2>/dev/null)"
    fi
    (($(date +%s) < deadline)) || fail "$name: no sign of $what after $((seconds * slowdown)) s; its log: $logs/$name.log"
    sleep 0.05
  done
}
start_pinwarden() {
  # Its standard output shows what it asks the shell to run (the fake reboot).
  "${runner[@]}" "$bin/pinwarden" 2>> "$logs/pinwarden.log" &
  pid_of[pinwarden]=$!
}

say "starting the simulated device under $root"
socat pty,raw,echo=0,link="$root/dev/ttyS0" pty,raw,echo=0,link="$root/dev/ttyUSER" \
  > "$logs/socat.log" 2>&1 &
pid_of[socat]=$!
wait_for socat 5 "the serial port pair" test -e "$root/dev/ttyUSER"
/usr/bin/python3 "$here/demo_syslog.py" "$root/dev/log" 2> "$logs/syslog.log" &
pid_of[syslog]=$!
wait_for syslog 5 "listening on /dev/log" test -S "$root/dev/log"
start_sergate() {
  # Its standard output (its traces) and errors both go to its log, kept
  # across restarts.
  "${runner[@]}" "$bin/sergate" -v -i "$root/dev/ttyS0" >> "$logs/sergate.log" 2>&1 &
  pid_of[sergate]=$!
}
start_sergate
start_pinwarden
lighttpd -D -f "$root/etc/lighttpd.conf" > "$logs/lighttpd.log" 2>&1 &
pid_of[lighttpd]=$!

sergate_listening() {
  if grep -q "ERROR bind in listensocket" "$logs/sergate.log"; then
    fail "port $tcp_port is taken by another program: sergate cannot listen on it" \
      "($(grep "ERROR bind" "$logs/sergate.log" | head -n 1)). Choose another port in DEMO_TCP_PORT."
  fi
  grep -q "TCP Server listening" "$logs/sergate.log"
}
web_listening() { (exec 3<> "/dev/tcp/127.0.0.1/$web_port") 2>/dev/null; }
led_lit() { [ "$(cat "$root/sys/class/gpio/gpio9/value")" = 1 ]; }
wait_for sergate 10 "listening on port $tcp_port" sergate_listening
wait_for lighttpd 10 "listening on port $web_port" web_listening
wait_for pinwarden 5 "lighting the LED" led_lit

elapsed_ms=$((($(date +%s%N) - start_ns) / 1000000))
gpio=$root/sys/class/gpio
cat <<MSG
[demo] simulated device up in $((elapsed_ms / 1000)).$(printf '%03d' $((elapsed_ms % 1000))) s, device root $root
  Web pages   log in as user $web_user, password $web_password (new at each start)
              http://127.0.0.1:$web_port/config/status.html
                the gateway's status: its state, the connected client, byte counts, errors
              http://127.0.0.1:$web_port/config/serial.html
                the Serial settings (gatewayform stores them); Restart makes sergate take them
              http://127.0.0.1:$web_port/config/ipsec.shtml
                the IPsec settings page; tunnelform (CGI) stores them in the settings file
  Serial      socat - $root/dev/ttyUSER,raw,echo=0
              type AT+CSQ and Enter while no network client is connected
  Network     nc 127.0.0.1 $tcp_port
              sergate's TCP server: bytes go both ways between it and the serial side
  Button      press:    echo 0 > $gpio/gpio1/value
              release:  echo 1 > $gpio/gpio1/value
              released within 4 s: reboot; held 10 to 19 s: factory reset, then reboot
              (pinwarden decides on the release; on this PC nothing restarts)
  LED         cat $gpio/gpio9/value
              on for part of every 2 s, longer with a stronger signal; blinks while the button is held
  Signal      $root/bin/signal 25
              sets the signal quality (0 to 31, 99 unknown); pinwarden reads it within a minute
  Settings    $bin/gateconf -f $settings show
  Logs        $logs (sergate.log holds sergate's output)
pinwarden's system log follows. Ctrl-C stops everything and removes the device root.
MSG

# --- until Ctrl-C: say when a program ends ---------------------------------------
while :; do
  ended=""
  status=0
  wait -n -p ended "${pid_of[@]}" || status=$?
  [ -n "$ended" ] || continue
  for name in "${!pid_of[@]}"; do
    [ "${pid_of[$name]}" = "$ended" ] || continue
    unset "pid_of[$name]"
    if [ "$name" = pinwarden ]; then
      say "pinwarden ended (exit status $status) after its decision; a device would be restarting." \
        "The demo starts pinwarden again."
      start_pinwarden
    elif [ "$name" = sergate ]; then
      # The Restart button of the Serial page ends sergate so that its
      # supervisor starts it with the stored settings: the demo is that supervisor.
      say "sergate ended (exit status $status); the demo starts it again, as a device's supervisor would"
      sleep 1
      start_sergate
    else
      fail "$name ended (exit status $status); the device is no longer whole. The end of its log ($logs/$name.log):" \
        "$(tail -n 5 "$logs/$name.log" 2>/dev/null)"
    fi
  done
done
