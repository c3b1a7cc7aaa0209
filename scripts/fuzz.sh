#!/usr/bin/env bash
# Fuzzes every parser of outside input.
#   scripts/fuzz.sh [SECONDS]   run each target SECONDS (default 600), all at once
#   scripts/fuzz.sh --short     20 s each: the test command's run
# Builds the libFuzzer targets with clang under AddressSanitizer and
# UndefinedBehaviorSanitizer into build-fuzz (or $QV_FUZZ_BUILD_DIR), makes
# seed corpora from the phone simulator of the ordinary build ($QV_BUILD_DIR,
# default build; built first if needed), and keeps each target's corpus in
# <fuzz build>/corpus/<name>, so long runs build on earlier ones. A target
# that finds a crash leaves the input in <fuzz build>/artifacts/ and the
# script fails.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=600
if [[ "${1:-}" == "--short" ]]; then
  seconds=20
elif [[ -n "${1:-}" ]]; then
  seconds="$1"
fi
build="${QV_BUILD_DIR:-build}"
fuzz_build="${QV_FUZZ_BUILD_DIR:-build-fuzz}"

cmake --build "$build" --target qv_fuzz_seeds quillmarsh-phone-sim >/dev/null 2>&1 ||
  QV_BUILD_DIR="$build" bash scripts/build.sh >/dev/null
CC=clang CXX=clang++ cmake -S . -B "$fuzz_build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQV_FUZZ=ON -DQV_BUILD_TESTS=OFF -DQV_BUILD_BENCH=OFF >/dev/null
cmake --build "$fuzz_build" -j"$(nproc)" >/dev/null

seeds="$fuzz_build/seeds"
rm -rf "$seeds"
"$build/bin/qv_fuzz_seeds" "$seeds"

mkdir -p "$fuzz_build/artifacts"
# The suppressions are those of the sanitizer build; libFuzzer adds its own options.
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:suppressions=$PWD/sanitizers/ubsan.supp"
export LSAN_OPTIONS="suppressions=$PWD/sanitizers/lsan.supp"
pids=()
names=()
for target in "$fuzz_build"/fuzz/fuzz_*; do
  [[ -x "$target" ]] || continue
  name="${target##*/fuzz_}"
  corpus="$fuzz_build/corpus/$name"
  mkdir -p "$corpus"
  [[ -d "$seeds/$name" ]] && cp -n "$seeds/$name"/* "$corpus"/ 2>/dev/null || true
  [[ -d fuzz/seeds/$name ]] && cp -n fuzz/seeds/"$name"/* "$corpus"/ 2>/dev/null || true
  "$target" "$corpus" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2560 -max_len=262144 \
    -print_final_stats=1 -artifact_prefix="$fuzz_build/artifacts/$name-" \
    >"$fuzz_build/$name.log" 2>&1 &
  pids+=($!)
  names+=("$name")
done
if ((${#pids[@]} == 0)); then
  echo "fuzz: no targets in $fuzz_build/fuzz" >&2
  exit 1
fi
failed=0
for i in "${!pids[@]}"; do
  name="${names[$i]}"
  if wait "${pids[$i]}"; then
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$fuzz_build/$name.log" | grep -o '[0-9]*$' || echo "?")
    echo "fuzz: $name clean after ${seconds}s, $runs inputs" >&2
  else
    failed=1
    echo "fuzz: $name FAILED (see $fuzz_build/$name.log and $fuzz_build/artifacts/):" >&2
    grep -E "ERROR|SUMMARY|runtime error|deadly" "$fuzz_build/$name.log" | head -20 >&2 || true
  fi
done
exit "$failed"
