#!/usr/bin/env bash
# Runs each fuzz target for a bounded time on a copy of its seed corpus, then
# reports the share of its parser's lines and branches the run reached.
#   fuzz/run.sh <build dir> [target...]      (./dev fuzz builds and calls it)
#   FUZZ_SECONDS  seconds per target (default 60)
#   FUZZ_JOBS     targets run at once (default: the number of cores)
# Fails when a target crashes, hangs or breaks an invariant; the input that
# did it is left in <build dir>/fuzz-run/<target>/ (crash-*, timeout-*, oom-*).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?usage: fuzz/run.sh <build dir> [target...]}" && pwd)
shift
seconds=${FUZZ_SECONDS:-60}
jobs=${FUZZ_JOBS:-$(nproc)}
work=$build/fuzz-run

# The code each target is meant to reach: what its coverage figure counts.
# (The INI library's file replacement and descriptor I/O are left out: their
# untaken branches are failures of system calls, which the unit tests cover.)
declare -A sources=(
  [serial_record]="serialrecord/serial_record.cpp serialrecord/decimal_text.cpp"
  [link_section]="linktiming/link_settings.cpp linktiming/frame_gap.cpp"
  [modbus_framing]="modbus/mbap_frame.cpp modbus/rtu_frame.cpp"
  [command_line]="sergate/startup/command_line.cpp serialrecord/decimal_text.cpp"
  [at_interpreter]="sergate/at/at_interpreter.cpp sergate/at/at_commands.cpp"
  [serial_loop]="sergate/serial/serial_pass.cpp sergate/serial/command_gatherer.cpp sergate/serial/data_packer.cpp"
  [serial_input]="sergate/serial/serial_input.cpp sergate/serial/data_packer.cpp"
  [query_string]="tunnelform/query_string.cpp tunnelform/ipsec_settings.cpp tunnelform/request_route.cpp"
  [request_headers]="webform/request_origin.cpp webform/request_body.cpp webform/json_text.cpp tunnelform/stored_values.cpp"
  [serial_form]="gatewayform/form_fields.cpp gatewayform/form_words.cpp gatewayform/serial_form.cpp gatewayform/link_form.cpp gatewayform/page_save.cpp gatesettings/serial_set.cpp gatesettings/link_set.cpp"
  [ini_file]="inifile/ini_file.cpp inifile/ini_reader.cpp inifile/ini_writer.cpp inifile/ini_syntax.cpp"
  [warden_tick]="pinwarden/warden_tick.cpp pinwarden/led_duty.cpp"
)
# libFuzzer options of single targets.
declare -A options=(
  [serial_record]="-max_len=511"  # the settings store hands over at most 511 bytes
)

if (($#)); then targets=("$@"); else
  targets=()
  for dir in "$here"/*/; do
    t=$(basename "$dir")
    [ -f "$dir/${t}_fuzz.cpp" ] && targets+=("$t")
  done
fi

profdata=$(command -v llvm-profdata-14 || command -v llvm-profdata)
cov=$(command -v llvm-cov-14 || command -v llvm-cov)

run_one() {
  local t=$1 dir=$work/$1
  rm -rf "$dir" && mkdir -p "$dir"
  cp -r "$here/$t/corpus" "$dir/corpus"
  # A target's dictionary: the words of its syntax, which mutations splice in.
  local dict=""
  [ -f "$here/$t/dictionary" ] && dict="-dict=$here/$t/dictionary"
  # The outer limit only guards against libFuzzer itself never stopping.
  local status=0
  # One profile per module (%m): the INI and platform libraries are shared ones.
  (cd "$dir" && LLVM_PROFILE_FILE="$dir/run-%m.profraw" \
    timeout -k 10 $((seconds + 300)) "$build/bin/${t}_fuzz" \
      -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$dir/" ${options[$t]:-} $dict corpus >"$dir/fuzz.log" 2>&1) || status=$?
  echo "$status" >"$dir/status"
}

coverage_of() {
  local t=$1 dir=$work/$1 files=() objects=()
  for f in ${sources[$t]}; do files+=("$(realpath "$here/../$f")"); done
  for lib in "$build"/lib/*.so; do objects+=(-object "$lib"); done
  "$profdata" merge -sparse "$dir"/run-*.profraw -o "$dir/run.profdata"
  # TOTAL row: ... lines, missed lines, line cover, branches, missed, branch cover
  "$cov" report "$build/bin/${t}_fuzz" "${objects[@]}" -instr-profile="$dir/run.profdata" \
    "${files[@]}" |
    awk '$1 == "TOTAL" { print $10, $13 }'
}

mkdir -p "$work"
# Scratch files of the harnesses (the INI target rewrites a file every run):
# on a memory file system where there is one, removed afterwards even when a
# crash left them behind.
scratch=$(mktemp -d -p /dev/shm gateway-fuzz.XXXXXX 2>/dev/null || mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export TMPDIR=$scratch
echo "== fuzzing ${targets[*]}: ${seconds} s each, ${jobs} at once"
for t in "${targets[@]}"; do
  [ -x "$build/bin/${t}_fuzz" ] || { echo "fuzz: no target $t in $build/bin" >&2; exit 2; }
  while (($(jobs -rp | wc -l) >= jobs)); do wait -n || true; done
  run_one "$t" &
done
wait

failed=0
summary="| Target | Runs | Lines | Branches |"$'\n'"|---|---|---|---|"
for t in "${targets[@]}"; do
  if [ "$(cat "$work/$t/status")" = 0 ]; then
    runs=$(awk '/stat::number_of_executed_units/ { print $NF }' "$work/$t/fuzz.log")
    read -r lines branches < <(coverage_of "$t")
    echo "fuzz: $t passed: $runs runs, lines $lines, branches $branches"
    summary+=$'\n'"| \`$t\` | $runs | $lines | $branches |"
  else
    failed=1
    echo "fuzz: $t FAILED (status $(cat "$work/$t/status")); its report:" >&2
    grep -v -E '^#[0-9]+' "$work/$t/fuzz.log" | tail -40 >&2 || true
    for a in "$work/$t"/crash-* "$work/$t"/timeout-* "$work/$t"/oom-* "$work/$t"/leak-*; do
      [ -e "$a" ] && echo "fuzz: input kept at $a (keep it in fuzz/$t/corpus as a regression input)" >&2
    done
  fi
done
echo "$summary" >"$work/coverage.md"
echo "$summary"
exit $failed
