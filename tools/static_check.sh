#!/usr/bin/env bash
# Static analysis of the programs' and libraries' own sources (not the tests
# or the fuzz harnesses): clang-tidy with the checked-in .clang-tidy, then
# cppcheck; and the layout of every C++ file of the project (tests and fuzz
# harnesses too) against the checked-in .clang-format. Fails on any finding.
#   tools/static_check.sh [build dir]      (./dev check calls it; default build/check)
#   CHECK_JOBS  files analysed at once (default: the number of cores)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/check}
jobs=${CHECK_JOBS:-$(nproc)}
folders='platform|hostplat|inifile|serialrecord|linktiming|modbus|gatestatus|sergate|pinwarden|webform|tunnelform|gatewayform|gatesettings|gateconf|basics'

# A compile database of the shipped code alone, as clang compiles it.
cmake -S . -B "$build" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=Debug -DGATEWAY_TESTS=OFF -DGATEWAY_FUZZ=OFF >/dev/null
build=$(cd "$build" && pwd)

status=0
echo "== clang-tidy"
tidy=$(command -v run-clang-tidy-14 || command -v run-clang-tidy)
if ! "$tidy" -p "$build" -quiet -j "$jobs" "$PWD/($folders)/([^/]*/)?[^/]*\.cpp$" >"$build/clang-tidy.log" 2>&1; then
  status=1
fi
# Findings only: no command lines, counts of suppressed warnings or colours.
sed 's/\x1b\[[0-9;]*m//g' "$build/clang-tidy.log" |
  grep -v -E '^(clang-tidy|[0-9]+ warnings? (and [0-9]+ errors? )?generated|Suppressed|Use -header-filter|Error while processing)' || true
echo "clang-tidy: $(sed 's/\x1b\[[0-9;]*m//g' "$build/clang-tidy.log" | grep -c -E ': (error|warning): ' || true) findings"

echo "== cppcheck"
if ! cppcheck --project="$build/compile_commands.json" --std=c++20 -j "$jobs" -q \
  --enable=warning,style,performance,portability --inline-suppr --error-exitcode=1 \
  --suppress=missingIncludeSystem \
  --template='{file}:{line}: {severity}: {message} [{id}]' \
  --cppcheck-build-dir="$(mkdir -p "$build/cppcheck" && echo "$build/cppcheck")" \
  -i "$PWD/build" 2>"$build/cppcheck.log"; then
  status=1
fi
sort -u "$build/cppcheck.log"
echo "cppcheck: $(sort -u "$build/cppcheck.log" | grep -c ': ' || true) findings"

echo "== clang-format"
format=$(command -v clang-format-14 || command -v clang-format)
unformatted=$(git ls-files '*.cpp' '*.h' | xargs "$format" --dry-run 2>&1 | grep -c 'warning: code should be clang-formatted' || true)
if ((unformatted)); then
  git ls-files '*.cpp' '*.h' | xargs "$format" --dry-run 2>&1 | grep 'warning: code should be clang-formatted' | cut -d: -f1 | sort | uniq -c
  status=1
fi
echo "clang-format: $unformatted findings (clang-format -i <file> mends them)"

exit $status
